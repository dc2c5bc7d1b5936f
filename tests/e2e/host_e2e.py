#!/usr/bin/env python3
"""End-to-end tests of an installed host folder.

Each test copies the installed host folder into a fresh temporary folder,
runs PcDiagHost there with a pseudo-terminal as its controlling terminal
(the consent dialog is drawn on /dev/tty), waits for the dialog to show and
types keys as a person would, then checks the report, the exit status, the
terminal's modes and what was left on disk.

usage: host_e2e.py --list | [unittest arguments]
The installed host folder is named by the environment variable
AMBREL_HOST_FOLDER.
"""
import fcntl
import hashlib
import json
import os
import re
import select
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

HOST_PROGRAM = "PcDiagHost"
SCRIPT = os.path.join("res", "script", "StabilityLog", "Collectlogs.cmd")
LOG_DIR = "log"
LOG_FOLDER = os.path.join("log", "Stabilitylog")
ARCHIVE = os.path.join("log", "Stabilitylog.zip")
HOST_LOG = os.path.join("log", "host.log")

NOT_AGREED = 28672
NOT_STARTED = 28673
ARCHIVE_FAILED = 28674

# Longest wait for the dialog, for one key's effect, and for the host to end.
WAIT_SECONDS = 20
# The terminal is quiet this long once the dialog has been drawn.
SETTLE_SECONDS = 0.3

# Printed by the test scripts on their standard output and error; neither
# may reach the terminal or the host's output.
SCRIPT_MARKER = "collect-script-output-marker"

ESCAPE_SEQUENCE = re.compile(
    r"\x1b\[[0-?]*[ -/]*[@-~]"  # CSI
    r"|\x1b\][^\x07\x1b]*(?:\x07|\x1b\\)"  # OSC
    r"|\x1b[()][0-9A-Za-z]"  # character set
    r"|\x1b[@-Z\\-_=>78]")  # other two-byte sequences
# A collection script that leaves a trace beside itself when it runs.
RAN_SCRIPT = 'touch "$(dirname "$0")/ran"\n'
# Consent starts the collection script: as root directly, otherwise through
# the elevation prompt, which no test can answer.
needs_root = unittest.skipUnless(os.geteuid() == 0, "starts the collection script: needs root")
REPORT = re.compile(r'\{"baseInfos".*\}')


def host_folder_installed():
    folder = os.environ.get("AMBREL_HOST_FOLDER")
    if not folder:
        raise unittest.SkipTest("AMBREL_HOST_FOLDER is not set")
    return folder


def screen_text(raw):
    """The text drawn on the terminal, without escape sequences or spaces,
    so that a phrase still matches where the dialog wrapped it."""
    text = ESCAPE_SEQUENCE.sub("", raw.decode("utf-8", errors="replace"))
    return "".join(text.split())


def squeeze(text):
    return "".join(text.split())


class HostFolder:
    """A fresh copy of the installed host folder."""

    def __init__(self, parent):
        self.root = os.path.join(tempfile.mkdtemp(dir=parent), "host")
        shutil.copytree(host_folder_installed(), self.root, symlinks=True)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def install_script(self, body, interpreter="/bin/sh"):
        """Puts a script in place of the collection script."""
        script = self.path(SCRIPT)
        with open(script, "w", encoding="utf-8") as out:
            out.write(f"#!{interpreter}\n{body}")
        os.chmod(script, 0o755)

    def install_copying_script(self, source):
        """A collection script that copies the tree `source` into the log
        folder, records its argument and prints to its standard streams."""
        self.install_script(f"""
folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
cp -R '{source}/.' "$folder"
printf '%s' "$1" >"$folder/argument.txt"
echo {SCRIPT_MARKER}
echo {SCRIPT_MARKER} >&2
""")

    def seed_earlier_run(self):
        """An archive and a log folder left by an earlier collection."""
        os.makedirs(self.path(LOG_FOLDER))
        with open(self.path(os.path.join(LOG_FOLDER, "earlier.txt")), "wb") as out:
            out.write(b"left by an earlier run\n")
        with open(self.path(ARCHIVE), "wb") as out:
            out.write(b"an earlier archive")

    def snapshot(self):
        """Every entry with its kind and contents. The host's own log file
        (and the log folder that holds it) is left out: the host writes it
        on every run."""
        entries = {}
        for top, dirs, files in os.walk(self.root):
            for name in dirs + files:
                full = os.path.join(top, name)
                relative = os.path.relpath(full, self.root)
                if relative in (LOG_DIR, HOST_LOG):
                    continue
                info = os.lstat(full)
                if os.path.isdir(full) and not os.path.islink(full):
                    entries[relative] = ("dir", info.st_mode)
                else:
                    with open(full, "rb") as source:
                        digest = hashlib.sha256(source.read()).hexdigest()
                    entries[relative] = ("file", info.st_mode, info.st_mtime_ns, digest)
        return entries


