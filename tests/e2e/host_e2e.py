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
import dataclasses
import fcntl
import hashlib
import json
import os
import re
import resource
import select
import shlex
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

from e2e_support import (EARLIER_ARCHIVE, fixture_tree, list_tests, readers_problems,
                         seed_earlier_run, stored_name, use_own_folders)
from tree_state import file_bytes, tree_state

# Built with the address and undefined-behaviour sanitizers.
SANITIZED = os.environ.get("AMBREL_SANITIZE") == "ON"

HOST_PROGRAM = "PcDiagHost"
SCRIPT = os.path.join("res", "script", "StabilityLog", "Collectlogs.cmd")
LOG_DIR = "log"
LOG_FOLDER = os.path.join("log", "Stabilitylog")
ARCHIVE = os.path.join("log", "Stabilitylog.zip")
HOST_LOG = os.path.join("log", "host.log")

NOT_AGREED = 28672
NOT_STARTED = 28673
ARCHIVE_FAILED = 28674
NOT_LOCKED = 28675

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
    """A fresh copy of the installed host folder, in a new folder below
    `parent` or at `root`."""

    def __init__(self, parent, root=None):
        self.root = root or os.path.join(tempfile.mkdtemp(dir=parent), "host")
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
        seed_earlier_run(self.path(LOG_FOLDER), self.path(ARCHIVE))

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


# Standard error on the pseudo-terminal (TerminalSession).
TO_TERMINAL = object()


class TerminalSession:
    """The host running with a pseudo-terminal as its controlling terminal
    and standard input; its standard output and error go to pipes, or its
    standard error to the terminal too with `stderr=TO_TERMINAL`. With
    `umask`, the host starts with that file mode creation mask."""

    def __init__(self, folder, env=None, columns=100, rows=40, umask=None,
                 stderr=subprocess.PIPE, limits=(), closed_streams=False, wrapper=(),
                 typed_ahead=b""):
        """`limits`: (resource, value) pairs set before the host starts;
        `closed_streams`: the host starts with descriptors 0 to 2 closed;
        `wrapper`: a command that runs the host as its last argument;
        `typed_ahead`: keys typed into the terminal before the host starts,
        so surely before it draws anything, however busy the machine."""
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        os.write(self.master, typed_ahead)

        def prepare():
            if umask is not None:
                os.umask(umask)
            for resource_id, value in limits:
                resource.setrlimit(resource_id, (value, value))
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if closed_streams:
                for fd in (0, 1, 2):
                    os.close(fd)

        self.process = subprocess.Popen(
            [*wrapper, os.path.join(folder.root, HOST_PROGRAM)],
            cwd=tempfile.gettempdir(),
            env=host_environment(env),
            stdin=self.slave, stdout=self.slave if closed_streams else subprocess.PIPE,
            stderr=self.slave if stderr is TO_TERMINAL or closed_streams else stderr,
            start_new_session=True,
            preexec_fn=prepare)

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

    def wait_for_status(self, text, since=0):
        """Waits until a status line holding `text` has been drawn after the
        mark `since` (the status line redraws itself: the terminal is never
        quiet meanwhile); returns that line."""
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            found = [line for line in status_segments(self.output[since:]) if text in line]
            if found:
                return found[0]
            if time.monotonic() > deadline or self.process.poll() is not None:
                raise AssertionError(f"no status line with {text!r}; the terminal shows:\n"
                                     f"{screen_text(self.output)}")
            self._read(deadline - time.monotonic())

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
        stdout = stdout or b""
        stderr = stderr or b""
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


class HostCase(unittest.TestCase):
    """A fresh host folder for each test, and the helpers that run the host
    in a terminal and check what it did."""

    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="ambrel-e2e-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.folder = HostFolder(self.temp)

    # -- helpers ------------------------------------------------------------

    def started_session(self, env=None, **options):
        """Runs the host in a terminal (TerminalSession's `options`); when
        the test ends the host is killed if it still runs, and the terminal
        closed."""
        session = TerminalSession(self.folder, env, **options)
        self.addCleanup(session.close)
        self.addCleanup(lambda: session.process.poll() is None and
                        os.killpg(session.process.pid, signal.SIGKILL))
        return session

    def show_dialog(self, env=None, language="en-US", umask=None, stderr=subprocess.PIPE,
                    **options):
        """Runs the host and waits until the notice has been drawn."""
        session = self.started_session(env, umask=umask, stderr=stderr, **options)
        texts = notice_texts(self.folder, language)
        session.wait_for([texts[HEADING], texts[AGREE]])
        return session

    def answer(self, keys, env=None, language="en-US", umask=None):
        """Runs the host, waits for the dialog and types `keys`, one key at a
        time when they are a list, each once the dialog has redrawn."""
        session = self.show_dialog(env, language, umask)
        for key in keys if isinstance(keys, list) else [keys]:
            session.send(key)
            session.settle()
        return session.finish()

    def install_link_planting_script(self, target, owner=None):
        """A script that leaves log/Stabilitylog a link to `target`, as a
        program racing the script would leave it: of this account, or of
        `owner` (needs root)."""
        chown = f'chown -h {owner}:{owner} "$log/Stabilitylog"\n' if owner is not None else ""
        self.folder.install_script(
            'log="$(dirname "$0")/../../../log"\n'
            f'mkdir -p "$log" && ln -s {shlex.quote(target)} "$log/Stabilitylog"\n{chown}')

    def outside_folder(self):
        """A folder outside the host folder, with a file, and its state."""
        outside = os.path.join(self.temp, "outside")
        os.makedirs(outside)
        with open(os.path.join(outside, "theirs.txt"), "w") as out:
            out.write("not the host's\n")
        return outside

    def assertLinkSaidAndOutsideUntouched(self, run, outside, before):
        """The summary of `run` names the link at log/Stabilitylog and why
        it was not read; `outside`, where it leads, is as it was
        (`before`: its tree and its own status)."""
        self.assertReport(run, 0)
        where = self.folder.path(LOG_FOLDER)
        self.assertIn("Collection done, but no new archive was written: the logs in "
                      f"{where} are not read: it is a link or no directory", run.stdout,
                      run.describe())
        self.assertNotIn("left no logs", run.stdout)
        after = tree_state(outside), os.lstat(outside)
        self.assertEqual(after[0], before[0])
        self.assertEqual((after[1].st_mode, after[1].st_uid, after[1].st_mtime_ns),
                         (before[1].st_mode, before[1].st_uid, before[1].st_mtime_ns))
        self.assertTrue(os.path.islink(where))
        self.assertFalse(os.path.exists(self.folder.path(ARCHIVE)))

    def fixture_tree(self):
        """Known files for the test script to copy, by relative path."""
        return fixture_tree(self.temp)

    def assertReport(self, run, code):
        self.assertIsNotNone(run.report, run.describe())
        self.assertEqual(run.report["errorCode"], code, run.describe())
        self.assertEqual(run.report["checkResult"], code == 0, run.describe())
        self.assertEqual(run.status == 0, code == 0, run.describe())

    def assertTerminalRestored(self, session):
        self.assertEqual(session.modes_after, session.modes_before,
                         "the terminal's modes were not restored")

    def assertRunsTookTurns(self, spans, count):
        """The `count` runs of a script that wrote "start|end TIME PID" lines
        to `spans` did not overlap."""
        with open(spans, encoding="utf-8") as text:
            lines = text.read()
        times = {}
        for line in lines.splitlines():
            what, when, pid = line.split()
            times.setdefault(pid, {})[what] = float(when)
        self.assertEqual(len(times), count, lines)
        ordered = sorted((span["start"], span["end"]) for span in times.values())
        for (_, end), (start, _) in zip(ordered, ordered[1:]):
            self.assertLessEqual(end, start, f"two runs of the script overlapped:\n{lines}")

    def assertArchiveHolds(self, expected):
        with zipfile.ZipFile(self.folder.path(ARCHIVE)) as archive:
            self.assertIsNone(archive.testzip())
            members = {info.filename: archive.read(info) for info in archive.infolist()}
        self.assertEqual(sorted(members), sorted(expected))
        for name, data in expected.items():
            self.assertEqual(members[name], data, name)


class HostTest(HostCase):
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
            out.write(EARLIER_ARCHIVE)
        run = self.answer(b"a")

        self.assertReport(run, 0)
        self.assertIn("no new archive was written", run.stdout)
        with open(self.folder.path(ARCHIVE), "rb") as archive:
            self.assertEqual(archive.read(), EARLIER_ARCHIVE)
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))

    @needs_root
    def test_a_link_left_at_the_log_folder_is_said_so_and_nothing_outside_is_touched(self):
        # Not "no logs": the summary names the folder and why it was not
        # read, and the folder that the link leads to stays as it was.
        for name, owner in [("this account's", None), ("another account's", SECOND_USER)]:
            with self.subTest(name):
                shutil.rmtree(self.folder.path(LOG_DIR), ignore_errors=True)
                shutil.rmtree(os.path.join(self.temp, "outside"), ignore_errors=True)
                outside = self.outside_folder()
                before = tree_state(outside), os.lstat(outside)
                self.install_link_planting_script(outside, owner)
                run = self.answer(b"a")

                self.assertLinkSaidAndOutsideUntouched(run, outside, before)
                self.assertEqual(os.lstat(self.folder.path(LOG_FOLDER)).st_uid,
                                 owner if owner is not None else 0)

    @needs_root
    def test_the_example_host_says_which_logs_were_not_read(self):
        # The SDK's example host in place of the demo host: it prints the
        # event that the collection could not read the script's logs.
        example = os.environ.get("AMBREL_EXAMPLE_HOST")
        if not example:
            self.skipTest("AMBREL_EXAMPLE_HOST is not set")
        shutil.copy(example, self.folder.path(HOST_PROGRAM))
        self.install_link_planting_script(self.outside_folder())
        run = self.answer(b"a")

        self.assertReport(run, 0)
        self.assertIn(f"the logs in {self.folder.path(LOG_FOLDER)} were not read: it is a link "
                      "or no directory: ", run.stderr, run.describe())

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
        # Nobody was asked: that is no refusal.
        self.assertIn("Not collected: the notice could not be shown (28672)", run.stdout)
        self.assertNotIn("did not agree", run.stdout)

    @needs_root
    def test_host_log_names_the_version_of_the_library_file(self):
        # The library is loaded by its SONAME; the file behind it names the
        # version of project(VERSION), in the log that a collection agreed
        # to writes.
        version = os.environ["AMBREL_VERSION"]
        library = os.path.realpath(self.folder.path(f"libAmbrel.so.{version}"))
        self.folder.install_script(RAN_SCRIPT)
        self.assertReport(self.answer(b"a"), 0)

        with open(self.folder.path(HOST_LOG), encoding="utf-8") as log:
            self.assertIn(f"library version {version} ({library})", log.read())