class Run:
    """The result of one run of the host."""

    def __init__(self, status, stdout, stderr, screen):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        self.screen = screen
        match = REPORT.search(stdout)
        self.report = json.loads(match.group(0)) if match else None

    def describe(self):
        return (f"exit status {self.status}\n--- stdout\n{self.stdout}\n"
                f"--- stderr\n{self.stderr}\n--- screen\n{self.screen}")


class TerminalSession:
    """The host running with a pseudo-terminal as its controlling terminal
    and standard input; its standard output and error go to pipes."""

    def __init__(self, folder, env=None, columns=100, rows=40):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.process = subprocess.Popen(
            [os.path.join(folder.root, HOST_PROGRAM)],
            cwd=tempfile.gettempdir(),
            env=host_environment(env),
            stdin=self.slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            start_new_session=True,
            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))

    def _read(self, timeout):
        """Adds what the terminal shows within `timeout` to the output;
        returns how many bytes came."""
        if self.master is None:
            time.sleep(max(timeout, 0))
            return 0
        ready, _, _ = select.select([self.master], [], [], max(timeout, 0))
        if not ready:
            return 0
        try:
            chunk = os.read(self.master, 65536)
        except OSError:  # the terminal was hung up
            chunk = b""
        if not chunk:
            os.close(self.master)
            self.master = None
        self.output += chunk
        return len(chunk)

    def mark(self):
        return len(self.output)

    def wait_for(self, texts, since=0):
        """Waits until each of `texts` has been drawn, in this order, after
        the mark `since`, then until the terminal is quiet."""
        pattern = re.compile(".*".join(re.escape(squeeze(text)) for text in texts), re.S)
        deadline = time.monotonic() + WAIT_SECONDS
        while not pattern.search(screen_text(self.output[since:])):
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError(f"{texts!r} were not drawn; the terminal shows:\n"
                                     f"{screen_text(self.output)}")
            self._read(deadline - time.monotonic())
        self.settle()

    def settle(self):
        quiet_until = time.monotonic() + SETTLE_SECONDS
        while time.monotonic() < quiet_until and self.master is not None:
            if self._read(quiet_until - time.monotonic()):
                quiet_until = time.monotonic() + SETTLE_SECONDS

    def send(self, keys):
        os.write(self.master, keys)

    def hang_up(self):
        """Closes the terminal's master side, as when a terminal window is
        closed."""
        os.close(self.master)
        self.master = None

    def finish(self):
        """Waits for the host to end; kills it when it does not."""
        deadline = time.monotonic() + WAIT_SECONDS
        while self.process.poll() is None and time.monotonic() < deadline:
            self._read(min(0.1, deadline - time.monotonic()))
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.communicate()
            self.close()
            raise AssertionError(f"the host did not end; the terminal shows:\n"
                                 f"{screen_text(self.output)}")
        stdout, stderr = self.process.communicate(timeout=WAIT_SECONDS)
        while self._read(0):
            pass
        try:
            self.modes_after = termios.tcgetattr(self.slave)
        except termios.error:  # hung up
            self.modes_after = None
        self.close()
        return Run(self.process.returncode, stdout.decode("utf-8", errors="replace"),
                   stderr.decode("utf-8", errors="replace"), screen_text(self.output))

    def close(self):
        if self.master is not None:
            os.close(self.master)
            self.master = None
        if self.slave is not None:
            os.close(self.slave)
            self.slave = None