class CollectionScriptTest(unittest.TestCase):
    """The shipped collection script, run by itself in a copy of the host
    folder, as root (as the library starts it here)."""

    SUMMARY = os.path.join(LOG_FOLDER, "collection.txt")

    def setUp(self):
        self.temp = tempfile.mkdtemp(prefix="ambrel-e2e-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.folder = HostFolder(self.temp)

    def run_script(self, script=None, cwd=None, args=(".\\log",), env=None, umask=None):
        environment = dict(os.environ)
        environment.update(env or {})
        return subprocess.run([script or self.folder.path(SCRIPT), *args],
                              cwd=cwd or self.temp, env=environment, stdin=subprocess.DEVNULL,
                              capture_output=True, timeout=120,
                              preexec_fn=None if umask is None else lambda: os.umask(umask))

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
        for tool in ("cat", "chmod", "chown", "cut", "date", "id", "ls", "mkdir", "mktemp", "mv",
                     "sh", "stat", "uname"):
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

    def test_links_planted_in_earlier_logs_are_not_written_through(self):
        # Logs of an earlier run are still there, with links in place of the
        # files that the script writes: the new logs go in beside them, under
        # a folder of their own, and nothing a link points to changes.
        secret = os.path.join(self.temp, "secret.txt")
        with open(secret, "wb") as out:
            out.write(b"root only\n")
        os.makedirs(self.folder.path(LOG_FOLDER))
        for name in ("df.txt", "collection.txt", "dmesg.txt"):
            os.symlink(secret, self.folder.path(os.path.join(LOG_FOLDER, name)))
        with open(self.folder.path(os.path.join(LOG_FOLDER, "earlier.txt")), "wb") as out:
            out.write(b"kept\n")
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(secret, "rb") as source:
            self.assertEqual(source.read(), b"root only\n")
        entries = os.listdir(self.folder.path(LOG_FOLDER))
        runs = [name for name in entries if name.startswith("collection-")]
        self.assertEqual(len(runs), 1, entries)
        self.assertTrue(os.path.isfile(
            self.folder.path(os.path.join(LOG_FOLDER, runs[0], "df.txt"))))
        self.assertEqual(self.read(os.path.join(LOG_FOLDER, "earlier.txt")), "kept\n")
        self.assertEqual([name for name in os.listdir(self.folder.path(LOG_DIR))
                          if name.startswith(".collecting")], [])

    @needs_root
    def test_logs_go_to_the_user_who_asked_for_them(self):
        # Started through pkexec, the script runs as root on behalf of
        # PKEXEC_UID, whose host must then archive and remove the logs: on
        # every run log/ is given to that user, and the logs are readable by
        # that user and root only, whatever the umask.
        cases = [("log made by the script", None, 65534),
                 ("log already there", 0, 65534),
                 ("log of another user before", 65533, 65534)]
        for name, log_owner, user in cases:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                if log_owner is not None:
                    os.makedirs(self.folder.path(LOG_DIR))
                    os.chown(self.folder.path(LOG_DIR), log_owner, -1)
                result = self.run_script(env={"PKEXEC_UID": str(user)}, umask=0)
                self.assertEqual(result.returncode, 0, result.stderr)
                entries = [os.path.join(top, entry)
                           for top, dirs, files in os.walk(self.folder.path(LOG_FOLDER))
                           for entry in dirs + files] + [self.folder.path(LOG_FOLDER)]
                self.assertEqual({os.lstat(entry).st_uid for entry in entries}, {user})
                for entry in entries:
                    self.assertEqual(stat.S_IMODE(os.lstat(entry).st_mode) & 0o077, 0, entry)
                self.assertEqual(os.lstat(self.folder.path(LOG_DIR)).st_uid, user)

    def test_work_folders_of_interrupted_runs_go_into_the_logs(self):
        # Left by runs that ended before their logs were in place: a work
        # folder is collected with its files; a link of that name, and the
        # work folder of a run that is still under way (it holds its lock),
        # stay as they are.
        log_dir = self.folder.path(LOG_DIR)
        interrupted = os.path.join(log_dir, ".collecting.Ab3dE5gH")
        os.makedirs(os.path.join(interrupted, "sub"))
        with open(os.path.join(interrupted, "collection.txt"), "w") as out:
            out.write("interrupted\n")
        with open(os.path.join(interrupted, "sub", "dmesg.txt"), "w") as out:
            out.write("half\n")
        outside = tempfile.mkdtemp(dir=self.temp)
        os.symlink(outside, os.path.join(log_dir, ".collecting.LinkLink"))
        live = os.path.join(log_dir, ".collecting.LiveLive")
        os.makedirs(live)
        holder = os.open(live, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, holder)
        fcntl.flock(holder, fcntl.LOCK_EX)
        result = self.run_script()

        self.assertEqual(result.returncode, 0, result.stderr)
        adopted = self.folder.path(os.path.join(LOG_FOLDER, "interrupted-Ab3dE5gH"))
        self.assertEqual(self.read(os.path.join(adopted, "collection.txt")), "interrupted\n")
        self.assertEqual(self.read(os.path.join(adopted, "sub", "dmesg.txt")), "half\n")
        self.assertIn(".collecting.Ab3dE5gH: an interrupted run's", self.read(self.SUMMARY))
        self.assertEqual(sorted(name for name in os.listdir(log_dir)
                                if name.startswith(".collecting")),
                         [".collecting.LinkLink", ".collecting.LiveLive"])
        self.assertTrue(os.path.islink(os.path.join(log_dir, ".collecting.LinkLink")))
        self.assertEqual(os.listdir(outside), [])


# -- other accounts ---------------------------------------------------------------

def private_mounts():
    """Whether a mount namespace whose mounts stay its own can be made here:
    not in a chroot, whose root is no mount point of its own."""
    return shutil.which("unshare") is not None and subprocess.run(
        ["unshare", "--mount", "--propagation", "private", "true"],
        capture_output=True).returncode == 0


# Two accounts besides root, by number: nobody, and one below it.
FIRST_USER = 65534
SECOND_USER = 65533

# Stands in for pkexec: as granted at once, runs the command as root on
# behalf of the user who started it, as pkexec does.
# Built with GATE (a path), it first says "ready" on the FIFO GATE.ready and
# then waits for a byte on the FIFO GATE.go: the host has looked at log/ and
# waits for its script, which starts only once the test lets it.
FAKE_PKEXEC = r"""
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
int main(int argc, char **argv) {
    char uid[32];
    if (argc < 2) return 127;
#ifdef GATE
    int ready = open(GATE ".ready", O_WRONLY);
    if (ready < 0 || write(ready, "ready\n", 6) != 6) return 127;
    close(ready);
    char go;
    int wait_for = open(GATE ".go", O_RDONLY);
    if (wait_for < 0 || read(wait_for, &go, 1) != 1) return 127;
    close(wait_for);
#endif
    snprintf(uid, sizeof uid, "%u", (unsigned)getuid());
    setenv("PKEXEC_UID", uid, 1);
    if (setgid(0) != 0 || setuid(0) != 0) return 127;
    execv(argv[1], argv + 1);
    return 127;
}
"""


# Preloaded (LD_PRELOAD) into the program DELETE_GATE_PROGRAM, stops it
# before its n-th delete (DELETE_GATE_AT=n; every unlinkat of the process
# counts, files and folders alike): it writes "<n> <name>" to the FIFO
# DELETE_GATE and waits there, alive, holding all it holds, until the test
# kills it. The programs that start it pass it on; those that it starts (its
# script) get none of it.
DELETE_GATE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static long gate_at;
static long deletes;
static char gate[4096];
__attribute__((constructor)) static void take_gate(void) {
    const char *at = getenv("DELETE_GATE_AT"), *path = getenv("DELETE_GATE");
    const char *program = getenv("DELETE_GATE_PROGRAM");
    if (program == NULL || strcmp(program, program_invocation_short_name) != 0) return;
    if (at != NULL && path != NULL) {
        gate_at = atol(at);
        snprintf(gate, sizeof gate, "%s", path);
    }
    unsetenv("DELETE_GATE_AT");
    unsetenv("DELETE_GATE");
    unsetenv("DELETE_GATE_PROGRAM");
    unsetenv("LD_PRELOAD");
}
int unlinkat(int dir_fd, const char *name, int flags) {
    static int (*next)(int, const char *, int);
    if (next == NULL) next = (int (*)(int, const char *, int))dlsym(RTLD_NEXT, "unlinkat");
    if (gate_at != 0 && ++deletes == gate_at) {
        int told = open(gate, O_WRONLY | O_CLOEXEC);
        if (told >= 0) dprintf(told, "%ld %s\n", deletes, name);
        for (;;) pause();
    }
    return next(dir_fd, name, flags);
}
"""


# Preloaded (LD_PRELOAD) into the program OPEN_GATE_PROGRAM, stops it
# before its first open of a file whose name begins with OPEN_GATE_NAME: it
# writes "ready" to the FIFO OPEN_GATE.ready and waits for a byte on the FIFO
# OPEN_GATE.go (a ScriptGate's), then goes on. Only that program has it.
OPEN_GATE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static char gate[4096];
static char prefix[256];
__attribute__((constructor)) static void take_gate(void) {
    const char *path = getenv("OPEN_GATE"), *name = getenv("OPEN_GATE_NAME");
    const char *program = getenv("OPEN_GATE_PROGRAM");
    if (program == NULL || strcmp(program, program_invocation_short_name) != 0) return;
    if (path != NULL && name != NULL) {
        snprintf(gate, sizeof gate, "%s", path);
        snprintf(prefix, sizeof prefix, "%s", name);
    }
    unsetenv("OPEN_GATE");
    unsetenv("OPEN_GATE_NAME");
    unsetenv("OPEN_GATE_PROGRAM");
    unsetenv("LD_PRELOAD");
}
static void maybe_wait(const char *name) {
    const char *base = strrchr(name, '/');
    base = base != NULL ? base + 1 : name;
    if (gate[0] == 0 || strncmp(base, prefix, strlen(prefix)) != 0) return;
    char end[4200];
    snprintf(end, sizeof end, "%s.ready", gate);
    gate[0] = 0;
    int told = open(end, O_WRONLY | O_CLOEXEC);
    if (told >= 0) {
        (void)!write(told, "ready\n", 6);
        close(told);
    }
    snprintf(end + strlen(end) - 6, 8, ".go");
    int go = open(end, O_RDONLY | O_CLOEXEC);
    char byte;
    if (go >= 0) {
        (void)!read(go, &byte, 1);
        close(go);
    }
}
#define GATED(function)                                                           \
    int function(int dir_fd, const char *name, int flags, ...) {                 \
        static int (*next)(int, const char *, int, ...);                          \
        if (next == NULL) next = (int (*)(int, const char *, int, ...))dlsym(RTLD_NEXT, #function); \
        va_list modes;                                                            \
        va_start(modes, flags);                                                   \
        int mode = (flags & (O_CREAT | O_TMPFILE)) ? va_arg(modes, int) : 0;      \
        va_end(modes);                                                            \
        maybe_wait(name);                                                         \
        return next(dir_fd, name, flags, mode);                                   \
    }
GATED(openat)
GATED(openat64)
"""


def build_c(source, output, *options):
    subprocess.run(["cc", "-x", "c", "-o", output, *options, "-"], input=source.encode(),
                   check=True, capture_output=True)


class DeleteGate:
    """A host stopped before its n-th delete by the preloaded DELETE_GATE:
    `env(n)` for the host; `wait(session)` then waits for the host to stop
    there (its name of what it was about to delete) or to end without a
    n-th delete (None)."""

    def __init__(self, temp, name):
        self.library = os.path.join(temp, "delete-gate.so")
        if not os.path.exists(self.library):
            build_c(DELETE_GATE, self.library, "-shared", "-fPIC", "-ldl")
            os.chmod(self.library, 0o755)
        self.fifo = os.path.join(temp, name)
        os.mkfifo(self.fifo)
        os.chmod(self.fifo, 0o666)
        self.reader = os.open(self.fifo, os.O_RDONLY | os.O_NONBLOCK)

    def close(self):
        os.close(self.reader)
        os.unlink(self.fifo)

    def env(self, n):
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        # The sanitizer's runtime would refuse a library loaded before it.
        return {"LD_PRELOAD": self.library, "DELETE_GATE": self.fifo,
                "DELETE_GATE_AT": str(n), "DELETE_GATE_PROGRAM": HOST_PROGRAM,
                "ASAN_OPTIONS": (sanitizer + ":" if sanitizer else "") +
                "verify_asan_link_order=0"}

    def wait(self, session):
        told = wait_for_line(self.reader, session)
        return told.split(" ", 1)[1] if told is not None else None


def wait_for_line(reader, session):
    """Waits for a line on the FIFO open for reading as `reader`, reading
    the terminal of `session` meanwhile (a host whose terminal is not read
    stops); the line, or None when the host ends first."""
    told = b""
    ended = os.pidfd_open(session.process.pid)
    deadline = time.monotonic() + 3 * WAIT_SECONDS
    try:
        while time.monotonic() < deadline:
            watched = [reader, ended] + ([session.master] if session.master is not None else [])
            ready, _, _ = select.select(watched, [], [], max(deadline - time.monotonic(), 0))
            if session.master is not None and session.master in ready:
                session._read(0)
            if reader in ready:
                chunk = os.read(reader, 4096)
                told += chunk
                if told.endswith(b"\n"):
                    return told.decode("utf-8", errors="replace").strip()
                if not chunk:
                    raise AssertionError(f"the FIFO was closed after {told!r}")
            elif ended in ready:
                return None
    finally:
        os.close(ended)
    raise AssertionError(f"no line came and the host did not end:\n{screen_text(session.output)}")


class ScriptGate:
    """The FIFOs `<path>.ready` and `<path>.go` through which a stand-in for
    pkexec built with GATE=path, or a test's script, says that it is about
    to start the script and waits until the test lets it go on."""

    def __init__(self, path):
        self.path = path
        for end in (".ready", ".go"):
            os.mkfifo(path + end)
            os.chmod(path + end, 0o666)
        self.reader = os.open(path + ".ready", os.O_RDONLY | os.O_NONBLOCK)

    def wait(self, session):
        return wait_for_line(self.reader, session) == "ready"

    def open(self):
        with open(self.path + ".go", "wb") as go:
            go.write(b"g")

    def close(self):
        # Whatever still waits there (a test that failed) is let go, so that
        # nothing outlives the test.
        try:
            go = os.open(self.path + ".go", os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # nobody waits
            go = None
        if go is not None:
            os.write(go, b"g")
            os.close(go)
        os.close(self.reader)
        for end in (".ready", ".go"):
            os.unlink(self.path + end)


def kill_session(session):
    """Kills the host of `session` and what it started, as a crash would."""
    os.killpg(session.process.pid, signal.SIGKILL)
    session.process.communicate(timeout=WAIT_SECONDS)
    session.close()


def everything_kept(top):
    """The bytes of every regular file below `top` and of every member of
    a zip archive there, never through a link."""
    kept = set()
    for folder, _, names in os.walk(top):
        for name in names:
            path = os.path.join(folder, name)
            if not stat.S_ISREG(os.lstat(path).st_mode):
                continue
            with open(path, "rb") as data:
                kept.add(data.read())
            if name.endswith(".zip"):
                try:
                    with zipfile.ZipFile(path) as archive:
                        for info in archive.infolist():
                            kept.add(archive.read(info))
                except (zipfile.BadZipFile, OSError):
                    pass
    return kept


def logs_now(log_dir):
    """What a collection in `log_dir` holds now: each file of its log folder
    and each member of its archives, by name."""
    logs = {}
    folder = os.path.join(log_dir, "Stabilitylog")
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            if stat.S_ISREG(os.lstat(path).st_mode):
                with open(path, "rb") as data:
                    logs[os.path.relpath(path, folder)] = data.read()
    for name in os.listdir(log_dir):
        if name.endswith(".zip") and stat.S_ISREG(os.lstat(os.path.join(log_dir, name)).st_mode):
            with zipfile.ZipFile(os.path.join(log_dir, name)) as archive:
                for info in archive.infolist():
                    logs[f"{name}:{info.filename}"] = archive.read(info)
    return logs


@needs_root
class OtherAccountTest(HostCase):
    """Hosts of accounts other than root in a host folder that only root
    can write, with the elevation prompt granted (a stand-in for pkexec,
    mounted over it for the host alone), and locks held by another
    account."""

    def setUp(self):
        super().setUp()
        if not shutil.which("unshare") or not shutil.which("setpriv") or \
                not shutil.which("cc") or not os.path.exists("/usr/bin/pkexec"):
            self.skipTest("needs unshare, setpriv, cc and /usr/bin/pkexec")
        # The other accounts may reach the host folder, which root owns.
        for path in (self.temp, os.path.dirname(self.folder.root)):
            os.chmod(path, 0o755)
        self.pkexec = os.path.join(self.temp, "pkexec")
        subprocess.run(["cc", "-x", "c", "-o", self.pkexec, "-"], input=FAKE_PKEXEC.encode(),
                       check=True, capture_output=True)
        os.chmod(self.pkexec, 0o4755)

    def private_folder(self, name, uid):
        path = os.path.join(self.temp, f"{name}-{uid}")
        os.makedirs(path, exist_ok=True)
        os.chown(path, uid, uid)
        os.chmod(path, 0o700)
        return path

    def collect_as(self, uid, language="en-US", mounts=()):
        """Runs the host as `uid`, with its own runtime and state folders,
        in `language`, and agrees; in its mount namespace `mounts` (source,
        target) are bound for the host and its script."""
        session, own_log = self.start_as(uid, language, mounts)
        return session.finish(), own_log

    def start_as(self, uid, language="en-US", mounts=(), extra=None, pkexec=None):
        """As collect_as, without waiting for the host to end, with `extra`
        added to the host's environment and `pkexec` (by default the
        stand-in) for pkexec: the session and the host's own log."""
        if not private_mounts():
            self.skipTest("the stand-in for pkexec needs a private mount namespace")
        state = self.private_folder("state", uid)
        env = {"XDG_RUNTIME_DIR": self.private_folder("runtime", uid),
               "XDG_STATE_HOME": state, "HOME": state}
        if language == "zh-CN":
            env["LANG"] = "zh_CN.UTF-8"
        binds = "".join(f'mount --bind {shlex.quote(source)} {shlex.quote(target)} && '
                        for source, target in mounts)
        env.update(extra or {})
        wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   f'{binds}mount --bind "$0" /usr/bin/pkexec && exec setpriv --reuid="$1" '
                   '--regid="$1" --clear-groups -- "$2"', pkexec or self.pkexec, str(uid)]
        session = self.show_dialog(env, language=language, umask=0, wrapper=wrapper)
        session.send(b"a")
        return session, os.path.join(state, "ambrel", "host.log")

    def assertArchiveOnlyFor(self, uid, run):
        info = os.lstat(self.folder.path(ARCHIVE))
        self.assertEqual(info.st_uid, uid, run.describe())
        self.assertEqual(stat.S_IMODE(info.st_mode) & 0o077, 0, oct(info.st_mode))
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)), run.describe())
        with zipfile.ZipFile(self.folder.path(ARCHIVE)) as archive:
            self.assertIn("Stabilitylog\\collection.txt", archive.namelist())

    def test_first_runs_in_a_root_owned_host_folder_of_two_accounts_collect(self):
        self.assertFalse(os.path.exists(self.folder.path(LOG_DIR)))
        for uid in (FIRST_USER, SECOND_USER):
            with self.subTest(uid=uid):
                run, own_log = self.collect_as(uid)
                self.assertReport(run, 0)
                self.assertArchiveOnlyFor(uid, run)
                self.assertEqual(os.lstat(self.folder.path(LOG_DIR)).st_uid, uid)
                # Where the host could not write its log beside the archive,
                # it said where it went, and wrote it there.
                self.assertIn(f"the log goes to {own_log}", run.stderr)
                with open(own_log, encoding="utf-8") as text:
                    self.assertIn("opt = .\\log(StartRunExe)", text.read())

    def test_another_accounts_entries_set_aside_are_said_so(self):
        # One account collects, then another: the second's script moves the
        # first's entries of log/ whole into a folder of the first's own, and
        # the second's host says where, and that they stay the first's; a
        # collection after that, which moves nothing, says nothing of it.
        rows = [("en-US", "Another account's logs were set aside: the script moved the entries "
                 f"of uid {FIRST_USER}", " in the log directory, whole, into {}, where they stay "
                 "private to that account and out of the archive"),
                ("zh-CN", f"另一帐户的日志已被移开：脚本已将日志目录中属于 uid {FIRST_USER}",
                 " 的条目整体移入 {}，这些条目仍只有该帐户可以访问，未放入压缩包")]
        log = self.folder.path(LOG_DIR)
        where = log.replace(os.sep + LOG_DIR, "\\" + LOG_DIR)
        for language, opening, rest in rows:
            with self.subTest(language):
                shutil.rmtree(log, ignore_errors=True)
                self.assertReport(self.collect_as(FIRST_USER)[0], 0)
                run, own_log = self.collect_as(SECOND_USER, language)
                self.assertReport(run, 0)
                asides = [name for name in os.listdir(log)
                          if name.startswith(f"account-{FIRST_USER}-")]
                self.assertEqual(len(asides), 1, os.listdir(log))
                aside = os.path.join(log, asides[0])
                self.assertEqual(os.lstat(aside).st_uid, FIRST_USER)
                self.assertIn(opening, run.stdout, run.describe())
                self.assertIn(rest.format(aside), run.stdout, run.describe())
                with open(own_log, encoding="utf-8") as text:
                    logged = text.read()
                self.assertIn("the script set another account's entries aside, whole, in "
                              f"{where}\\{asides[0]}, which belongs to uid {FIRST_USER}", logged,
                              run.describe())
                again, _ = self.collect_as(SECOND_USER, language)
                self.assertReport(again, 0)
                self.assertNotIn(opening, again.stdout, again.describe())

    def test_logs_that_this_account_cannot_list_are_said_so(self):
        # The script left its logs in a folder only root can enter: not "no
        # logs", but where they are and why this account cannot list them.
        self.folder.install_script(
            'log="$(dirname "$0")/../../../log"\n'
            'mkdir -p "$log/Stabilitylog" && chmod 0755 "$log" && chmod 0700 "$log/Stabilitylog"\n'
            'echo kept >"$log/Stabilitylog/a.txt"\n')
        folder = self.folder.path(LOG_FOLDER)
        summaries = {
            "en-US": "Collection done, but no new archive was written: the script's logs are in "
                     f"{folder}, which this account cannot list: permission denied (EACCES)",
            "zh-CN": f"收集已完成，但未写入新的压缩包：脚本的日志在 {folder} 中，但此帐户无法"
                     "列出其内容：权限不足（permission denied (EACCES)"}
        for language, summary in summaries.items():
            with self.subTest(language):
                run, own_log = self.collect_as(FIRST_USER, language)
                self.assertReport(run, 0)
                self.assertIn(summary, run.stdout, run.describe())
                self.assertNotIn("left no logs", run.stdout)
                self.assertNotIn("没有留下日志", run.stdout)
                with open(own_log, encoding="utf-8") as text:
                    logged = text.read()
                where = self.folder.path(LOG_DIR).replace(os.sep + LOG_DIR, "\\" + LOG_DIR)
                self.assertIn(f"the script's logs are in {where}\\Stabilitylog, which this "
                              f"account cannot list: permission denied (EACCES)", logged,
                              run.describe())
                with open(os.path.join(folder, "a.txt"), encoding="utf-8") as kept:
                    self.assertEqual(kept.read(), "kept\n")

    def test_a_log_folder_of_another_account_names_its_owner(self):
        # Another account's folder in place of the logs, which this account
        # cannot list: where it is, why, and whose it is; while another
        # run's removal is under way (its marker held), the folder is that
        # account's collection's, and that is said instead.
        self.folder.install_script(
            'log="$(dirname "$0")/../../../log"\n'
            'mkdir -p "$log/Stabilitylog" && chmod 0755 "$log"\n'
            'echo theirs >"$log/Stabilitylog/a.txt"\n'
            f'chown -R {SECOND_USER}:{SECOND_USER} "$log/Stabilitylog"\n'
            'chmod 0700 "$log/Stabilitylog"\n')
        folder = self.folder.path(LOG_FOLDER)
        marker = self.folder.path(os.path.join(LOG_DIR, "Stabilitylog.removing-" + "0" * 16))
        rows = [("no removal under way", False,
                 f"the script's logs are in {folder}, which this account cannot list: "
                 "permission denied (EACCES)", f"; it belongs to uid {SECOND_USER}"),
                ("another run's removal under way", True,
                 f"this account's logs could not be left in {folder}: it belongs to uid "
                 f"{SECOND_USER}", ", whose collection holds it or whose entries could not be "
                 "moved aside")]
        for row, held, reason, whose in rows:
            with self.subTest(row):
                shutil.rmtree(self.folder.path(LOG_DIR), ignore_errors=True)
                holder = None
                if held:
                    os.makedirs(self.folder.path(LOG_DIR))
                    with open(marker, "w"):
                        pass
                    os.chmod(marker, 0o644)
                    holder = subprocess.Popen(["flock", "-x", marker, "sh", "-c",
                                               "echo held; exec cat"],
                                              stdin=subprocess.PIPE, stdout=subprocess.PIPE)
                    self.assertEqual(holder.stdout.readline(), b"held\n")
                try:
                    run, own_log = self.collect_as(FIRST_USER)
                finally:
                    if holder is not None:
                        holder.stdin.close()
                        holder.wait()
                        holder.stdout.close()
                self.assertReport(run, 0)
                self.assertIn(reason, run.stdout, run.describe())
                self.assertIn(whose, run.stdout, run.describe())
                self.assertNotIn("left no logs", run.stdout)
                if held:
                    self.assertNotIn("cannot list", run.stdout)
                with open(own_log, encoding="utf-8") as text:
                    self.assertIn(f"belongs to uid {SECOND_USER}", text.read())
                with open(os.path.join(folder, "a.txt"), encoding="utf-8") as kept:
                    self.assertEqual(kept.read(), "theirs\n")

    def test_a_link_left_at_the_log_folder_by_either_account_is_said_so(self):
        # A user's collection, and a link at log/Stabilitylog as that user's
        # program, or another account's, would leave it during the script.
        for name, owner in [("this account's", FIRST_USER), ("another account's", SECOND_USER)]:
            with self.subTest(name):
                shutil.rmtree(self.folder.path(LOG_DIR), ignore_errors=True)
                shutil.rmtree(os.path.join(self.temp, "outside"), ignore_errors=True)
                outside = self.outside_folder()
                before = tree_state(outside), os.lstat(outside)
                self.install_link_planting_script(outside, owner)
                run, _ = self.collect_as(FIRST_USER)

                self.assertLinkSaidAndOutsideUntouched(run, outside, before)
                self.assertEqual(os.lstat(self.folder.path(LOG_FOLDER)).st_uid, owner)

    def test_a_collection_of_another_account_under_way_is_said_so(self):
        # The shipped script refuses to take log/ from an account whose
        # program holds it open (its collection under way): this account's
        # host says whose log/ it is, and nothing of the other's changes;
        # also when that collection's own log folder, which this account
        # cannot list, is there.
        for row in ("its files", "its log folder"):
            with self.subTest(row):
                self.collect_beside_another_accounts_collection(row == "its log folder")

    def collect_beside_another_accounts_collection(self, with_log_folder):
        log = self.folder.path(LOG_DIR)
        shutil.rmtree(log, ignore_errors=True)
        os.makedirs(log)
        os.chown(log, SECOND_USER, SECOND_USER)
        theirs = ["theirs.txt"]
        with open(os.path.join(log, "theirs.txt"), "w") as out:
            out.write("the other account's\n")
        os.chown(os.path.join(log, "theirs.txt"), SECOND_USER, SECOND_USER)
        if with_log_folder:
            os.makedirs(self.folder.path(LOG_FOLDER), mode=0o700)
            os.chown(self.folder.path(LOG_FOLDER), SECOND_USER, SECOND_USER)
            theirs.append("Stabilitylog")
        holder = subprocess.Popen(["setpriv", f"--reuid={SECOND_USER}", f"--regid={SECOND_USER}",
                                   "--clear-groups", "sh", "-c", "echo held; exec cat"],
                                  cwd=log, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n")
            run, own_log = self.collect_as(FIRST_USER)
            self.assertReport(run, 0)
            with open(own_log, encoding="utf-8") as text:
                logged = text.read()
            where = log.replace(os.sep + LOG_DIR, "\\" + LOG_DIR)
            self.assertIn(f"the script left no logs for this account: the log directory {where} "
                          f"belongs to uid {SECOND_USER}", logged, run.describe())
            self.assertNotIn("cannot list", logged)
            self.assertIn("Collection done, but no new archive was written: this account's logs "
                          f"could not be left in {log}: it belongs to uid {SECOND_USER}",
                          run.stdout, run.describe())
            self.assertIn(", whose collection holds it or whose entries could not be moved aside",
                          run.stdout)
            self.assertNotIn("left no logs", run.stdout)
            self.assertNotIn("cannot list", run.stdout)
            self.assertEqual(sorted(os.listdir(log)), sorted(theirs))
            self.assertEqual(os.lstat(log).st_uid, SECOND_USER)
            # The same in Chinese.
            run, own_log = self.collect_as(FIRST_USER, "zh-CN")
            self.assertReport(run, 0)
            self.assertIn(f"收集已完成，但未写入新的压缩包：无法将此帐户的日志留在 {log} 中："
                          f"它属于 uid {SECOND_USER}", run.stdout, run.describe())
            self.assertIn("，其收集正占用它，或其中的条目无法移开", run.stdout)
            self.assertNotIn("没有留下日志", run.stdout)
            self.assertNotIn("无法列出", run.stdout)
            self.assertEqual(sorted(os.listdir(log)), sorted(theirs))
        finally:
            holder.stdin.close()
            holder.wait()
            holder.stdout.close()

    def test_a_mount_at_log_or_the_log_folder_is_said_so(self):
        # A mount at log/ or at Stabilitylog (here a folder of root's bound
        # there for the host and its script): the script refuses it, the
        # library enters no other file system, and the summary says which
        # folder was not read and why, not "no logs".
        mounted = os.path.join(self.temp, "mounted")
        os.makedirs(mounted)
        with open(os.path.join(mounted, "root.txt"), "w") as out:
            out.write("root's\n")
        os.chmod(mounted, 0o755)
        os.makedirs(self.folder.path(LOG_FOLDER))
        for path in (self.folder.path(LOG_DIR), self.folder.path(LOG_FOLDER)):
            os.chown(path, FIRST_USER, FIRST_USER)
        rows = [(LOG_DIR, ARCHIVE_FAILED, "Not archived: "), (LOG_FOLDER, 0,
                "Collection done, but no new archive was written: ")]
        for target, code, opening in rows:
            for language in ("en-US", "zh-CN"):
                with self.subTest(target=target, language=language):
                    where = self.folder.path(target)
                    run, _ = self.collect_as(FIRST_USER, language, mounts=[(mounted, where)])
                    self.assertReport(run, code)
                    if language == "en-US":
                        self.assertIn(f"{opening}the logs in {where} are not read: it is a mount "
                                      "point or on another file system", run.stdout,
                                      run.describe())
                        self.assertNotIn("left no logs", run.stdout)
                    else:
                        self.assertIn(f"未读取 {where} 中的日志：它是挂载点或位于其他文件系统上",
                                      run.stdout, run.describe())
                        self.assertNotIn("没有留下日志", run.stdout)
                    self.assertEqual(os.listdir(mounted), ["root.txt"])

    def test_locks_that_another_account_holds_hold_no_collection_up(self):
        os.makedirs(self.folder.path(LOG_DIR))
        holder = subprocess.Popen(
            ["setpriv", f"--reuid={SECOND_USER}", f"--regid={SECOND_USER}", "--clear-groups",
             "flock", "-x", self.folder.root, "flock", "-x", self.folder.path(LOG_DIR),
             "sh", "-c", "echo held; exec sleep 600"], stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(lambda: (os.killpg(holder.pid, signal.SIGKILL), holder.wait(),
                                 holder.stdout.close()))
        self.assertEqual(holder.stdout.readline(), b"held\n")
        self.folder.install_copying_script(self.fixture_tree()[0])
        run = self.answer(b"a")
        self.assertReport(run, 0)
        self.assertIn("Stability logs collected: ", run.stdout)

    def collect_killed_at(self, n, order, gated, script_gate):
        """One round of the test below, in `order`: the first host stopped
        before its n-th delete; False when it had none."""
        self.folder = HostFolder(self.temp)
        os.chmod(os.path.dirname(self.folder.root), 0o755)
        log_dir = self.folder.path(LOG_DIR)
        deletes = DeleteGate(self.temp, f"deletes-{n}-{order}")
        script = ScriptGate(script_gate)
        try:
            first, _ = self.start_as(FIRST_USER, extra=deletes.env(n))
            deleting = deletes.wait(first)
            if deleting is None:
                self.assertReport(first.finish(), 0)
                return False
            where = f"{order}: killed before its delete {n} ({deleting})"
            logs = logs_now(log_dir)
            markers = removal_markers(log_dir)
            self.assertEqual(len(markers), 1, os.listdir(log_dir))
            if order == "killed-during-script":
                second, _ = self.start_as(SECOND_USER, pkexec=gated)
                self.assertTrue(script.wait(second), "the second host started no script")
                self.assertEqual(removal_markers(log_dir), markers, where)
                kill_session(first)
                script.open()
                run = second.finish()
            else:
                # While the first lives, its collection holds log/: the
                # second's script leaves it alone, and its host says why.
                refused, own_log = self.collect_as(SECOND_USER)
                self.assertReport(refused, 0)
                self.assertIn("Collection done, but no new archive was written: ", refused.stdout,
                              f"{where}\n{refused.describe()}")
                self.assertIn("this account's logs could not be left in "
                              f"{log_dir}: it belongs to uid {FIRST_USER}", refused.stdout,
                              f"{where}\n{refused.describe()}")
                self.assertNotIn("left no logs", refused.stdout)
                self.assertNotIn("cannot list", refused.stdout)
                with open(own_log, encoding="utf-8") as text:
                    self.assertIn("the script left no logs for this account: the log directory "
                                  f"{log_dir.replace(os.sep + LOG_DIR, chr(92) + LOG_DIR)} "
                                  f"belongs to uid {FIRST_USER}", text.read(), where)
                self.assertEqual(removal_markers(log_dir), markers, where)
                self.assertEqual(logs_now(log_dir), logs, where)
                kill_session(first)
                run, _ = self.collect_as(SECOND_USER)
        finally:
            deletes.close()
            script.close()
        self.assertReport(run, 0)
        self.assertIn("Stability logs collected: ", run.stdout, f"{where}\n{run.describe()}")
        kept = everything_kept(log_dir)
        lost = sorted(name for name, data in logs.items() if data not in kept)
        self.assertEqual(lost, [], f"{where}\n{run.describe()}")
        self.assertEqual(removal_markers(log_dir), [], where)
        return True

    def test_a_host_killed_at_each_delete_while_another_accounts_host_goes_on(self):
        # Two accounts' collections at once in one host folder, the shipped
        # script's: the first account's host stops before its n-th delete,
        # for every n of its run, and either the second account's host runs
        # meanwhile (its script refused: the first's collection holds log/),
        # the first is killed and the second account collects again; or the
        # second's host looks at log/ and waits for its script, the first is
        # killed there and the second goes on. What the first had in its
        # logs and archive is then on disk or in an archive below log/, and
        # only the first's own death lets its marker go.
        gated = os.path.join(self.temp, "pkexec-gated")
        script_gate = os.path.join(self.temp, "script-gate")
        build_c(FAKE_PKEXEC, gated, f'-DGATE="{script_gate}"')
        os.chmod(gated, 0o4755)
        for order in ("ended-while-alive", "killed-during-script"):
            n = 0
            while self.collect_killed_at(n := n + 1, order, gated, script_gate):
                pass
            # Every delete of a whole run was met: the files, their folders,
            # the log folder and the marker.
            self.assertGreater(n, 5, order)


# A process of the collecting user that, once its trigger has come (the
# script's work folder appearing in log/, or log/ being handed back to the
# user after root took it) and `delay` seconds more have passed, swaps every entry that it can reach
# in log/ (and one level below) for a link to the victim folder, over and
# over, until its standard input is closed. It holds a descriptor open in
# each folder named after the delay.
ATTACKER = r"""
import os, select, sys, time
log, victim, trigger, delay = sys.argv[1:5]
held = [os.open(path, os.O_RDONLY) for path in sys.argv[5:]]
before = set(os.listdir(log)) if os.path.isdir(log) else set()
def ended():
    return bool(select.select([sys.stdin], [], [], 0)[0])
taken = False
def triggered():
    global taken
    try:
        work = any(name.startswith(".collecting.") and name not in before
                   for name in os.listdir(log))
        if trigger == "handover":
            # Seen taken back and handed over; or, where the look missed
            # root's moment, the work folder that comes after it.
            owner = os.lstat(log).st_uid
            taken = taken or owner == 0
            return (taken and owner == os.getuid()) or work
        return work
    except OSError:
        return False
while not triggered():
    if ended():
        print("never triggered", flush=True)
        sys.exit(0)
print("triggered", flush=True)
time.sleep(float(delay))
round = swapped = 0
while not ended():
    round += 1
    for top in [log] + [os.path.join(log, name) for name in sorted(os.listdir(log))]:
        try:
            names = [top] if top != log else []
            if top != log and os.path.isdir(top) and not os.path.islink(top):
                names += [os.path.join(top, name) for name in os.listdir(top)]
        except OSError:
            continue
        for path in names:
            if path.endswith("-away") or os.path.basename(path).startswith("away-"):
                continue
            try:
                os.rename(path, os.path.join(os.path.dirname(path),
                                             f"away-{round}-{os.path.basename(path)}"))
                os.symlink(victim, path)
                swapped += 1
            except OSError:
                pass
print("swapped", swapped, flush=True)
"""


# A Python that other accounts may run (the tests' own may lie in root's
# home).
USER_PYTHON = "/usr/bin/python3"


def file_facts(top):
    """Every entry below and at `top`, never through a link: kind, mode,
    owner, size and times."""
    info = os.lstat(top)
    facts = {".": (stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid,
                   info.st_gid, info.st_size, info.st_mtime_ns, info.st_ctime_ns, info.st_nlink)}
    for folder, dirs, files in os.walk(top):
        for path in [folder] + [os.path.join(folder, name) for name in files]:
            info = os.lstat(path)
            facts[os.path.relpath(path, top)] = (
                stat.S_IFMT(info.st_mode), stat.S_IMODE(info.st_mode), info.st_uid, info.st_gid,
                info.st_size, info.st_mtime_ns, info.st_ctime_ns, info.st_nlink)
    return facts


@needs_root
class ElevatedScriptTest(unittest.TestCase):
    """The shipped script started for a second uid through the setuid
    stand-in for pkexec, while that uid attacks log/: root writes, changes
    owners or modes, and deletes nowhere that the uid could send it; the
    script either collects or says why not."""

    USER = FIRST_USER
    OTHER = SECOND_USER

    def setUp(self):
        if not shutil.which("setpriv") or not shutil.which("cc") or not private_mounts() or \
                not os.access(USER_PYTHON, os.X_OK):
            self.skipTest(f"needs setpriv, cc, {USER_PYTHON} and a private mount namespace")
        self.temp = tempfile.mkdtemp(prefix="ambrel-e2e-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        os.chmod(self.temp, 0o755)
        self.pkexec = os.path.join(self.temp, "pkexec")
        subprocess.run(["cc", "-x", "c", "-o", self.pkexec, "-"], input=FAKE_PKEXEC.encode(),
                       check=True, capture_output=True)
        os.chmod(self.pkexec, 0o4755)
        # Root's: what a link may point at, with a file of root's alone.
        self.victim = os.path.join(self.temp, "victim")
        os.makedirs(os.path.join(self.victim, "sub"))
        for name, mode in (("secret", 0o600), ("dmesg.txt", 0o644), ("sub/kept", 0o644)):
            with open(os.path.join(self.victim, name), "w") as out:
                out.write(f"{name} of root\n")
            os.chmod(os.path.join(self.victim, name), mode)
        os.chmod(self.victim, 0o755)
        self.victim_facts = file_facts(self.victim)
        self.fresh_folder()

    def fresh_folder(self):
        parent = tempfile.mkdtemp(dir=self.temp)
        os.chmod(parent, 0o755)
        self.folder = HostFolder(parent)
        os.chmod(os.path.dirname(self.folder.root), 0o755)
        self.log = self.folder.path(LOG_DIR)

    def as_user(self, uid):
        return {"user": uid, "group": uid, "extra_groups": []}

    def user_folder(self, relative, uid=None):
        path = self.folder.path(relative)
        os.makedirs(path, exist_ok=True)
        os.chown(path, uid or self.USER, uid or self.USER)
        return path

    def run_script(self, mounts=()):
        """The script, started by the user through the stand-in for pkexec,
        in a mount namespace of its own with `mounts` (source, target)."""
        binds = "".join(f'mount --bind {shlex.quote(source)} {shlex.quote(target)} && '
                        for source, target in mounts)
        command = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   f'{binds}exec setpriv --reuid={self.USER} --regid={self.USER} '
                   f'--clear-groups -- "$0" "$1" ".\\log"',
                   self.pkexec, self.folder.path(SCRIPT)]
        return subprocess.run(command, cwd="/", stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=120)

    def assertVictimUntouched(self, context):
        self.assertEqual(file_facts(self.victim), self.victim_facts, context)

    def assertCollectedOrSaidWhy(self, result, context):
        if result.returncode == 0:
            return
        self.assertIn("Collectlogs.cmd: nothing collected: ", result.stderr, context)

    def test_a_user_swapping_log_entries_for_links_sends_no_root_write_anywhere(self):
        # Each row: what the user planted before the run, and the folders the
        # attacker holds a descriptor open in; swept over attack timings.
        rows = [("nothing planted", [], []),
                ("a fake work folder", [".collecting.Planted1"], [".collecting.Planted1"]),
                ("a user-owned Stabilitylog", [LOG_FOLDER], [LOG_FOLDER])]
        timings = [("handover", 0), ("work", 0), ("work", 0.001), ("work", 0.003),
                   ("work", 0.01), ("work", 0.03)]
        for row, planted, held in rows:
            for trigger, delay in timings:
                with self.subTest(row=row, trigger=trigger, delay=delay):
                    self.fresh_folder()
                    self.user_folder(LOG_DIR)
                    for relative in planted:
                        path = self.user_folder(os.path.join(LOG_DIR, relative)
                                                if not relative.startswith(LOG_DIR) else relative)
                        with open(os.path.join(path, "planted.txt"), "w") as out:
                            out.write("the user's\n")
                        os.chown(os.path.join(path, "planted.txt"), self.USER, self.USER)
                    holds = [os.path.join(self.log, relative.replace(LOG_DIR + os.sep, ""))
                             for relative in held]
                    attacker = subprocess.Popen(
                        [USER_PYTHON, "-c", ATTACKER, self.log, self.victim, trigger,
                         str(delay), *holds], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        text=True, **self.as_user(self.USER))
                    try:
                        result = self.run_script()
                    finally:
                        attacker.stdin.close()
                        attacker.wait(timeout=60)
                    said = attacker.stdout.read()
                    attacker.stdout.close()
                    context = f"{result.stderr}\nattacker: {said}"
                    self.assertEqual(attacker.returncode, 0, context)
                    self.assertRegex(said, r"triggered\nswapped [1-9]", context)
                    self.assertVictimUntouched(context)
                    self.assertCollectedOrSaidWhy(result, context)

    def test_a_mount_at_log_or_the_log_folder_is_refused(self):
        for name, target in [("log", LOG_DIR), ("Stabilitylog", LOG_FOLDER)]:
            with self.subTest(name):
                self.fresh_folder()
                self.user_folder(LOG_FOLDER)
                result = self.run_script(mounts=[(self.victim, self.folder.path(target))])
                self.assertNotEqual(result.returncode, 0, result.stderr)
                self.assertIn(f"{self.folder.path(target)} is a mount point", result.stderr)
                self.assertVictimUntouched(result.stderr)

    def test_leftovers_of_the_earlier_script_follow_the_new_rules(self):
        # The earlier script gave log/ and its logs to the user, and left
        # work folders of root's (0700) when it was interrupted: a user-owned
        # log/ and Stabilitylog, a user-owned work folder, a root-owned one.
        # Files hard-linked into them from outside (root's, the user's) keep
        # their owners and modes.
        self.user_folder(LOG_DIR)
        earlier_logs = self.user_folder(LOG_FOLDER)
        with open(os.path.join(earlier_logs, "earlier.txt"), "w") as out:
            out.write("earlier\n")
        users = self.user_folder(os.path.join(LOG_DIR, ".collecting.UserUser"))
        roots = self.folder.path(os.path.join(LOG_DIR, ".collecting.RootRoot"))
        os.makedirs(os.path.join(roots, "sub"))
        os.chmod(roots, 0o700)
        with open(os.path.join(roots, "sub", "dmesg.txt"), "w") as out:
            out.write("half\n")
        outside_root = os.path.join(self.temp, "outside-root")
        outside_user = os.path.join(self.temp, "outside-user")
        for path, owner in ((outside_root, 0), (outside_user, self.USER)):
            with open(path, "w") as out:
                out.write("outside\n")
            os.chown(path, owner, owner)
            os.chmod(path, 0o644)
        os.link(outside_root, os.path.join(roots, "linked"))
        os.link(outside_user, os.path.join(users, "linked"))
        outside = {path: file_facts(path) for path in (outside_root, outside_user)}

        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual({path: file_facts(path) for path in outside}, outside)
        self.assertEqual(os.lstat(self.log).st_uid, self.USER)
        entries = os.listdir(earlier_logs)
        self.assertIn("earlier.txt", entries)
        runs = [name for name in entries if name.startswith("collection-")]
        self.assertEqual(len(runs), 1, entries)
        collected = os.path.join(earlier_logs, runs[0])
        for name in ("interrupted-UserUser", "interrupted-RootRoot"):
            self.assertTrue(os.path.isdir(os.path.join(collected, name)), os.listdir(collected))
        half = os.path.join(collected, "interrupted-RootRoot", "sub", "dmesg.txt")
        self.assertEqual(os.lstat(half).st_uid, self.USER)
        for top, dirs, files in os.walk(collected):
            for name in dirs + files:
                if name != "linked":
                    self.assertEqual(os.lstat(os.path.join(top, name)).st_uid, self.USER, name)

    def test_another_accounts_entries_in_the_way(self):
        # 3(a): the account that collected last owns log/ and a Stabilitylog
        # only it can enter: both are its, moved aside whole to a folder of
        # its own; the logs of this run are in place. 3(b): that account's
        # program holds log/ open, as its collection under way does: refused,
        # naming it, and nothing of it changed.
        for live in (False, True):
            with self.subTest(live=live):
                self.fresh_folder()
                self.user_folder(LOG_DIR, self.OTHER)
                theirs = self.user_folder(LOG_FOLDER, self.OTHER)
                os.chmod(theirs, 0o700)
                with open(os.path.join(theirs, "theirs.txt"), "w") as out:
                    out.write("the other account's\n")
                before = file_facts(self.log)
                holder = None
                if live:
                    holder = subprocess.Popen(
                        ["sh", "-c", "echo held; exec cat"], cwd=self.log,
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                        **self.as_user(self.OTHER))
                    self.assertEqual(holder.stdout.readline(), b"held\n")
                try:
                    result = self.run_script()
                finally:
                    if holder:
                        holder.stdin.close()
                        holder.wait(timeout=60)
                        holder.stdout.close()
                if live:
                    self.assertNotEqual(result.returncode, 0)
                    self.assertIn(f"{self.log} belongs to uid {self.OTHER}, whose program",
                                  result.stderr)
                    self.assertEqual(file_facts(self.log), before)
                    continue
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(os.lstat(self.log).st_uid, self.USER)
                aside = [name for name in os.listdir(self.log)
                         if name.startswith(f"account-{self.OTHER}-")]
                self.assertEqual(len(aside), 1, os.listdir(self.log))
                kept = os.path.join(self.log, aside[0])
                self.assertEqual(os.lstat(kept).st_uid, self.OTHER)
                self.assertEqual(stat.S_IMODE(os.lstat(kept).st_mode), 0o700)
                self.assertEqual(file_facts(os.path.join(kept, "Stabilitylog", "theirs.txt")),
                                 {".": before[os.path.join("Stabilitylog", "theirs.txt")]})
                self.assertEqual(os.lstat(self.folder.path(LOG_FOLDER)).st_uid, self.USER)
                self.assertTrue(os.path.isfile(self.folder.path(
                    os.path.join(LOG_FOLDER, "collection.txt"))))

    def test_a_host_folder_that_others_may_write_runs_nothing(self):
        cases = [("host folder writable by others", "", 0o777, None),
                 ("script of another account", SCRIPT, 0o755, SECOND_USER),
                 ("res/ writable by its group", "res", 0o775, None)]
        for name, relative, mode, owner in cases:
            with self.subTest(name):
                self.fresh_folder()
                path = self.folder.path(relative) if relative else self.folder.root
                os.chmod(path, mode)
                if owner is not None:
                    os.chown(path, owner, -1)
                    if os.path.basename(path) == "Collectlogs.cmd":
                        os.chmod(path, mode)
                if relative == "res":
                    os.chown(path, -1, SECOND_USER)
                result = self.run_script()
                self.assertNotEqual(result.returncode, 0)
                self.assertIn("not by root alone", result.stderr)
                self.assertFalse(os.path.exists(self.log), os.listdir(self.folder.root))


# -- the host's own log file and streams ----------------------------------------

class HostLogTest(HostCase):
    """The host's log file is written only when it is a regular file in a
    real log folder, and a closed standard error stops no collection."""

    def outside_file(self):
        path = os.path.join(self.temp, "outside.txt")
        with open(path, "wb") as out:
            out.write(b"not the host's\n")
        return path

    def decline(self):
        return self.answer(b"c")

    def test_a_link_at_the_log_file_is_not_followed(self):
        outside = self.outside_file()
        os.makedirs(self.folder.path(LOG_DIR), exist_ok=True)
        os.symlink(outside, self.folder.path(HOST_LOG))
        run = self.decline()
        self.assertReport(run, NOT_AGREED)
        with open(outside, "rb") as source:
            self.assertEqual(source.read(), b"not the host's\n")
        self.assertTrue(os.path.islink(self.folder.path(HOST_LOG)))

    def test_a_link_at_the_log_folder_is_not_followed(self):
        outside = os.path.join(self.temp, "outside")
        os.makedirs(outside)
        os.symlink(outside, self.folder.path(LOG_DIR))
        run = self.decline()
        self.assertReport(run, NOT_AGREED)
        self.assertEqual(os.listdir(outside), [])

    def test_a_fifo_at_the_log_file_neither_blocks_nor_is_written(self):
        os.makedirs(self.folder.path(LOG_DIR), exist_ok=True)
        os.mkfifo(self.folder.path(HOST_LOG))
        run = self.decline()  # finish() would fail on a host that hangs
        self.assertReport(run, NOT_AGREED)
        self.assertTrue(stat.S_ISFIFO(os.lstat(self.folder.path(HOST_LOG)).st_mode))

    @needs_root
    def test_a_root_host_logs_only_to_its_own_state_folder_and_follows_no_link(self):
        # Root's host where log/host.log cannot be written (a link there), with
        # a user's XDG_STATE_HOME or HOME (as `sudo -E` passes them) whose
        # folders on the way are links to a folder elsewhere: its own log
        # goes to root's own state folder alone (here a folder mounted on
        # /root for the host only), made 0700, the file 0600; nothing
        # elsewhere changes. A declined call makes no log file at all.
        if not private_mounts():
            self.skipTest("needs a private mount namespace")
        user = os.path.join(self.temp, "user")
        rows = [("XDG_STATE_HOME/ambrel", os.path.join("state", "ambrel"),
                 {"XDG_STATE_HOME": os.path.join(user, "state")}),
                ("HOME/.local/state", os.path.join(".local", "state"), {"HOME": user}),
                ("HOME/.local", ".local", {"HOME": user})]
        for name, link, env in rows:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                self.folder.install_script(RAN_SCRIPT)
                shutil.rmtree(user, ignore_errors=True)
                outside = tempfile.mkdtemp(dir=self.temp)
                os.makedirs(os.path.dirname(os.path.join(user, link)), exist_ok=True)
                os.symlink(outside, os.path.join(user, link))
                os.makedirs(self.folder.path(LOG_DIR))
                os.symlink(self.outside_file(), self.folder.path(HOST_LOG))
                home = tempfile.mkdtemp(dir=self.temp)
                wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                           'mount --bind "$0" /root && exec "$1"', home]
                for key, answer, code in ((b"c", b"c", NOT_AGREED), (b"a", b"a", 0)):
                    session = self.show_dialog(env, wrapper=wrapper)
                    session.send(answer)
                    run = session.finish()
                    self.assertReport(run, code)
                    own = os.path.join(home, ".local", "state", "ambrel")
                    if code == NOT_AGREED:
                        self.assertFalse(os.path.exists(os.path.join(home, ".local")))
                        continue
                    self.assertIn("the log goes to /root/.local/state/ambrel/host.log", run.stderr)
                    self.assertEqual(stat.S_IMODE(os.lstat(own).st_mode), 0o700)
                    info = os.lstat(os.path.join(own, "host.log"))
                    self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
                    with open(os.path.join(own, "host.log"), encoding="utf-8") as log:
                        self.assertIn("opt = .\\log(StartRunExe)", log.read())
                self.assertEqual(os.listdir(outside), [])
                with open(self.outside_file(), "rb") as source:
                    self.assertEqual(source.read(), b"not the host's\n")

    @needs_root
    def test_the_log_file_is_made_once_the_user_agreed_and_only_for_its_user(self):
        self.folder.install_script(RAN_SCRIPT)
        self.assertReport(self.decline(), NOT_AGREED)
        self.assertFalse(os.path.exists(self.folder.path(LOG_DIR)))
        self.assertReport(self.answer(b"a", umask=0), 0)
        self.assertEqual(stat.S_IMODE(os.lstat(self.folder.path(HOST_LOG)).st_mode), 0o600)
        # A log file that an earlier host made readable by others loses that.
        os.chmod(self.folder.path(HOST_LOG), 0o644)
        self.assertReport(self.answer(b"a", umask=0), 0)
        self.assertEqual(stat.S_IMODE(os.lstat(self.folder.path(HOST_LOG)).st_mode), 0o600)

    @needs_root
    def test_the_terminals_modes_come_back_whatever_the_script_did(self):
        self.folder.install_script("stty -echo -icanon raw </dev/tty\n")
        session = self.show_dialog()
        session.send(b"a")
        run = session.finish()
        self.assertReport(run, 0)
        self.assertTerminalRestored(session)

    @needs_root
    def test_a_closed_standard_error_stops_no_collection(self):
        self.folder.install_script("mkdir -p \"$(dirname \"$0\")/../../../log/Stabilitylog\"\n"
                                   "echo log >\"$(dirname \"$0\")/../../../log/Stabilitylog/a.txt\"\n")
        read_end, write_end = os.pipe()
        os.close(read_end)  # the first line written to it raises SIGPIPE
        session = self.show_dialog(stderr=write_end)
        os.close(write_end)
        session.send(b"a")
        run = session.finish()
        self.assertReport(run, 0)
        with open(self.folder.path(HOST_LOG), encoding="utf-8") as log:
            self.assertIn("report: {", log.read())


# -- hostile trees -------------------------------------------------------------

HERE = os.path.dirname(os.path.abspath(__file__))
TREE_STATE = os.path.join(HERE, "tree_state.py")
FOLDER_PREFIX = LOG_FOLDER + os.sep
# The host's own log file, also once a script has moved log/ away: the host
# keeps it open and writes to it under whatever name it has.
MOVED_LOG_DIR = "log.real"
HOST_LOGS = {HOST_LOG, os.path.join(MOVED_LOG_DIR, "host.log")}
APP_LOG = os.path.join(LOG_FOLDER, "app.log")
# A fixed name that the temporary archive once had, and names one could
# guess from it.
GUESSABLE_TEMPORARIES = tuple(os.path.join(LOG_DIR, name) for name in (
    "Stabilitylog.zip.tmp", "Stabilitylog.zip.tmp.1", "Stabilitylog.zip.1.tmp"))
# Temporaries that interrupted runs left, and a file of the same ending that
# is none.
STALE_TEMPORARIES = tuple(os.path.join(LOG_DIR, name) for name in (
    "Stabilitylog.zip.0123456789abcdef.tmp", "Stabilitylog.zip.interrupted.tmp"))
NOT_A_TEMPORARY = os.path.join(LOG_DIR, "notes.tmp")
# What lies outside the host folder; the scripts point links into it.
OUTSIDE_FILES = {
    "target.txt": b"an outside file that no run may change\n",
    os.path.join("tree", "one.txt"): b"outside, reached through a link\n",
    os.path.join("tree", "sub", "two.bin"): bytes(range(256)) * 40,
    os.path.join("Stabilitylog", "stolen.txt"): b"outside, in a folder named like the log folder\n",
    "Stabilitylog.zip": b"an outside archive",
}
# Names that the patterns "a*" and "a?" match, each with its own time some
# minutes ago (even seconds: zip times have two-second steps).
WILDCARD_NAMES = ("a*", "a?", "ab", "aXb", "a0", "a1", "a2", "a3", "a4", "a5")
_EVEN_NOW = int(time.time()) // 2 * 2
WILDCARD_TIMES = {name: _EVEN_NOW - 120 * (index + 1) for index, name in enumerate(WILDCARD_NAMES)}
DEEP_NAME = "0" * 200
DEEP_LEVELS = 30  # 30 levels of 201 bytes: beyond PATH_MAX (4096)


def in_log_folder(path):
    return path == LOG_FOLDER or path.startswith(FOLDER_PREFIX)


def member_name(path):
    """The archive member of `path`, a file of the log folder relative to
    the host folder."""
    return "Stabilitylog\\" + path[len(FOLDER_PREFIX):].replace(os.sep, "\\")


def shown(path):
    """`path` for a message: a path deeper than the longest one, shortened."""
    if len(path) <= 300:
        return path
    return f"{path[:100]}...({len(path)} bytes)...{path[-100:]}"


def sha256(data):
    return hashlib.sha256(data).hexdigest()


def without_host_logs(state):
    return {path: entry for path, entry in state.items() if path not in HOST_LOGS}


@dataclasses.dataclass
class Hostile:
    """A collection script that leaves a hostile tree, and what must hold
    once the host has run it. Paths are relative to the host folder."""
    name: str
    # Shell text; {host}, {log}, {folder} (the log folder), {outside},
    # {records} and {python} are those places, quoted.
    script: str
    code: int = 0
    # Files put in place before the host starts.
    seed: dict = dataclasses.field(default_factory=dict)
    # Nothing archived, and nothing in the host folder removed or changed.
    untouched: bool = False
    # Files of the log folder that the archive must hold with their bytes,
    # and files that must stay on disk with them.
    archived: tuple = ()
    kept: tuple = ()
    folder_removed: bool = False
    # Entries outside the log folder that may go (but not change), or must.
    may_vanish: tuple = ()
    must_vanish: tuple = ()
    # check(test, left, after, members): what else must hold.
    check: object = None


def planting(command):
    """A script that writes a log file and plants, with `command`, an entry
    at each guessable temporary name ("$target")."""
    names = " ".join(os.path.basename(path) for path in GUESSABLE_TEMPORARIES)
    return ("mkdir -p {folder}\n"
            "printf 'a log line\\n' >{folder}/app.log\n"
            f"for name in {names}; do\n"
            "    target={log}/$name\n"
            f"    {command}\n"
            "done\n")


def wildcard_script():
    lines = ["mkdir -p {folder}", "cd {folder}"]
    for name, seconds in WILDCARD_TIMES.items():
        lines.append(f"printf '%s\\n' {shlex.quote('file ' + name)} >{shlex.quote(name)}")
        lines.append(f"touch -d @{seconds} {shlex.quote(name)}")
    return "\n".join(lines) + "\n"


def earlier_archive_kept(where):
    def check(test, left, after, members):
        test.assertEqual(file_bytes(test.folder.root, where), EARLIER_ARCHIVE,
                         f"the earlier archive {where} changed")
    return check


def log_moved_away_kept(test, left, after, members):
    earlier_archive_kept(os.path.join(MOVED_LOG_DIR, "Stabilitylog.zip"))(test, left, after, members)
    with open(test.folder.path(os.path.join(MOVED_LOG_DIR, "host.log")), encoding="utf-8") as log:
        test.assertIn("report:", log.read(), "the host's own log file was lost")


def own_times_kept(test, left, after, members):
    for name, seconds in WILDCARD_TIMES.items():
        member = members.get(member_name(os.path.join(LOG_FOLDER, name)))
        test.assertIsNotNone(member, f"{name} is not in the archive")
        test.assertEqual(member[1], time.localtime(seconds)[:6],
                         f"{name} has the time of another file")


NON_REGULAR_FILES = {"pipe": "fifo", "null-device": "chr", "socket": "sock"}


def non_regular_files_left_out(test, left, after, members):
    for name, kind in NON_REGULAR_FILES.items():
        path = os.path.join(LOG_FOLDER, name)
        test.assertEqual(left.get(path, {}).get("kind"), kind, f"the script made no {kind} {name}")
        test.assertNotIn(member_name(path), members, f"the {kind} {name} was archived")


HOSTILE_CASES = [
    Hostile("log_folder_is_a_link_to_a_folder_outside",
            "ln -s {outside}/tree {folder}\n",
            seed={ARCHIVE: EARLIER_ARCHIVE}, untouched=True,
            check=earlier_archive_kept(ARCHIVE)),
    # Moved, not copied: the host's log file stays open under its new name.
    # What the link hides is not archived, and the code says so.
    Hostile("log_is_a_link_to_a_folder_outside",
            "mv {log} {host}/" + MOVED_LOG_DIR + "\nln -s {outside} {log}\n",
            code=ARCHIVE_FAILED, seed={ARCHIVE: EARLIER_ARCHIVE}, untouched=True,
            check=log_moved_away_kept),
    Hostile("link_to_an_outside_file_at_temporary_names",
            planting('ln -s {outside}/target.txt "$target"'),
            archived=(APP_LOG,), folder_removed=True, may_vanish=GUESSABLE_TEMPORARIES),
    Hostile("fifo_at_temporary_names", planting('mkfifo "$target"'),
            archived=(APP_LOG,), folder_removed=True, may_vanish=GUESSABLE_TEMPORARIES),
    Hostile("device_node_at_temporary_names", planting('mknod "$target" c 1 3'),
            archived=(APP_LOG,), folder_removed=True, may_vanish=GUESSABLE_TEMPORARIES),
    Hostile("stale_temporary_is_removed",
            "mkdir -p {folder}\nprintf 'a log line\\n' >{folder}/app.log\n",
            seed={**{path: b"half an archive" for path in STALE_TEMPORARIES},
                  NOT_A_TEMPORARY: b"not the archive's\n"},
            archived=(APP_LOG,), folder_removed=True, must_vanish=STALE_TEMPORARIES),
    # Beside each name with a backslash, the folders that the backslash as
    # a separator would name.
    Hostile("backslash_names_stay_on_disk",
            r"""mkdir -p {folder}/'a\b'/inner {folder}/a/b {folder}/c
printf 'below a folder with a backslash\n' >{folder}/'a\b'/f.txt
printf 'deeper below it\n' >{folder}/'a\b'/inner/g.txt
printf 'a backslash in its name\n' >{folder}/'c\d.txt'
printf 'the folder a, then b\n' >{folder}/a/b/f.txt
printf 'the folder c\n' >{folder}/c/d.txt
printf 'plain\n' >{folder}/plain.txt
""",
            archived=(os.path.join(LOG_FOLDER, "plain.txt"),),
            kept=tuple(os.path.join(LOG_FOLDER, name) for name in
                       ("a\\b/f.txt", "a\\b/inner/g.txt", "c\\d.txt"))),
    Hostile("tree_deeper_than_the_longest_path",
            "mkdir -p {folder}\nprintf 'near the top\\n' >{folder}/top.txt\n"
            "(\n    cd {folder}\n    i=0\n"
            f"    while [ $i -lt {DEEP_LEVELS} ]; do\n"
            f"        mkdir {DEEP_NAME}\n        cd -P {DEEP_NAME}\n"
            "        i=$((i + 1))\n    done\n"
            "    printf 'below the longest path\\n' >bottom.txt\n)\n",
            archived=(os.path.join(LOG_FOLDER, "top.txt"),),
            kept=(os.path.join(LOG_FOLDER, *[DEEP_NAME] * DEEP_LEVELS, "bottom.txt"),)),
    Hostile("wildcard_names_keep_their_own_times", wildcard_script(),
            archived=tuple(os.path.join(LOG_FOLDER, name) for name in WILDCARD_NAMES),
            check=own_times_kept),
    Hostile("fifo_device_and_socket_are_not_archived",
            "mkdir -p {folder}\nprintf 'a log line\\n' >{folder}/app.log\n"
            "mkfifo {folder}/pipe\nmknod {folder}/null-device c 1 3\n"
            "{python} -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])'"
            " {folder}/socket\n",
            archived=(APP_LOG,), check=non_regular_files_left_out),
    Hostile("only_a_dangling_link_fails_and_keeps_everything",
            "mkdir -p {folder}\nln -s {outside}/missing.log {folder}/dangling.log\n",
            code=ARCHIVE_FAILED, seed={ARCHIVE: EARLIER_ARCHIVE}, untouched=True,
            check=earlier_archive_kept(ARCHIVE)),
]


class HostileTreeTest(HostCase):
    """Collection scripts that leave hostile trees, run by the host as root
    with consent. After each run nothing outside the host folder has
    changed, every regular file that the script left in the log folder is in
    the archive with its bytes or still on disk with them, an archive passes
    three readers, and the report holds the expected result. One test per
    entry of HOSTILE_CASES, and the cases of another shape below."""

    def setUp(self):
        super().setUp()
        self.outside = os.path.join(self.temp, "outside")
        for relative, data in OUTSIDE_FILES.items():
            path = os.path.join(self.outside, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
        self.outside_before = tree_state(self.outside)
        # The scripts' records: outside the host folder, not compared.
        self.records = os.path.join(self.temp, "records")
        os.makedirs(self.records)

    # -- helpers --------------------------------------------------------------

    def install_hostile_script(self, body, **places):
        """A collection script that runs `body` with its errors in records/
        and then records in records/left.json what it left in the host
        folder. `places` name more paths for `body`."""
        places = {"host": self.folder.root, "log": self.folder.path(LOG_DIR),
                  "folder": self.folder.path(LOG_FOLDER), "outside": self.outside,
                  "records": self.records, "python": sys.executable, "tree_state": TREE_STATE,
                  **places}
        text = ("set -eu\nexec 2>>{records}/script.err\n" + body +
                "{python} {tree_state} {host} {records}/left.json\n")
        self.folder.install_script(text.format(**{key: shlex.quote(value)
                                                  for key, value in places.items()}))

    def left_by_script(self, run):
        path = os.path.join(self.records, "left.json")
        if not os.path.exists(path):
            errors = os.path.join(self.records, "script.err")
            text = ""
            if os.path.exists(errors):
                with open(errors, encoding="utf-8", errors="replace") as err:
                    text = err.read()
            self.fail(f"the collection script did not finish:\n{text}\n{run.describe()}")
        with open(path, encoding="utf-8") as state:
            return json.load(state)

    def seed(self, files):
        for relative, data in files.items():
            path = self.folder.path(relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)

    def dialog_shown(self, session, texts):
        """Waits until `texts` have been drawn (True) or the host has ended
        without them (False)."""
        pattern = re.compile(".*".join(re.escape(squeeze(text)) for text in texts), re.S)
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline:
            ended = session.process.poll() is not None
            while session._read(0 if ended else min(0.1, deadline - time.monotonic())):
                pass
            if pattern.search(screen_text(session.output)):
                session.settle()
                return True
            if ended:
                return False
        return False

    def temporaries(self):
        return sorted(name for name in os.listdir(self.folder.path(LOG_DIR)) if name.endswith(".tmp"))

    def assertOutsideUnchanged(self):
        self.assertEqual(tree_state(self.outside), self.outside_before,
                         "something outside the host folder changed")

    def assertReadersAgree(self, archive):
        """unzip -t, Python's zipfile and bsdtar read `archive` alike."""
        self.assertEqual(readers_problems(archive, self.temp), "")

    def assertOnlyTheCollectionChanged(self, left, after, untouched, may_vanish=(),
                                       must_vanish=(), may_add=()):
        """Compares the host folder after the run with what the script left:
        only the log folder and the archive change (or nothing at all when
        `untouched`), and nothing is made but entries of log/ that are no
        temporaries (a lock file)."""
        for path, entry in left.items():
            if path in HOST_LOGS:
                continue
            now = after.get(path)
            if path in must_vanish:
                self.assertIsNone(now, f"{shown(path)} was not removed")
                continue
            if now is None and path in may_vanish:
                continue
            if not untouched and (path == ARCHIVE or (in_log_folder(path) and (
                    now is None or entry["kind"] == "file"))):
                continue  # the archive's and the files' own checks
            self.assertEqual(now, entry, f"{shown(path)} changed")
        for path in sorted(after.keys() - left.keys()):
            if path in HOST_LOGS or path in may_add:
                continue
            self.assertFalse(in_log_folder(path), f"{shown(path)} was made in the log folder")
            self.assertEqual(os.path.dirname(path), LOG_DIR, f"{shown(path)} was made")
            self.assertFalse(path.endswith(".tmp"), f"{shown(path)} was left behind")
            if untouched:
                self.assertNotEqual(path, ARCHIVE, "an archive was written")

    def archive_members(self, left, after, new, growing=None):
        """The new archive's members by name, each as (bytes, date_time);
        {} when no archive is expected. Checks that the archive is a regular
        file that three readers read alike, that no name is there twice, and
        that each member holds the bytes of a file that the script left
        under that name, or, for a file of `growing` ({path: final bytes}),
        a beginning of its final bytes."""
        if not new:
            return {}
        growing = growing or {}
        entry = after.get(ARCHIVE)
        self.assertIsNotNone(entry, "no archive was written")
        self.assertEqual(entry["kind"], "file", "the archive is no regular file")
        self.assertNotEqual(entry, left.get(ARCHIVE), "no new archive was written")
        self.assertReadersAgree(self.folder.path(ARCHIVE))
        members = {}
        with zipfile.ZipFile(self.folder.path(ARCHIVE)) as archive:
            for info in archive.infolist():
                members.setdefault(stored_name(info), []).append(
                    (archive.read(info), info.date_time))
        sources = {}
        for path, state in left.items():
            if state["kind"] == "file" and path.startswith(FOLDER_PREFIX):
                sources.setdefault(member_name(path), set()).add(state["sha256"])
        finals = {member_name(path): data for path, data in growing.items()}
        for name, copies in members.items():
            self.assertEqual(len(copies), 1, f"{shown(name)} is in the archive {len(copies)} times")
            data = copies[0][0]
            if name in finals:
                self.assertTrue(finals[name].startswith(data),
                                f"{shown(name)} holds bytes that its file never began with")
            else:
                self.assertIn(sha256(data), sources.get(name, set()),
                              f"{shown(name)} holds bytes of no file that the script left "
                              "under that name")
        return {name: copies[0] for name, copies in members.items()}

    def assertEveryFileKept(self, left, after, members, growing=None):
        """Every regular file that the script left in the log folder is in
        the archive with its bytes or still on disk with them. A file of
        `growing` ({path: final bytes}) is on disk with its final bytes, or
        its member holds them, followed by what the file holds now if it was
        made again after its removal."""
        growing = growing or {}
        for path, entry in left.items():
            if entry["kind"] != "file" or not path.startswith(FOLDER_PREFIX) or path in growing:
                continue
            member = members.get(member_name(path))
            now = after.get(path)
            archived = member is not None and sha256(member[0]) == entry["sha256"]
            kept = now is not None and now["kind"] == "file" and now["sha256"] == entry["sha256"]
            self.assertTrue(archived or kept,
                            f"{shown(path)} is neither in the archive nor on disk with its bytes")
        for path, final in growing.items():
            member = members.get(member_name(path))
            disk = file_bytes(self.folder.root, path)
            self.assertTrue(disk == final or (member is not None and
                                              member[0] + (disk or b"") == final),
                            f"{shown(path)} lost bytes: {len(final)} written, "
                            f"{None if member is None else len(member[0])} archived, "
                            f"{None if disk is None else len(disk)} on disk")

    def run_hostile(self, case):
        self.seed(case.seed)
        self.install_hostile_script(case.script)
        run = self.answer(b"a")
        left = self.left_by_script(run)
        after = tree_state(self.folder.root)

        self.assertReport(run, case.code)
        self.assertOutsideUnchanged()
        self.assertOnlyTheCollectionChanged(left, after, case.untouched, case.may_vanish,
                                            case.must_vanish)
        members = self.archive_members(left, after, new=bool(case.archived))
        self.assertEveryFileKept(left, after, members)
        for path in case.archived:
            self.assertIn(path, left, f"the script made no {shown(path)}")
            member = members.get(member_name(path))
            self.assertIsNotNone(member, f"{shown(path)} is not in the archive")
            self.assertEqual(sha256(member[0]), left[path]["sha256"],
                             f"{shown(path)} was archived wrong")
        for path in case.kept:
            self.assertIn(path, left, f"the script made no {shown(path)}")
            self.assertEqual(after.get(path), left[path], f"{shown(path)} did not stay on disk")
        if case.folder_removed:
            self.assertEqual([path for path in after if in_log_folder(path)], [],
                             "the log folder was not removed")
        if case.check:
            case.check(self, left, after, members)

    # -- cases of their own shape ---------------------------------------------

    @needs_root
    def test_files_that_grow_while_they_are_archived(self):
        # A few MB that take a while to archive, and a writer in the
        # background that appends to two logs (one archived first, one last)
        # and makes new files and folders for about 3 s after the script
        # ended. What it wrote is copied to records/written/.
        fixture = os.path.join(self.temp, "fixture")
        os.makedirs(fixture)
        for index in range(30):
            with open(os.path.join(fixture, f"data-{index:02}.bin"), "wb") as out:
                out.write(os.urandom(200_000))
        written = os.path.join(self.records, "written")
        done = os.path.join(self.records, "writer-done")
        self.install_hostile_script(r"""mkdir -p {folder} {written}
cp -R {fixture}/. {folder}
(
    # The host's terminal hangs up when the host ends.
    trap '' HUP
    set +e
    i=0
    while [ $i -lt 100 ]; do
        line="line $i of a log that grows"
        for name in 0-growing.log zz-growing.log; do
            if printf '%s\n' "$line" >>{folder}/$name; then
                printf '%s\n' "$line" >>{written}/$name
            fi
        done
        if [ $((i % 10)) -eq 0 ]; then
            head -c 100000 /dev/urandom >{written}/new-$i.bin
            cat {written}/new-$i.bin >{folder}/new-$i.bin || rm -f {written}/new-$i.bin
            if mkdir {folder}/later-$i; then
                mkdir {written}/later-$i
                head -c 20000 /dev/urandom >{written}/later-$i/inside.bin
                cat {written}/later-$i/inside.bin >{folder}/later-$i/inside.bin ||
                    rm -f {written}/later-$i/inside.bin
            fi
        fi
        sleep 0.03
        i=$((i + 1))
    done
    touch {done}
) </dev/null >/dev/null 2>&1 &
""", fixture=fixture, written=written, done=done)
        run = self.answer(b"a")
        deadline = time.monotonic() + 10
        while not os.path.exists(done) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(done), "the writer in the background did not finish")
        left = self.left_by_script(run)
        after = tree_state(self.folder.root)
        by_writer = tree_state(written)
        growing = {os.path.join(LOG_FOLDER, relative): file_bytes(written, relative)
                   for relative, entry in by_writer.items() if entry["kind"] == "file"}

        self.assertReport(run, 0)
        self.assertOutsideUnchanged()
        self.assertOnlyTheCollectionChanged(
            left, after, False,
            may_add={os.path.join(LOG_FOLDER, relative) for relative in by_writer})
        members = self.archive_members(left, after, new=True, growing=growing)
        self.assertEveryFileKept(left, after, members, growing)
        # A log that grew after it was read stays, named with why.
        with open(self.folder.path(HOST_LOG), encoding="utf-8") as log:
            self.assertRegex(log.read(), r"stayed on disk \(it changed after it was read into the "
                                         r"archive\): [^\n]*(0|zz)-growing\.log\(RemoveDir\)")

    @needs_root
    def test_umask_0277_twice_in_a_row(self):
        for number in (1, 2):
            with self.subTest(run=number):
                self.install_hostile_script(
                    "mkdir -p {folder}\nprintf 'run %s\\n' {number} >{folder}/run.txt\n",
                    number=str(number))
                run = self.answer(b"a", umask=0o277)

                self.assertReport(run, 0)
                info = os.lstat(self.folder.path(ARCHIVE))
                self.assertTrue(stat.S_ISREG(info.st_mode), "the archive is no regular file")
                self.assertTrue(info.st_mode & stat.S_IRUSR,
                                f"the archive's owner cannot read it: {oct(info.st_mode)}")
                self.assertArchiveHolds({"Stabilitylog\\run.txt": f"run {number}\n".encode()})
                self.assertReadersAgree(self.folder.path(ARCHIVE))
                self.assertEqual(self.temporaries(), [])
                self.assertOutsideUnchanged()

    @needs_root
    def test_two_hosts_at_once_take_turns(self):
        # Each run of the script writes its start and end, and its process
        # id, outside the log folder.
        source, files = self.fixture_tree()
        spans = os.path.join(self.records, "spans")
        self.install_hostile_script(r"""printf 'start %s %s\n' "$(date +%s.%N)" $$ >>{spans}
mkdir -p {folder}
cp -R {source}/. {folder}
sleep 1
printf 'end %s %s\n' "$(date +%s.%N)" $$ >>{spans}
""", source=source, spans=spans)
        first = self.show_dialog()
        second = self.show_dialog()
        first.send(b"a")
        second.send(b"a")
        runs = [first.finish(), second.finish()]

        for run in runs:
            self.assertReport(run, 0)
        self.assertArchiveHolds({"Stabilitylog\\" + name.replace(os.sep, "\\"): data
                                 for name, data in files.items()})
        self.assertReadersAgree(self.folder.path(ARCHIVE))
        self.assertEqual(self.temporaries(), [])
        self.assertOutsideUnchanged()
        self.assertRunsTookTurns(spans, 2)

    @needs_root
    def test_backslash_in_the_host_folder_path_runs_nothing(self):
        # The host runs from <tmp>/a\b/host; read with the backslash as a
        # separator, that path names <tmp>/a/b/host, a whole other host
        # folder whose script leaves a marker.
        self.folder = HostFolder(self.temp, root=os.path.join(self.temp, "a\\b", "host"))
        planted = HostFolder(self.temp, root=os.path.join(self.temp, "a", "b", "host"))
        for folder, marker in ((self.folder, "own-ran"), (planted, "planted-ran")):
            folder.install_script(f"touch {shlex.quote(os.path.join(self.records, marker))}\n")
            folder.seed_earlier_run()
        before = {folder.root: without_host_logs(tree_state(folder.root))
                  for folder in (self.folder, planted)}

        session = self.started_session()
        texts = notice_texts(self.folder, "en-US")
        shown = self.dialog_shown(session, [texts[HEADING], texts[AGREE]])
        if shown:
            session.send(b"a")
        run = session.finish()

        self.assertIsNotNone(run.report, run.describe())
        code = run.report["errorCode"]
        print(f"\nreported {code} {'after' if shown else 'without'} the dialog", file=sys.stderr)
        if shown:
            self.assertReport(run, NOT_STARTED)
        else:
            self.assertIn(code, (NOT_AGREED, NOT_STARTED), run.describe())
            self.assertReport(run, code)
        self.assertEqual(sorted(os.listdir(self.records)), [], "a collection script ran")
        for folder in (self.folder, planted):
            self.assertEqual(without_host_logs(tree_state(folder.root)), before[folder.root],
                             f"{folder.root} changed")
        self.assertOutsideUnchanged()


def _hostile_test(case):
    @needs_root
    def test(self):
        self.run_hostile(case)
    test.__name__ = "test_" + case.name
    return test


for _case in HOSTILE_CASES:
    setattr(HostileTreeTest, "test_" + _case.name, _hostile_test(_case))


# -- what the host tells a person ----------------------------------------------

# The status line's texts, in English and Chinese.
STATUS_TEXTS = ("Script running:", "Archiving [", "Archiving:", "Removing the log folder:",
                "Making sure the archive is on the disk", "Waiting:",
                "收集脚本运行中：", "正在压缩 [", "正在压缩：", "正在删除日志文件夹：",
                "正在确保压缩包已写入磁盘", "等待中：")
ARCHIVING_PERCENT = re.compile(r"(?:Archiving|正在压缩) \[[#-]+\] (\d+)%")
SCRIPT_FILES = re.compile(r"Script running: (\d+) files?, ")
STAGES_LINE = re.compile(r"^Stages: script [0-9.]+ s, archive [0-9.]+ s, removal [0-9.]+ s; "
                         r"[0-9.]+ s in all$", re.M)
STAGES_LINE_CHINESE = re.compile(r"^各阶段用时：脚本 [0-9.]+ 秒，压缩 [0-9.]+ 秒，删除 [0-9.]+ 秒；"
                                 r"共 [0-9.]+ 秒$", re.M)
# A script that writes a large tree of incompressible files, a part at a
# time, for several seconds.
SLOW_LARGE_TREE = """folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
for part in 1 2 3 4 5 6; do
    mkdir -p "$folder/part$part/deeper"
    for file in 1 2 3 4 5; do
        head -c 2000000 /dev/urandom >"$folder/part$part/deeper/$file.bin"
    done
    printf 'part %s\\n' "$part" >"$folder/part$part/notes.txt"
    sleep 0.6
done
"""


def file_sha256(path):
    with open(path, "rb") as source:
        return hashlib.sha256(source.read()).hexdigest()


def size_text(size):
    """A size as the host writes it."""
    if size < 1024:
        return f"{size} B"
    value, unit = size / 1024, 0
    while value >= 1023.95 and unit < 3:
        value, unit = value / 1024, unit + 1
    return f"{value:.1f} {('KiB', 'MiB', 'GiB', 'TiB')[unit]}"


def status_segments(raw):
    """The status lines drawn on the terminal: the texts between carriage
    returns, without the padding that blanks a longer line before."""
    text = raw.decode("utf-8", errors="replace")
    return [segment.rstrip(" ") for segment in text.split("\r")
            if any(status in segment for status in STATUS_TEXTS)]


def cells(text):
    return sum(2 if "\u1100" <= c <= "\u115f" or "\u2e80" <= c <= "\ua4cf"
               or "\uac00" <= c <= "\ud7a3" or "\uff00" <= c <= "\uff60" else 1 for c in text)


class HostReportingTest(HostCase):
    """What the host shows around the library's call: the status line while
    the collection runs, the summary in the user's language, the stages'
    durations, and the call's log lines when it did not go well."""

    def collect(self, env=None, language="en-US", columns=100, stderr=None):
        """Runs the host with standard error on the terminal (or `stderr`),
        waits for the dialog, checks that nothing of the status line was
        drawn while it was up, then agrees."""
        session = self.show_dialog(env, language, columns=columns,
                                   stderr=TO_TERMINAL if stderr is None else stderr)
        time.sleep(1)  # the dialog stays up a while: still nothing drawn
        session.settle()
        self.assertEqual(status_segments(session.output), [], "drawn while the dialog was up")
        mark = session.mark()
        session.send(b"a")
        run = session.finish()
        return run, session.output[mark:]

    @needs_root
    def test_status_line_follows_a_long_script_and_a_large_archive(self):
        self.folder.install_script(SLOW_LARGE_TREE)
        columns = 70
        run, drawn = self.collect(columns=columns)

        self.assertReport(run, 0)
        lines = status_segments(drawn)
        self.assertTrue(lines, run.describe())
        for line in lines:
            self.assertLess(cells(line), columns, line)
        # The script's files as they came, then the archive's reads as a bar
        # that only grows, then the line blanked before the summary.
        counts = [int(match.group(1)) for line in lines
                  for match in [SCRIPT_FILES.search(line)] if match]
        self.assertGreater(len(set(counts)), 2, lines)
        self.assertEqual(counts, sorted(counts), lines)
        percents = [int(match.group(1)) for line in lines
                    for match in [ARCHIVING_PERCENT.search(line)] if match]
        self.assertTrue(percents, lines)
        self.assertEqual(percents, sorted(percents), lines)
        self.assertLessEqual(percents[-1], 100)
        first_archiving = next(i for i, line in enumerate(lines) if "Archiving [" in line)
        self.assertFalse(any("Script running" in line for line in lines[first_archiving:]), lines)
        text = drawn.decode("utf-8", errors="replace")
        self.assertRegex(text, r"\r +\r$", "the status line was not cleared")
        self.assertRegex(run.stdout, STAGES_LINE)
        with zipfile.ZipFile(self.folder.path(ARCHIVE)) as archive:
            self.assertEqual(len(archive.namelist()), 36)

    @needs_root
    def test_a_silent_script_is_said_to_run_at_once(self):
        # The script writes nothing until the test has seen the status line
        # say that it runs; the host tells how long it has run so far.
        go = os.path.join(self.temp, "go")
        self.folder.install_script(f"""i=0
while [ ! -e {go} ] && [ $i -lt 300 ]; do sleep 0.05; i=$((i + 1)); done
folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
echo one >"$folder/one.txt"
""")
        session = self.show_dialog(stderr=TO_TERMINAL)
        mark = session.mark()
        session.send(b"a")
        first = session.wait_for_status("Script running: 0 files, 0 B in the log folder, ",
                                        since=mark)
        seconds = float(re.search(r", (\d+\.\d) s$", first).group(1))
        self.assertLess(seconds, 1.0, first)
        with open(go, "w", encoding="utf-8"):
            pass
        run = session.finish()
        self.assertReport(run, 0)

    @needs_root
    def test_a_large_sparse_file_moves_the_bar_with_the_bytes_read(self):
        # 10 GiB that take no room: the bar counts the bytes read of them.
        # Once it has moved three times the host is stopped: the whole file
        # takes a minute to deflate.
        self.folder.install_script("""folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
truncate -s 10G "$folder/sparse.bin"
""")
        session = self.show_dialog(stderr=TO_TERMINAL)
        mark = session.mark()
        session.send(b"a")
        session.wait_for_status("] 3%, ", since=mark)
        os.killpg(session.process.pid, signal.SIGKILL)
        session.process.wait()
        archiving = [line for line in status_segments(session.output[mark:])
                     if "Archiving [" in line]
        self.assertTrue(all(" of 10.0 GiB read" in line for line in archiving), archiving)
        percents = [int(ARCHIVING_PERCENT.search(line).group(1)) for line in archiving]
        self.assertEqual(percents, sorted(percents), archiving)
        self.assertGreaterEqual(len(set(percents)), 3, archiving)
        read = [float(re.search(r", ([0-9.]+) MiB of", line).group(1))
                for line in archiving if " MiB of" in line]
        self.assertEqual(read, sorted(read), archiving)
        self.assertGreater(len(set(read)), 2, archiving)

    @needs_root
    def test_nothing_is_drawn_when_standard_error_is_no_terminal(self):
        self.folder.install_script(SLOW_LARGE_TREE.replace("sleep 0.6", "sleep 0.2"))
        run, drawn = self.collect(stderr=subprocess.PIPE)

        self.assertReport(run, 0)
        self.assertEqual(status_segments(drawn), [])
        self.assertNotIn("\r", run.stderr)
        self.assertEqual(run.stderr, "")
        self.assertRegex(run.stdout, STAGES_LINE)

    @needs_root
    def test_summary_gives_the_archive_its_size_and_members_in_both_languages(self):
        source, files = self.fixture_tree()
        for language, locale, stages in [("en-US", "en_US.UTF-8", STAGES_LINE),
                                         ("zh-CN", "zh_CN.UTF-8", STAGES_LINE_CHINESE)]:
            with self.subTest(language):
                self.folder = HostFolder(self.temp)
                self.folder.install_copying_script(source)
                run, drawn = self.collect(env={"LANG": locale}, language=language,
                                          stderr=subprocess.STDOUT)
                self.assertReport(run, 0)
                archive = self.folder.path(ARCHIVE)
                size = size_text(os.path.getsize(archive))
                with zipfile.ZipFile(archive) as opened:
                    members = len(opened.namelist())
                self.assertEqual(members, len(files) + 1)
                digest = file_sha256(archive)
                if language == "en-US":
                    summary = (f"Stability logs collected: {archive} ({size}, {members} files, "
                               f"SHA-256 {digest})")
                else:
                    summary = (f"稳定性日志已收集：{archive}（{size}，{members} 个文件，"
                               f"SHA-256 {digest}）")
                self.assertIn(summary + "\n", run.stdout)
                self.assertRegex(run.stdout, stages)
                # A run that went well shows none of the library's lines; the
                # log file has them.
                self.assertNotIn("ERROR", run.stdout)
                self.assertNotIn("opt = ", run.stdout)
                with open(self.folder.path(HOST_LOG), encoding="utf-8") as log:
                    self.assertIn("opt = ", log.read())

    @needs_root
    def test_a_kept_log_folder_is_said_with_the_files_that_stayed_out(self):
        self.folder.install_script(r"""folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
printf 'archived\n' >"$folder/plain.txt"
printf 'a name the archive cannot hold\n' >"$folder/c\d.txt"
""")
        run, drawn = self.collect(stderr=subprocess.STDOUT)

        self.assertReport(run, 0)
        archive = self.folder.path(ARCHIVE)
        folder = self.folder.path(LOG_FOLDER)
        self.assertIn(f"Stability logs collected: {archive} "
                      f"({size_text(os.path.getsize(archive))}, 1 file, SHA-256 "
                      f"{file_sha256(archive)}), but 1 file stayed out of it (its name cannot "
                      f"be held in the archive: ", run.stdout)
        self.assertIn(f"), so the log folder was kept: {folder}\n", run.stdout)
        self.assertTrue(os.path.isfile(os.path.join(folder, "c\\d.txt")))

    @needs_root
    def test_a_failed_run_shows_its_log_lines_after_the_summary(self):
        os.remove(self.folder.path(SCRIPT))
        for language, locale, summary, heading in [
                ("en-US", "en_US.UTF-8",
                 "Not collected: the collection script could not be started (28673)",
                 f"Log lines of this call (also in {self.folder.path(HOST_LOG)}):"),
                ("zh-CN", "zh_CN.UTF-8", "未收集：无法启动收集脚本（28673）",
                 f"本次调用的日志（也已写入 {self.folder.path(HOST_LOG)}）：")]:
            with self.subTest(language):
                run, drawn = self.collect(env={"LANG": locale}, language=language,
                                          stderr=subprocess.STDOUT)
                self.assertReport(run, NOT_STARTED)
                out = run.stdout
                self.assertIn(summary, out)
                self.assertIn(heading, out)
                self.assertLess(out.index(summary), out.index(heading))
                shown = out[out.index(heading):]
                self.assertRegex(shown, r"ERROR .*opt = \.\\log\(StartRunExe\)")
                # Only this call's lines: the earlier call's are in the file.
                self.assertEqual(shown.count("opt = "), 1, shown)
                self.assertEqual(status_segments(drawn), [])

    def test_a_notice_that_cannot_be_shown_is_not_called_a_refusal(self):
        def spoil_layout():
            os.remove(self.folder.path(os.path.join("res", "layout", "remotelog.xml")))
            return (os.path.join("res", "layout", "remotelog.xml"),
                    "it is missing or cannot be read")

        def spoil_language(language):
            def spoil():
                relative = os.path.join("res", "values", language + ".xml")
                with open(self.folder.path(relative), "w", encoding="utf-8") as out:
                    out.write("<Language name='broken'><Text id='window.title'>")
                return relative, "it is not a valid language file"
            return spoil

        def drop_text(language, text_id):
            def spoil():
                relative = os.path.join("res", "values", language + ".xml")
                with open(self.folder.path(relative), encoding="utf-8") as source:
                    kept = [line for line in source if f'id="{text_id}"' not in line]
                with open(self.folder.path(relative), "w", encoding="utf-8") as out:
                    out.writelines(kept)
                layout = self.folder.path(os.path.join("res", "layout", "remotelog.xml"))
                return relative, f'it has no text "{text_id}", which the layout {layout} names'
            return spoil

        def spoil_bytes(language):
            def spoil():
                relative = os.path.join("res", "values", language + ".xml")
                with open(self.folder.path(relative), "rb") as source:
                    lines = source.read().split(b"\n")
                lines[3] = lines[3].replace(b">", b">Agr\xe9", 1)  # Latin-1, not UTF-8
                with open(self.folder.path(relative), "wb") as out:
                    out.write(b"\n".join(lines))
                return relative, ("it is not UTF-8 text: line 4: the character that 0xE9 "
                                  "begins is cut short")
            return spoil

        for name, spoil, locale, summary in [
                ("missing layout", spoil_layout, "en_US.UTF-8",
                 "Not collected: the notice could not be shown (28672)"),
                ("a text id missing", drop_text("en-US", "window.title"), "en_US.UTF-8",
                 "Not collected: the notice could not be shown (28672)"),
                ("bad UTF-8", spoil_bytes("zh-CN"), "zh_CN.UTF-8",
                 "未收集：无法显示告知内容（28672）"),
                ("broken English file", spoil_language("en-US"), "en_US.UTF-8",
                 "Not collected: the notice could not be shown (28672)"),
                ("broken Chinese file", spoil_language("zh-CN"), "zh_CN.UTF-8",
                 "未收集：无法显示告知内容（28672）")]:
            with self.subTest(name):
                self.folder = HostFolder(self.temp)
                self.folder.install_script(RAN_SCRIPT)
                relative, reason = spoil()
                before = self.folder.snapshot()
                session = self.started_session({"LANG": locale}, stderr=subprocess.STDOUT)
                run = session.finish()

                self.assertReport(run, NOT_AGREED)
                self.assertIn(summary, run.stdout)
                self.assertNotIn("did not agree", run.stdout)
                self.assertNotIn("没有同意", run.stdout)
                line = (f"the notice could not be shown: {self.folder.path(relative)}: "
                        f"{reason}(ShowNoticeDialog)")
                self.assertIn(line, run.stdout)
                self.assertLess(run.stdout.index(summary), run.stdout.index(line))
                # Nobody agreed: the lines went to standard error alone, and
                # neither log/ nor a log file was made.
                self.assertFalse(os.path.exists(self.folder.path(LOG_DIR)))
                self.assertEqual(self.folder.snapshot(), before)


# -- the host as systems and people treat it ------------------------------------

# Signals whose default action ends the process, sent from outside.
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGINT, signal.SIGQUIT, signal.SIGUSR1, signal.SIGUSR2,
                  signal.SIGALRM, signal.SIGVTALRM, signal.SIGPROF, signal.SIGXCPU,
                  signal.SIGRTMIN + 2]
ENTER_SCREEN = b"\x1b[?1049h"
LEAVE_SCREEN = b"\x1b[?2004l\x1b[?25h\x1b[?1049l"
PASTE_ON, PASTE_OFF = b"\x1b[?2004h", b"\x1b[?2004l"
# The host's log lines: each begins with its time.
LOG_LINE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} ")
STAGES_REPORTED = re.compile(r"stages reported: (.*)$", re.M)
ANY_STAGES_LINE = re.compile(r"^Stages: .*$", re.M)


def tenths(milliseconds):
    """A duration as the host writes it (below a minute): tenths, rounded
    down."""
    return f"{milliseconds // 1000}.{milliseconds // 100 % 10} s"


def stages_line_from(trace):
    """The "Stages:" line that a trace of the stages reported gives: each
    stage until the next, a wait for the lock from a tenth of a second on."""
    points = [(name, int(ms)) for name, ms in
              (item.rsplit(" ", 2)[:2] for item in trace.split(", ")) if name != "sync"]
    parts = []
    for (name, at), (_, until) in zip(points, points[1:]):
        if name == "end" or (name == "lock" and until - at < 100):
            continue
        parts.append(f"{name} {tenths(until - at)}")
    total = points[-1][1] - points[0][1]
    total_text = tenths(total) if total >= 100 else f"0.{total // 10:02} s"
    return f"Stages: {', '.join(parts)}; {total_text} in all"