def host_environment(extra):
    env = {key: value for key, value in os.environ.items()
           if key not in ("LANG", "LANGUAGE") and not key.startswith("LC_")}
    env["LANG"] = "en_US.UTF-8"
    env["TERM"] = "xterm"
    env.update(extra or {})
    return env


def notice_texts(folder, language):
    """The dialog's texts in `language`, by id, from the installed language
    file, with runs of white space made one space as the dialog shows them."""
    path = folder.path(os.path.join("res", "values", language + ".xml"))
    return {text.get("id"): " ".join((text.text or "").split())
            for text in ElementTree.parse(path).getroot().iter("Text")}


# Drawn once the notice page is up: its heading, then the buttons below it.
HEADING = "stabilitylog.heading"
AGREE = "button.agree"
# Shown while the dialog is folded to one line.
CAPTION = "window.caption"


class HostTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="ambrel-e2e-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.folder = HostFolder(self.temp)

    # -- helpers ------------------------------------------------------------

    def show_dialog(self, env=None, language="en-US"):
        """Runs the host and waits until the notice has been drawn."""
        session = TerminalSession(self.folder, env)
        self.addCleanup(session.close)
        self.addCleanup(lambda: session.process.poll() is None and
                        os.killpg(session.process.pid, signal.SIGKILL))
        texts = notice_texts(self.folder, language)
        session.wait_for([texts[HEADING], texts[AGREE]])
        return session

    def answer(self, keys, env=None, language="en-US"):
        """Runs the host, waits for the dialog and types `keys`, one key at a
        time when they are a list, each once the dialog has redrawn."""
        session = self.show_dialog(env, language)
        for key in keys if isinstance(keys, list) else [keys]:
            session.send(key)
            session.settle()
        return session.finish()

    def fixture_tree(self):
        """Known files for the test script to copy, by relative path."""
        files = {
            "kernel.txt": b"line one\nline two\n",
            "all-bytes.bin": bytes(range(256)) * 3,
            "empty.log": b"",
            "with space.txt": b"a name with a space\n",
            os.path.join("journal", "boot-0.txt"): b"warning: something\n" * 500,
            os.path.join("journal", "deep", "large.bin"): os.urandom(300_000),
        }
        source = os.path.join(self.temp, "fixture")
        for relative, data in files.items():
            os.makedirs(os.path.dirname(os.path.join(source, relative)), exist_ok=True)
            with open(os.path.join(source, relative), "wb") as out:
                out.write(data)
        return source, files

    def assertReport(self, run, code):
        self.assertIsNotNone(run.report, run.describe())
        self.assertEqual(run.report["errorCode"], code, run.describe())
        self.assertEqual(run.report["checkResult"], code == 0, run.describe())
        self.assertEqual(run.status == 0, code == 0, run.describe())

    def assertTerminalRestored(self, session):
        self.assertEqual(session.modes_after, session.modes_before,
                         "the terminal's modes were not restored")

    def assertArchiveHolds(self, expected):
        with zipfile.ZipFile(self.folder.path(ARCHIVE)) as archive:
            self.assertIsNone(archive.testzip())
            members = {info.filename: archive.read(info) for info in archive.infolist()}
        self.assertEqual(sorted(members), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(members[name], data, name)

    # -- consent given --------------------------------------------------------

    @needs_root
    def test_agree_archives_the_script_files_and_removes_the_folder(self):
        source, files = self.fixture_tree()
        self.folder.install_copying_script(source)
        session = self.show_dialog()
        session.send(b"a")
        run = session.finish()

        self.assertReport(run, 0)
        self.assertIn("Stability logs collected", run.stdout)
        expected = {"Stabilitylog\\" + name.replace(os.sep, "\\"): data
                    for name, data in files.items()}
        expected["Stabilitylog\\argument.txt"] = b".\\log"
        self.assertArchiveHolds(expected)
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))
        self.assertTerminalRestored(session)
        for shown in (run.stdout, run.stderr, run.screen):
            self.assertNotIn(SCRIPT_MARKER, shown)

    @needs_root
    def test_minimise_then_agree_collects(self):
        source, files = self.fixture_tree()
        self.folder.install_copying_script(source)
        texts = notice_texts(self.folder, "en-US")
        session = self.show_dialog()
        mark = session.mark()
        session.send(b"m")
        session.wait_for([texts[CAPTION]], since=mark)
        self.assertIsNone(session.process.poll(), "the dialog closed on minimise")
        mark = session.mark()
        session.send(b"z")
        session.wait_for([texts[HEADING], texts[AGREE]], since=mark)
        session.send(b"a")
        run = session.finish()

        self.assertReport(run, 0)
        self.assertTrue(zipfile.is_zipfile(self.folder.path(ARCHIVE)))
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))
        self.assertTerminalRestored(session)

    @needs_root
    def test_focus_keys_move_between_buttons(self):
        # The focus starts on cancel, the last button.
        left, right, shift_tab = b"\x1b[D", b"\x1b[C", b"\x1b[Z"
        for name, keys, code in [
            ("Left to agree, Enter", [left, b"\r"], 0),
            ("Shift-Tab to agree, Space", [shift_tab, b" "], 0),
            ("Left and back Right to cancel, Enter", [left, right, b"\r"], NOT_AGREED),
        ]:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                self.folder.install_script("exit 0\n")
                run = self.answer(keys)
                self.assertReport(run, code)

    @needs_root
    def test_shipped_script_collects_this_machine(self):
        run = self.answer(b"a")

        self.assertReport(run, 0)
        with zipfile.ZipFile(self.folder.path(ARCHIVE)) as archive:
            self.assertIsNone(archive.testzip())
            names = archive.namelist()
            summary = archive.read("Stabilitylog\\collection.txt").decode()
        for name in ("dmesg.txt", "journal-this-boot.txt", "journal-previous-boot.txt",
                     "crash-reports.txt", "uptime.txt", "meminfo.txt", "free.txt", "df.txt"):
            self.assertIn("Stabilitylog\\" + name, names)
        self.assertIn("argument: .\\log", summary)
        self.assertIn("finished:", summary)
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))

    @needs_root
    def test_script_that_leaves_no_folder_keeps_the_earlier_archive(self):
        self.folder.install_script("exit 0\n")
        os.makedirs(self.folder.path(LOG_DIR))
        with open(self.folder.path(ARCHIVE), "wb") as out:
            out.write(b"an earlier archive")
        run = self.answer(b"a")

        self.assertReport(run, 0)
        self.assertIn("no new archive was written", run.stdout)
        with open(self.folder.path(ARCHIVE), "rb") as archive:
            self.assertEqual(archive.read(), b"an earlier archive")
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))

    @needs_root
    def test_archive_that_cannot_be_written_keeps_the_logs(self):
        source, files = self.fixture_tree()
        self.folder.install_copying_script(source)
        os.makedirs(self.folder.path(ARCHIVE))
        run = self.answer(b"a")

        self.assertReport(run, ARCHIVE_FAILED)
        self.assertIn("could not be written", run.stdout)
        self.assertTrue(os.path.isdir(self.folder.path(ARCHIVE)))
        self.assertEqual(os.listdir(self.folder.path(ARCHIVE)), [])
        for name, data in files.items():
            with open(self.folder.path(os.path.join(LOG_FOLDER, name)), "rb") as kept:
                self.assertEqual(kept.read(), data, name)

    @needs_root
    def test_script_that_cannot_be_started_gives_28673(self):
        def missing():
            os.remove(self.folder.path(SCRIPT))

        def bad_interpreter():
            self.folder.install_script("exit 0\n", interpreter="/nonexistent/interpreter")

        def a_directory():
            os.remove(self.folder.path(SCRIPT))
            os.makedirs(self.folder.path(SCRIPT))

        for name, spoil in [("missing", missing), ("bad interpreter", bad_interpreter),
                            ("directory", a_directory)]:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                spoil()
                run = self.answer(b"a")
                self.assertReport(run, NOT_STARTED)
                self.assertIn("could not be started", run.stdout)
                self.assertFalse(os.path.exists(self.folder.path(ARCHIVE)))
                self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))

    # -- consent refused --------------------------------------------------------

    def test_every_way_of_declining_touches_nothing(self):
        cases = [
            ("cancel shortcut", b"c"),
            ("close shortcut", b"x"),
            ("Enter on the first focus, cancel", b"\r"),
            ("Esc", b"\x1b"),
            ("interrupt", b"\x03"),
            ("end of input", b"\x04"),
        ]
        for name, keys in cases:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                self.folder.install_script(RAN_SCRIPT)
                self.folder.seed_earlier_run()
                before = self.folder.snapshot()
                session = self.show_dialog()
                session.send(keys)
                run = session.finish()

                self.assertReport(run, NOT_AGREED)
                self.assertIn("you did not agree", run.stdout)
                self.assertEqual(self.folder.snapshot(), before)
                self.assertTerminalRestored(session)

    def test_hang_up_counts_as_close(self):
        # The terminal goes away (its window is closed) while the dialog
        # waits: the host is sent SIGHUP and its reads fail.
        self.folder.install_script(RAN_SCRIPT)
        self.folder.seed_earlier_run()
        before = self.folder.snapshot()
        session = self.show_dialog()
        session.hang_up()
        run = session.finish()

        self.assertReport(run, NOT_AGREED)
        self.assertEqual(self.folder.snapshot(), before)

    def test_chinese_locale_shows_the_chinese_notice(self):
        chinese = notice_texts(self.folder, "zh-CN")
        english = notice_texts(self.folder, "en-US")
        run = self.answer(b"c", env={"LANG": "zh_CN.UTF-8"}, language="zh-CN")

        self.assertIn(squeeze(chinese["stabilitylog.archive"]), run.screen)
        self.assertNotIn(squeeze(english[HEADING]), run.screen)
        self.assertReport(run, NOT_AGREED)

    def test_no_terminal_gives_28672_and_touches_nothing(self):
        self.folder.install_script(RAN_SCRIPT)
        self.folder.seed_earlier_run()
        before = self.folder.snapshot()
        # A new session without a controlling terminal, input from /dev/null.
        process = subprocess.run(
            [self.folder.path(HOST_PROGRAM)], cwd=self.temp, env=host_environment(None),
            stdin=subprocess.DEVNULL, capture_output=True, start_new_session=True,
            timeout=WAIT_SECONDS)
        run = Run(process.returncode, process.stdout.decode(), process.stderr.decode(), "")

        self.assertReport(run, NOT_AGREED)
        self.assertEqual(self.folder.snapshot(), before)