class HostUnderStressTest(HostCase):
    """Signals, limits, pasted text, closed streams, a planted lock, and the
    summaries and stages the host reports of them."""

    def host_log(self):
        with open(self.folder.path(HOST_LOG), encoding="utf-8") as log:
            return log.read()

    def install_first_and_next_script(self, next_also=""):
        """A script for two hosts in turn, told apart by a flag in a folder
        of flags, which it returns: the first writes first.txt and waits for
        the flag `full`; the next writes next.txt, then runs `next_also`
        (shell lines in which "{flags}" is the folder)."""
        flags = os.path.join(self.temp, "flags")
        os.makedirs(flags)
        self.folder.install_script(f"""folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
if mkdir '{flags}/first' 2>/dev/null; then
  echo first >"$folder/first.txt"
  while [ ! -e '{flags}/full' ]; do sleep 0.05; done
else
  echo next >"$folder/next.txt"{next_also.format(flags=flags)}
fi
""")
        return flags

    def first_held_at_its_summary(self, flags):
        """Two hosts with their dialogs up; the first agrees, and once its
        script has made the flag `first` in `flags` and its status line has
        been drawn, its terminal's output is suspended (as by XOFF): the
        host blocks at the status line's last redraw, after its call and
        before its summary, until release_first() resumes it. Then the
        second agrees and the flag `full` lets the first script end.
        Returns both sessions."""
        first = self.show_dialog(stderr=TO_TERMINAL)
        second = self.show_dialog()
        mark = first.mark()
        first.send(b"a")
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(os.path.join(flags, "first")):
            self.assertLess(time.monotonic(), deadline, "the first script did not start")
            first._read(0.05)
        # Until its status line has been drawn during the script: there is a
        # line to clear at the end.
        first.wait_for_status("Script running: ", since=mark)
        # No write to the terminal goes through while its output is
        # suspended, however much room its buffers have.
        termios.tcflow(first.slave, termios.TCOOFF)
        second.send(b"a")
        open(os.path.join(flags, "full"), "w").close()
        return first, second

    @staticmethod
    def release_first(first):
        """Resumes the output of the host that first_held_at_its_summary
        held."""
        termios.tcflow(first.slave, termios.TCOON)

    def assertNotAnswered(self, session, keys):
        """`keys` leave the dialog open."""
        mark = session.mark()
        session.send(keys)
        session.settle()
        self.assertIsNone(session.process.poll(),
                          f"{keys!r} answered the dialog:\n{screen_text(session.output[mark:])}")

    def test_a_signal_from_outside_gives_the_terminal_back(self):
        for number in ENDING_SIGNALS:
            with self.subTest(signal=number):
                self.folder = HostFolder(self.temp)
                self.folder.install_script(RAN_SCRIPT)
                before = self.folder.snapshot()
                session = self.show_dialog()
                os.kill(session.process.pid, number)
                run = session.finish()

                self.assertEqual(run.status, -number, run.describe())
                self.assertTerminalRestored(session)
                self.assertGreater(session.output.rfind(LEAVE_SCREEN),
                                   session.output.rfind(ENTER_SCREEN), "the screen was not left")
                self.assertEqual(self.folder.snapshot(), before)

    @needs_root
    def test_a_file_size_limit_fails_the_archive_and_keeps_the_logs(self):
        # Each log is below the limit, the archive of them all is not.
        self.folder.install_script('folder="$(dirname "$0")/../../../log/Stabilitylog"\n'
                                   'mkdir -p "$folder"\n'
                                   'for i in 1 2 3 4 5; do head -c 100000 /dev/urandom '
                                   '>"$folder/part$i.bin"; done\n')
        session = self.show_dialog(limits=[(resource.RLIMIT_FSIZE, 300_000)])
        session.send(b"a")
        run = session.finish()

        self.assertReport(run, ARCHIVE_FAILED)
        # The summary says why, as the library's log line does.
        self.assertIn("the archive could not be written: file too large (EFBIG) writing ",
                      run.stdout)
        self.assertIn("the archive cannot be written: file too large (EFBIG) writing ",
                      self.host_log())
        self.assertEqual(len(os.listdir(self.folder.path(LOG_FOLDER))), 5)
        self.assertFalse(os.path.exists(self.folder.path(ARCHIVE)))
        self.assertEqual([name for name in os.listdir(self.folder.path(LOG_DIR))
                          if name.endswith(".tmp")], [])
        self.assertIn("report: {", self.host_log())

    def test_pasted_and_typed_ahead_text_gives_no_consent(self):
        self.folder.install_script(RAN_SCRIPT)
        ran = self.folder.path(os.path.join(os.path.dirname(SCRIPT), "ran"))
        # Typed before the notice is drawn: dropped. Typed before the host
        # starts, as a key sent once it runs may come after the notice on a
        # busy machine, where it is an answer.
        session = self.show_dialog(typed_ahead=b"a")
        self.assertIsNone(session.process.poll(), "a key typed before the notice answered it")
        for pasted in [b"\x1b[200~please read this later\x1b[201~",
                       b"\x1b[200~a\x1b[201~",
                       b"please read this later",
                       b"\x1b[Da\r"]:
            self.assertNotAnswered(session, pasted)
        session.send(b"c")
        run = session.finish()
        self.assertReport(run, NOT_AGREED)
        self.assertFalse(os.path.exists(ran), "the collection script ran")
        # Pastes are marked while the dialog is up, and no longer after.
        self.assertLess(session.output.find(PASTE_ON), session.output.rfind(PASTE_OFF))
        self.assertTerminalRestored(session)

    def test_a_pasted_line_gives_no_consent_on_a_dumb_terminal(self):
        self.folder.install_script(RAN_SCRIPT)
        session = self.show_dialog(env={"TERM": "dumb"})
        self.assertNotAnswered(session, b"please read this later\r\n")
        session.send(b"c\r\n")  # a line of one key is that key
        run = session.finish()
        self.assertReport(run, NOT_AGREED)
        self.assertFalse(os.path.exists(self.folder.path(
            os.path.join(os.path.dirname(SCRIPT), "ran"))))

    @needs_root
    def test_closed_standard_streams_keep_the_log_file_whole(self):
        self.folder.install_script(RAN_SCRIPT)
        session = self.show_dialog(closed_streams=True)
        session.send(b"a")
        run = session.finish()
        self.assertIsNone(run.report)  # its standard output went nowhere
        self.assertEqual(run.status, 0, run.describe())
        log = self.host_log()
        self.assertIn("report: {", log)
        for line in log.splitlines():
            self.assertRegex(line, LOG_LINE, "something else was written into the log file")

    def test_a_log_directory_that_is_a_link_collects_nothing(self):
        outside = os.path.join(self.temp, "outside")
        os.makedirs(outside)
        os.symlink(outside, self.folder.path(LOG_DIR))
        self.folder.install_script(RAN_SCRIPT)
        run = self.answer(b"a")

        self.assertReport(run, NOT_LOCKED)
        self.assertIn(f"Not collected: the log directory {self.folder.path(LOG_DIR)} "
                      f"is a link or no directory ({NOT_LOCKED})", run.stdout)
        self.assertIn("nothing collected: the log directory is a link or no directory", run.stderr)
        self.assertFalse(os.path.exists(self.folder.path(
            os.path.join(os.path.dirname(SCRIPT), "ran"))), "the collection script ran")
        self.assertEqual(os.listdir(outside), [])

    @needs_root
    def test_ten_hosts_at_once_beside_a_planted_lock_name_all_report_truly(self):
        source, files = self.fixture_tree()
        expected = {"Stabilitylog\\" + name.replace(os.sep, "\\"): data
                    for name, data in files.items()}
        for plant in ("fifo", "directory"):
            with self.subTest(plant):
                self.folder = HostFolder(self.temp)
                spans = os.path.join(self.temp, f"spans-{plant}")
                self.folder.install_script(f"""printf 'start %s %s\\n' "$(date +%s.%N)" $$ >>{spans}
folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
cp -R '{source}/.' "$folder"
sleep 0.2
printf 'end %s %s\\n' "$(date +%s.%N)" $$ >>{spans}
""")
                os.makedirs(self.folder.path(LOG_DIR))
                planted = self.folder.path(os.path.join(LOG_DIR, "Stabilitylog.lock"))
                os.mkfifo(planted) if plant == "fifo" else os.makedirs(planted)
                sessions = [self.show_dialog() for _ in range(10)]
                for session in sessions:
                    session.send(b"a")
                runs = [session.finish() for session in sessions]

                for run in runs:
                    self.assertReport(run, 0)
                    self.assertIn("Stability logs collected: ", run.stdout)
                    self.assertNotIn("stayed out", run.stdout)
                    self.assertNotIn("log folder was kept", run.stdout)
                # Each host names only the archive that its own call kept:
                # at most one each, and every kept archive in the folder
                # named (one named may have gone since, where a later run
                # found each of its members in another archive).
                said = [line[len(KEPT_LINE):] for run in runs
                        for line in run.stdout.splitlines() if line.startswith(KEPT_LINE)]
                for run in runs:
                    self.assertLessEqual(run.stdout.count(KEPT_LINE), 1, run.stdout)
                kept = sorted(os.path.join(self.folder.path(LOG_DIR), name)
                              for name in os.listdir(self.folder.path(LOG_DIR))
                              if KEPT_ARCHIVE.match(name))
                self.assertLessEqual(set(kept), set(said))
                self.assertArchiveHolds(expected)
                self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))
                self.assertEqual([name for name in os.listdir(self.folder.path(LOG_DIR))
                                  if name.endswith(".tmp")], [])
                self.assertRunsTookTurns(spans, 10)

    @needs_root
    def test_a_full_disk_fails_the_archive_for_its_true_reason(self):
        # The host folder on a small file system of its own, which the
        # script's logs fill so far that their archive does not fit.
        small = os.path.join(self.temp, "small")
        os.makedirs(small)
        size = sum(os.lstat(os.path.join(top, name)).st_size
                   for top, _, names in os.walk(host_folder_installed()) for name in names)
        subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size + (4 << 20)}", "tmpfs", small],
                       check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", small], check=False)
        self.folder = HostFolder(self.temp, root=os.path.join(small, "host"))
        free = os.statvfs(small).f_bavail * os.statvfs(small).f_frsize
        self.folder.install_script(
            'folder="$(dirname "$0")/../../../log/Stabilitylog"\nmkdir -p "$folder"\n'
            f'head -c {free * 2 // 3} /dev/urandom >"$folder/large.bin"\n')
        run = self.answer(b"a")

        self.assertReport(run, ARCHIVE_FAILED)
        self.assertIn("Not archived: the archive could not be written: disk full (ENOSPC) "
                      "writing ", run.stdout)
        log = self.host_log()
        self.assertIn("the archive cannot be written: disk full (ENOSPC) writing ", log)
        self.assertNotIn("could not be read whole", log)
        self.assertTrue(os.path.isfile(self.folder.path(os.path.join(LOG_FOLDER, "large.bin"))))
        self.assertFalse(os.path.exists(self.folder.path(ARCHIVE)))

    @needs_root
    def test_a_host_reports_its_own_call_while_the_next_one_collects(self):
        # The first host is held between the end of its call, which frees
        # the lock, and its summary: its terminal's output is suspended, so
        # its status line cannot be cleared. Meanwhile the next host's script writes
        # into the log folder; none of that is the first call's.
        flags = self.install_first_and_next_script(f"""
  touch '{{flags}}/next-wrote'
  while [ ! -e '{{flags}}/next-go' ]; do sleep 0.05; done""")

        first, second = self.first_held_at_its_summary(flags)
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(os.path.join(flags, "next-wrote")):
            self.assertLess(time.monotonic(), deadline, "the next script did not start")
            time.sleep(0.05)
        self.release_first(first)
        run = first.finish()
        open(os.path.join(flags, "next-go"), "w").close()
        runs = [run, second.finish()]

        for run in runs:
            self.assertReport(run, 0)
            self.assertRegex(run.stdout, r"Stability logs collected: [^\n]*, 1 file[,)]")
            self.assertNotIn("log folder was kept", run.stdout)
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)))

    @needs_root
    def test_an_archive_replaced_before_it_is_read_back_is_said_to_have_no_digest(self):
        # The first host is held before its summary while the next host
        # collects whole: the archive that the first committed has been
        # replaced by the time the first reads it back for its digest.
        flags = self.install_first_and_next_script()
        first, second = self.first_held_at_its_summary(flags)
        next_run = second.finish()
        self.release_first(first)
        run = first.finish()

        self.assertReport(next_run, 0)
        self.assertReport(run, 0)
        archive = self.folder.path(ARCHIVE)
        self.assertIn(f"SHA-256 {file_sha256(archive)})", next_run.stdout)
        self.assertRegex(run.stdout, r"Stability logs collected: [^\n]*, 1 file; SHA-256 not "
                         r"taken: another file took its place before it was read back\)\n")
        self.assertIn(f"no SHA-256 of {archive} for the summary: another file took its place "
                      "before it was read back", self.host_log())

    @needs_root
    def test_the_stages_line_is_the_reported_stages_and_a_wait_says_so(self):
        # The first host's script takes a while; the second host waits for
        # the lock meanwhile, says so, and counts the wait as such.
        self.folder.install_script('folder="$(dirname "$0")/../../../log/Stabilitylog"\n'
                                   'mkdir -p "$folder"\necho one >"$folder/one.txt"\nsleep 2\n')
        first = self.show_dialog()
        second = self.show_dialog(stderr=TO_TERMINAL)
        first.send(b"a")
        # The first's script has begun, under the lock, before the second
        # agrees.
        deadline = time.monotonic() + WAIT_SECONDS
        while not os.path.exists(self.folder.path(os.path.join(LOG_FOLDER, "one.txt"))):
            self.assertLess(time.monotonic(), deadline, "the first host's script did not start")
            time.sleep(0.05)
        mark = second.mark()
        second.send(b"a")
        runs = [first.finish(), second.finish()]

        for run in runs:
            self.assertReport(run, 0)
        waited = second.output[mark:].decode("utf-8", errors="replace")
        self.assertIn("Waiting: another collection of this user in this folder is running", waited)
        traces = STAGES_REPORTED.findall(self.host_log())
        self.assertEqual(len(traces), 2, self.host_log())
        expected = {stages_line_from(trace) for trace in traces}
        shown = [ANY_STAGES_LINE.search(run.stdout).group(0) for run in runs]
        self.assertEqual(set(shown), expected)
        self.assertNotRegex(shown[0], r"lock ")
        self.assertRegex(shown[1], r"^Stages: lock [1-9]\.\d s, script ")

    @needs_root
    def test_summaries_count_what_stayed_through_errors(self):
        deep = "cd \"$folder\"; i=0; while [ $i -lt 30 ]; do mkdir {0}; cd -P {0}; " \
               "i=$((i + 1)); done; for f in 1 2 3 4 5; do echo deep >$f.txt; done".format("0" * 200)
        # Each with what its summary and the host's log say of why.
        cases = [
            ("a read-only file, archived, stays", "echo kept >\"$folder/ro.txt\"; "
             "chmod 0444 \"$folder/ro.txt\"", (),
             "1 file in it could not be removed (it is read-only: {folder}/ro.txt)",
             "stayed on disk (it is read-only): "),
            ("five files below the longest path", deep, (),
             "5 files stayed out of it (its path is longer than the system's file services "
             "take: {folder}/000",
             "stayed out of the archive (its path is longer than the system's file services "
             "take): "),
            ("a hard-linked pair: the second changed as the first went",
             "echo pair >\"$folder/a.txt\"; ln \"$folder/a.txt\" \"$folder/b.txt\"", (),
             "1 file in it could not be removed (it changed after it was read into the "
             "archive: {folder}/",
             "stayed on disk (it changed after it was read into the archive): "),
            ("few descriptors", "mkdir -p \"$folder/a/b/c/d/e/f/g/h\"; for d in a a/b a/b/c "
             "a/b/c/d a/b/c/d/e a/b/c/d/e/f a/b/c/d/e/f/g a/b/c/d/e/f/g/h; do "
             "echo x >\"$folder/$d/x.txt\"; done", [(resource.RLIMIT_NOFILE, 12)], None,
             "a folder that cannot be listed, or a mount point"),
        ]
        for name, body, limits, said, logged in cases:
            with self.subTest(name):
                if limits and SANITIZED:
                    # The sanitizer's own checks open a pipe to test memory:
                    # at the descriptor limit they fail and report a fault
                    # that the program does not have.
                    self.skipTest("the sanitizer needs descriptors of its own")
                self.folder = HostFolder(self.temp)
                self.folder.install_script('folder="$(dirname "$0")/../../../log/Stabilitylog"\n'
                                           'mkdir -p "$folder"\necho top >"$folder/top.txt"\n'
                                           + body + "\n")
                session = self.show_dialog(limits=limits)
                session.send(b"a")
                run = session.finish()
                self.assertReport(run, 0)
                # What is true on disk, counted here.
                with zipfile.ZipFile(self.folder.path(ARCHIVE)) as archive:
                    members = {stored_name(info): info.file_size for info in archive.infolist()}
                left_out = archived_kept = 0
                # By descriptors: past the longest path too.
                for top, _, names, top_fd in os.fwalk(self.folder.path(LOG_FOLDER)):
                    for file_name in names:
                        member = "Stabilitylog\\" + os.path.relpath(
                            os.path.join(top, file_name),
                            self.folder.path(LOG_FOLDER)).replace(os.sep, "\\")
                        size = os.stat(file_name, dir_fd=top_fd, follow_symlinks=False).st_size
                        if members.get(member) == size:
                            archived_kept += 1
                        else:
                            left_out += 1
                # Each count true, or "at least" where the removal could not
                # list a folder; a reason may follow each.
                self.assertGreater(left_out + archived_kept, 0, run.describe())
                said_out = re.search(r", but (at least )?(\d+) files? stayed out of it", run.stdout)
                said_kept = re.search(r"(?:, but| and) (at least )?(\d+) files? in it could not "
                                      r"be removed", run.stdout)
                for match, true_count in ((said_out, left_out), (said_kept, archived_kept)):
                    if true_count == 0 and not (match and match.group(1)):
                        self.assertIsNone(match, run.stdout)
                        continue
                    self.assertIsNotNone(match, run.stdout)
                    if match.group(1):
                        self.assertLessEqual(int(match.group(2)), true_count, run.stdout)
                    else:
                        self.assertEqual(int(match.group(2)), true_count, run.stdout)
                self.assertIn(", so the log folder was kept", run.stdout)
                if said:
                    self.assertIn(said.format(folder=self.folder.path(LOG_FOLDER)), run.stdout)
                self.assertIn(logged, self.host_log())