class CollectionScriptTest(unittest.TestCase):
    """The shipped collection script, run by itself in a copy of the host
    folder, as root (as the library starts it here)."""

    SUMMARY = os.path.join(LOG_FOLDER, "collection.txt")

    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="ambrel-e2e-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.folder = HostFolder(self.temp)

    def run_script(self, script=None, cwd=None, args=(".\\log",), env=None):
        environment = dict(os.environ)
        environment.update(env or {})
        return subprocess.run([script or self.folder.path(SCRIPT), *args],
                              cwd=cwd or self.temp, env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120)

    def read(self, relative):
        with open(self.folder.path(relative), encoding="utf-8") as text:
            return text.read()

    def test_writes_only_its_log_folder_whatever_the_working_directory(self):
        elsewhere = tempfile.mkdtemp(dir=self.temp)
        relative_script = os.path.join("script", "StabilityLog", "Collectlogs.cmd")
        # Each case gives the working directory and the script's path, in a
        # host folder, and the arguments.
        cases = [
            ("absolute path, from another folder",
             lambda folder: (elsewhere, folder.path(SCRIPT)), [".\\log"]),
            ("relative path, from res/",
             lambda folder: (folder.path("res"), relative_script), ["log"]),
            ("no argument, from /", lambda folder: ("/", folder.path(SCRIPT)), []),
        ]
        for name, where, args in cases:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                before = self.folder.snapshot()
                cwd, script = where(self.folder)
                result = self.run_script(script, cwd=cwd, args=args)

                self.assertEqual(result.returncode, 0, result.stderr)
                after = self.folder.snapshot()
                self.assertEqual({path: after.get(path) for path in before}, before)
                added = set(after) - set(before)
                self.assertIn(LOG_FOLDER, added)
                for path in added:
                    self.assertTrue(path.startswith(LOG_FOLDER), path)
                for collected in ("dmesg.txt", "journal-this-boot.txt",
                                  "journal-previous-boot.txt", "crash-reports.txt",
                                  "uptime.txt", "meminfo.txt", "df.txt"):
                    self.assertIn(os.path.join(LOG_FOLDER, collected), added)
                self.assertIn("finished:", self.read(self.SUMMARY))
                self.assertEqual(os.listdir(elsewhere), [])

    def test_a_missing_tool_leaves_a_note(self):
        # Only the basic tools: no dmesg, journalctl, free, df, uptime or
        # timeout.
        tools = os.path.join(self.temp, "bin")
        os.makedirs(tools)
        for tool in ("cat", "chown", "date", "id", "ls", "mkdir", "uname"):
            os.symlink(shutil.which(tool), os.path.join(tools, tool))
        result = self.run_script(env={"PATH": tools})

        self.assertEqual(result.returncode, 0, result.stderr)
        for name, tool in [("dmesg.txt", "dmesg"), ("journal-this-boot.txt", "journalctl"),
                           ("free.txt", "free"), ("df.txt", "df"), ("uptime.txt", "uptime")]:
            self.assertIn(f"Not collected: {tool} is not available",
                          self.read(os.path.join(LOG_FOLDER, name)))
        self.assertIn("MemTotal:", self.read(os.path.join(LOG_FOLDER, "meminfo.txt")))
        self.assertIn("finished:", self.read(self.SUMMARY))

    def test_a_link_in_place_of_a_folder_is_not_followed(self):
        target = tempfile.mkdtemp(dir=self.temp)
        for name, link, directory in [("log folder", LOG_FOLDER, LOG_DIR), ("log", LOG_DIR, None)]:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                if directory:
                    os.makedirs(self.folder.path(directory))
                os.symlink(target, self.folder.path(link))
                result = self.run_script()
                self.assertNotEqual(result.returncode, 0)
                self.assertEqual(os.listdir(target), [])

    @needs_root
    def test_logs_go_to_the_user_who_asked_for_them(self):
        # Started through pkexec, the script runs as root on behalf of
        # PKEXEC_UID, whose host must then archive and remove the logs.
        user = 65534
        for name, log_dir_exists in [("log made by the script", False),
                                     ("log already there", True)]:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                if log_dir_exists:
                    os.makedirs(self.folder.path(LOG_DIR))
                result = self.run_script(env={"PKEXEC_UID": str(user)})
                self.assertEqual(result.returncode, 0, result.stderr)
                owners = {os.lstat(os.path.join(top, entry)).st_uid
                          for top, dirs, files in os.walk(self.folder.path(LOG_FOLDER))
                          for entry in dirs + files}
                owners.add(os.lstat(self.folder.path(LOG_FOLDER)).st_uid)
                self.assertEqual(owners, {user})
                self.assertEqual(os.lstat(self.folder.path(LOG_DIR)).st_uid,
                                 0 if log_dir_exists else user)


# Each test method becomes a CTest test: e2e.<prefix><name>.
CTEST_PREFIXES = {HostTest: "", CollectionScriptTest: "collectlogs."}


def list_tests():
    loader = unittest.TestLoader()
    for case, prefix in CTEST_PREFIXES.items():
        for method in loader.getTestCaseNames(case):
            print(f"{prefix}{method.removeprefix('test_')}={case.__name__}.{method}")


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        list_tests()
    else:
        unittest.main()