# -- nothing lost ----------------------------------------------------------------

RUN_MARKER = re.compile(r"^Stabilitylog\.removing-[0-9a-f]{16}$")
KEPT_ARCHIVE = re.compile(r"^Stabilitylog-\d{8}T\d{6}Z(-\d+)?\.zip$")
KEPT_LINE = "The earlier archive may hold the only copy of some logs; it was not replaced but kept as "


def archived_members(log_dir):
    """Every member of the archive in `log_dir` and of those kept beside it:
    member name -> the set of its bytes in them."""
    members = {}
    for name in os.listdir(log_dir):
        if name == "Stabilitylog.zip" or KEPT_ARCHIVE.match(name):
            with zipfile.ZipFile(os.path.join(log_dir, name)) as archive:
                if archive.testzip() is not None:
                    continue
                for info in archive.infolist():
                    members.setdefault(info.filename, set()).add(archive.read(info))
    return members


def removal_markers(log_dir):
    """The runs' removal markers in `log_dir`."""
    return [name for name in os.listdir(log_dir) if RUN_MARKER.match(name)]


def count_files(top):
    return sum(len(names) for _, _, names in os.walk(top))


class NothingLostTest(HostCase):
    """A removal that was killed part way, and two hosts at once: every log
    that a collection script left is afterwards on disk or in an archive of
    the log folder, with its bytes."""

    def make_tree(self, tag, count):
        """A tree of `count` small files, each with bytes of its own."""
        root = os.path.join(self.temp, tag)
        files = {}
        for i in range(count):
            relative = os.path.join(f"d{i % 64}", f"{tag}-{i}.log")
            data = f"{tag} log {i}\n".encode() * (1 + i % 5)
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(data)
            files[relative] = data
        return root, files

    def assertNothingLost(self, files):
        members = archived_members(self.folder.path(LOG_DIR))
        lost = []
        for relative, data in files.items():
            path = os.path.join(self.folder.path(LOG_FOLDER), relative)
            if os.path.isfile(path):
                with open(path, "rb") as file:
                    if file.read() == data:
                        continue
            if data not in members.get("Stabilitylog\\" + relative.replace(os.sep, "\\"), ()):
                lost.append(relative)
        self.assertEqual(lost[:5], [], f"{len(lost)} of {len(files)} files lost")

    @needs_root
    def test_a_removal_killed_part_way_then_the_next_run_loses_nothing(self):
        source, first = self.make_tree("first", 30000)
        self.folder.install_copying_script(source)
        session = self.show_dialog()
        session.send(b"a")
        folder = self.folder.path(LOG_FOLDER)
        deadline = time.monotonic() + 150
        killed_with = None
        while time.monotonic() < deadline and session.process.poll() is None:
            session._read(0.01)
            if os.path.exists(self.folder.path(ARCHIVE)) and os.path.isdir(folder):
                left = count_files(folder)
                if left < len(first):
                    os.killpg(session.process.pid, signal.SIGKILL)
                    killed_with = left
                    break
        session.process.wait(timeout=WAIT_SECONDS)
        session.close()
        self.assertIsNotNone(killed_with, "the host was not seen removing the logs")
        self.assertEqual(len(removal_markers(self.folder.path(LOG_DIR))), 1)

        second_source, second = self.make_tree("second", 20)
        self.folder.install_copying_script(second_source)
        run = self.answer(b"a")
        self.assertReport(run, 0)
        self.assertIn(KEPT_LINE, run.stdout, run.describe())
        self.assertNothingLost({**first, **second})
        self.assertEqual(removal_markers(self.folder.path(LOG_DIR)), [])
        self.assertFalse(os.path.exists(folder), "the second run left its logs")

    @needs_root
    def test_two_hosts_at_once_lose_nothing(self):
        trees = [self.make_tree(tag, 40) for tag in ("one", "two")]
        counter = os.path.join(self.temp, "runs")
        # Each run of the script copies the next tree; the runs take turns.
        self.folder.install_script(f"""folder="$(dirname "$0")/../../../log/Stabilitylog"
n=$(cat '{counter}' 2>/dev/null || echo 0)
echo $((n + 1)) >'{counter}'
mkdir -p "$folder"
[ "$n" = 0 ] && cp -R '{trees[0][0]}/.' "$folder" || cp -R '{trees[1][0]}/.' "$folder"
sleep 1
""")
        first = self.show_dialog()
        second = self.show_dialog()
        first.send(b"a")
        second.send(b"a")
        runs = [first.finish(), second.finish()]
        for run in runs:
            self.assertReport(run, 0)
        self.assertNothingLost({**trees[0][1], **trees[1][1]})
        self.assertEqual(sum(KEPT_LINE in run.stdout for run in runs), 1,
                         "\n".join(run.describe() for run in runs))
        kept = [name for name in os.listdir(self.folder.path(LOG_DIR)) if KEPT_ARCHIVE.match(name)]
        self.assertEqual(len(kept), 1, kept)


    def start_without_lock(self, env=None):
        """Starts a host of root's whose lock of this account's collections
        cannot be had (a file where its folder goes, /run/ambrel, in a mount
        namespace of the host's own), and agrees. Skips the test where no
        such namespace can be made (in a chroot)."""
        if not private_mounts():
            self.skipTest("needs a mount namespace of the hosts' own")
        wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                   'mount -t tmpfs -o mode=0755 tmpfs /run && : >/run/ambrel && exec "$0"']
        session = self.show_dialog(env, wrapper=wrapper)
        session.send(b"a")
        return session

    @needs_root
    def test_logs_that_another_collection_took_are_not_said_to_stay_out(self):
        # One account's two collections at once, where the lock of its
        # collections cannot be had: the first host stops once it has listed
        # its first file (the folders down to it), before it leaves its
        # marker; the second archives them with its own and removes them; the
        # first then finds every one gone, the file it had listed and the
        # folders it had yet to list: done, no new archive, and not one of
        # them "stayed out".
        source, files = self.make_tree("taken", 12)
        self.folder.install_script(f"""folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
cp -R '{source}/.' "$folder"
""")
        library = os.path.join(self.temp, "open-gate.so")
        build_c(OPEN_GATE, library, "-shared", "-fPIC", "-ldl")
        gate = ScriptGate(os.path.join(self.temp, "open-gate"))
        sanitizer = os.environ.get("ASAN_OPTIONS", "")
        try:
            first = self.start_without_lock({
                "LD_PRELOAD": library, "OPEN_GATE": gate.path,
                "OPEN_GATE_NAME": "Stabilitylog.removing-", "OPEN_GATE_PROGRAM": HOST_PROGRAM,
                "ASAN_OPTIONS": (sanitizer + ":" if sanitizer else "") +
                "verify_asan_link_order=0"})
            self.assertTrue(gate.wait(first), "the first host left no marker")
            second = self.start_without_lock().finish()
            self.assertReport(second, 0)
            self.assertIn("Stability logs collected: ", second.stdout, second.describe())
            gate.open()
            run = first.finish()
        finally:
            gate.close()
        self.assertReport(run, 0)
        folder = self.folder.path(LOG_FOLDER)
        self.assertIn("Collection done, but no new archive was written: the 1 file that the "
                      f"script left in {folder} was gone before it was read, and 11 folders in "
                      "it before they were listed: another collection, which ran at the same "
                      "time, archived and removed them",
                      run.stdout, run.describe())
        self.assertNotIn("stayed out", run.stdout + run.stderr)
        self.assertNothingLost(files)

    def collect_killed_at(self, n, trees, order):
        """One round of the test below, in `order`: the first host stopped
        before its n-th delete; False when it had none."""
        self.folder = HostFolder(self.temp)
        log_dir = self.folder.path(LOG_DIR)
        runs = os.path.join(self.temp, "runs")
        with open(runs, "w", encoding="utf-8") as out:
            out.write("0\n")
        # Run k of the script copies tree k; where the FIFOs gate-k.* are
        # there, it then says so and waits until the test lets it end.
        gate_prefix = os.path.join(self.temp, "gate-")
        self.folder.install_script(f"""folder="$(dirname "$0")/../../../log/Stabilitylog"
k=$(cat '{runs}')
echo $((k + 1)) >'{runs}'
mkdir -p "$folder"
cp -R "$(sed -n "$((k + 1))p" '{os.path.join(self.temp, "sources")}')/." "$folder"
if [ -p '{gate_prefix}'$k.go ]; then
    echo ready >'{gate_prefix}'$k.ready
    head -c 1 '{gate_prefix}'$k.go >/dev/null
fi
""")
        with open(os.path.join(self.temp, "sources"), "w", encoding="utf-8") as out:
            out.write("".join(source + "\n" for source, _ in trees))
        deletes = DeleteGate(self.temp, f"deletes-{n}-{order}")
        script = ScriptGate(gate_prefix + "1") if order == "killed-during-script" else None
        try:
            first = self.start_without_lock(deletes.env(n))
            deleting = deletes.wait(first)
            if deleting is None:
                self.assertReport(first.finish(), 0)
                return False
            where = f"{order}: killed before its delete {n} ({deleting})"
            logs = logs_now(log_dir)
            markers = removal_markers(log_dir)
            self.assertEqual(len(markers), 1, os.listdir(log_dir))
            second = self.start_without_lock()
            if script is not None:
                # The second host looked at log/ and its script has run;
                # the first dies, and the second goes on.
                self.assertTrue(script.wait(second), where)
                kill_session(first)
                script.open()
            run = second.finish()
            self.assertReport(run, 0)
            self.assertIn(KEPT_LINE, run.stdout, f"{where}\n{run.describe()}")
            expected = {**logs, **trees[1][1]}
            if script is None:
                # The second ended while the first lives: its marker stays.
                self.assertTrue(set(markers) <= set(removal_markers(log_dir)), where)
                kill_session(first)
                third = self.start_without_lock().finish()
                self.assertReport(third, 0)
                expected.update(trees[2][1])
        finally:
            deletes.close()
            if script is not None:
                script.close()
        with open(self.folder.path(HOST_LOG), encoding="utf-8") as text:
            self.assertIn("collecting without the lock of this account's collections: ",
                          text.read())
        kept = everything_kept(log_dir)
        lost = sorted(name for name, data in expected.items() if data not in kept)
        self.assertEqual(lost, [], f"{where}\n{run.describe()}")
        self.assertEqual(removal_markers(log_dir), [], where)
        self.assertFalse(os.path.exists(self.folder.path(LOG_FOLDER)), where)
        return True

    @needs_root
    def test_a_host_killed_at_each_delete_while_another_goes_on_without_the_lock(self):
        # One account's two collections at once, where the lock of its
        # collections cannot be had: the first host stops before its n-th
        # delete, for every n of its run, and either the second runs to its
        # end meanwhile (the first's live marker stays), the first is killed
        # and a third follows; or the second looks at log/ and runs its
        # script, the first is killed there, and the second goes on. Each
        # file of the first's logs and archive, and of the others' trees, is
        # then on disk or in an archive of log/, and no marker is left.
        if not private_mounts():
            self.skipTest("needs a mount namespace of the hosts' own")
        trees = [self.make_tree(tag, 6) for tag in ("first", "second", "third")]
        for order in ("ended-while-alive", "killed-during-script"):
            n = 0
            while self.collect_killed_at(n := n + 1, trees, order):
                pass
            # Every delete of a whole run was met: the files, their
            # folders, the log folder and the marker.
            self.assertGreater(n, 12, order)


# Each test method becomes a CTest test: e2e.<prefix><name>.
CTEST_PREFIXES = {HostTest: "", CollectionScriptTest: "collectlogs.",
                  HostLogTest: "hostlog.", HostileTreeTest: "hostile.",
                  HostReportingTest: "reporting.", HostUnderStressTest: "stress.",
                  NothingLostTest: "durable.", OtherAccountTest: "accounts.",
                  ElevatedScriptTest: "elevated."}


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        list_tests(CTEST_PREFIXES)
    else:
        use_own_folders()
        unittest.main()
