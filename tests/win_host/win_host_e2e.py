#!/usr/bin/env python3
"""End-to-end tests of the installed Windows host folder under Wine, with a
display.

Each test copies the installed host folder into a fresh temporary folder,
runs PcDiagHost.exe there under Wine on the virtual display of
scripts/win-display, finds the consent dialog by its window class with
wintool.exe (a second Wine process), checks its window and texts, answers
it as a person would (a real mouse click at a button's place, or keys,
through X with xdotool), then checks the report, the exit status and what
was left on disk, the archive with three outside readers.

usage: win_host_e2e.py --list | [unittest arguments]
Environment:
  AMBREL_HOST_FOLDER      the installed Windows host folder
  AMBREL_WIN_DISPLAY_DIR  the folder of scripts/win-display (started)
  AMBREL_WIN_SMALL_DISPLAY_DIR
                          the same for a 1024x600 screen
  AMBREL_WINTOOL          wintool.exe
  AMBREL_SCREENSHOT_DIR   where the pictures of the dialog are saved
"""
import functools
import hashlib
import json
import os
import pty
import re
import select
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, os.pardir, "e2e"))
from e2e_support import (fixture_tree, list_tests, readers_problems,  # noqa: E402
                         seed_earlier_run)
# The host folder's places and the result codes, as on Linux.
from host_e2e import (ARCHIVE, HOST_LOG, LOG_DIR, LOG_FOLDER, NOT_AGREED,  # noqa: E402
                      NOT_STARTED, SCRIPT, size_text)
from tree_state import tree_state  # noqa: E402

WINE_ENV = os.path.join(HERE, os.pardir, os.pardir, "scripts", "wine-env")
HOST_PROGRAM = "PcDiagHost.exe"
NO_WAIT = "PCDIAGHOST_NO_WAIT"
PRESS_ENTER = "Press Enter to close"
DIALOG_CLASS = "NoticeDialog"
# The box in which Wine's shell says that a file cannot be started.
MESSAGE_BOX_CLASS = "#32770"

# Longest wait for a window to show or go, and for the host to end.
WAIT_SECONDS = 60

WS_POPUP = 0x80000000
WS_CAPTION = 0x00C00000
WS_THICKFRAME = 0x00040000

# A collection script that leaves a trace beside itself when it runs.
RAN_SCRIPT = '@echo off\r\necho ran>"%~dp0ran"\r\n'
SCRIPT_RAN = os.path.join(os.path.dirname(SCRIPT), "ran")
QUIET_SCRIPT = "@echo off\r\nexit /b 0\r\n"


def environment_path(name):
    value = os.environ.get(name)
    if not value:
        raise unittest.SkipTest(f"{name} is not set")
    return value


def squeeze(text):
    return " ".join(text.split())


def windows_path(path):
    """A path of this system as Wine's Z: drive names it."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Display:
    """The display, the Wine prefix and the locales of scripts/win-display."""

    def __init__(self, variable="AMBREL_WIN_DISPLAY_DIR"):
        top = environment_path(variable)
        display_file = os.path.join(top, "x", "display")
        if not os.path.exists(display_file):
            raise AssertionError(f"no display runs: start it with scripts/win-display start {top}")
        with open(display_file, encoding="utf-8") as text:
            self.name = text.read().strip()
        self.xauthority = os.path.join(top, "x", "Xauthority")
        self.prefix = os.path.join(top, "wine")
        self.locales = os.path.join(top, "locale")
        self.wintool = environment_path("AMBREL_WINTOOL")

    def environment(self, language="en_US.UTF-8", display=True):
        env = {key: value for key, value in os.environ.items()
               if key not in ("LANG", "LANGUAGE", "DISPLAY", "WINEPATH") and
               not key.startswith("LC_")}
        env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", LANG=language,
                   LOCPATH=self.locales, XAUTHORITY=self.xauthority)
        # Wine makes a console of the host's own for a host started on a
        # terminal, as Explorer does: the host would wait for Enter at its end.
        env[NO_WAIT] = "1"
        if display:
            env["DISPLAY"] = self.name
        return env

    def tool(self, *args, check=True, language="en_US.UTF-8"):
        """Runs wintool.exe in `language`; its JSON output, or None when it
        failed and `check` is false."""
        result = subprocess.run(["wine", self.wintool, *args], env=self.environment(language),
                                stdin=subprocess.DEVNULL, capture_output=True,
                                timeout=WAIT_SECONDS + 30)
        if result.returncode != 0:
            if check:
                raise AssertionError(f"wintool {' '.join(args)}: {result.stderr.decode()}")
            return None
        output = result.stdout.decode("utf-8")
        return json.loads(output) if output.strip() else {}

    def set_dpi(self, dpi, language):
        """The DPI that Wine's programs started from now on take (LogPixels),
        the system's and the monitor's; set by a program in `language`, the
        one that the next program runs in (each Wine program writes its
        language into the registry)."""
        environment = self.environment(language)
        subprocess.run(["wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels",
                        "/t", "REG_DWORD", "/d", str(dpi), "/f"], env=environment,
                       stdin=subprocess.DEVNULL, capture_output=True, check=True,
                       timeout=WAIT_SECONDS)
        # A monitor's DPI (per-monitor aware programs, Wine 10) is the
        # system DPI of the process that listed the display devices when the
        # prefix's server started: the server and its desktop start again,
        # to list them at this DPI.
        for action in ("stop", "start"):
            subprocess.run([WINE_ENV, action, self.prefix], env=environment,
                           stdin=subprocess.DEVNULL, capture_output=True, check=True,
                           timeout=WAIT_SECONDS)

    def screen_size(self):
        screen = subprocess.run(["xdpyinfo"], env=self.environment(),
                                capture_output=True, text=True, check=True).stdout
        return tuple(int(size) for size in screen.split("dimensions:")[1].split()[0].split("x"))

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.environment(), check=True,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=30)

    def click(self, rect):
        """A left click at the middle of a screen rect, as a person's."""
        left, top, right, bottom = rect
        self.xdotool("mousemove", str((left + right) // 2), str((top + bottom) // 2),
                     "click", "1")

    def screenshot(self, rect, path):
        """The part `rect` of the screen, as a PNG file."""
        left, top, right, bottom = rect
        grab = subprocess.run(["xwd", "-root", "-silent", "-display", self.name],
                              env=self.environment(), capture_output=True, check=True,
                              timeout=30)
        subprocess.run(["/usr/bin/convert", "xwd:-", "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage", f"png:{path}"],
                       input=grab.stdout, env=self.environment(), check=True,
                       capture_output=True, timeout=30)


class Run:
    """The result of one run of the host."""

    def __init__(self, status, stdout, stderr, host_log=None):
        self.status = status
        self.stdout = stdout
        self.stderr = stderr
        # The host's log file after the run, which says what the library did.
        self.host_log = host_log
        self.report = None
        for line in stdout.splitlines():
            if line.startswith('{"baseInfos"'):
                self.report = json.loads(line)

    def describe(self):
        described = f"exit status {self.status}\n--- stdout\n{self.stdout}\n--- stderr\n{self.stderr}"
        if self.host_log is not None:
            described += f"\n--- host.log\n{self.host_log}"
        return described


class HostCase(unittest.TestCase):
    """A fresh copy of the installed host folder for each test, and the
    helpers that run the host on the display and answer its dialog."""

    # The variable that names the display's folder.
    DISPLAY_VARIABLE = "AMBREL_WIN_DISPLAY_DIR"

    def setUp(self):
        self.display = Display(self.DISPLAY_VARIABLE)
        self.temp = tempfile.mkdtemp(prefix="ambrel-win-e2e-")
        self.addCleanup(shutil.rmtree, self.temp, ignore_errors=True)
        self.root = os.path.join(self.temp, "host")
        shutil.copytree(environment_path("AMBREL_HOST_FOLDER"), self.root)
        self.host = None
        self.language = "en_US.UTF-8"
        # Nothing may be left on the display for the next test.
        self.addCleanup(self.tool, "gone", DIALOG_CLASS, "10", check=False)
        self.addCleanup(self.stop_host)

    def tool(self, *args, check=True):
        """wintool.exe, in the host's language: each Wine program writes the
        user's locale from its own LANG into the registry as it starts, so a
        tool in another language that starts while the host does could give
        the host its language."""
        return self.display.tool(*args, check=check, language=self.language)

    def path(self, relative):
        return os.path.join(self.root, relative)

    def install_script(self, body):
        with open(self.path(SCRIPT), "w", encoding="utf-8", newline="") as out:
            out.write(body)

    def texts(self, language):
        """The dialog's texts in `language`, by id, from the installed
        language file, white space squeezed."""
        path = self.path(os.path.join("res", "values", language + ".xml"))
        return {text.get("id"): squeeze(text.text or "")
                for text in ElementTree.parse(path).getroot().iter("Text")}

    def expected_texts(self, language, page="StabilityLog"):
        """The named controls' texts by name, and every text that the
        window shows with `page` selected, as the layout gives them."""
        texts = self.texts(language)
        layout = ElementTree.parse(self.path(os.path.join("res", "layout", "remotelog.xml")))
        named, shown = {}, []

        def walk(element, visible):
            if element.tag == "TabLayout":
                for child in element:
                    walk(child, visible and child.get("name") == page)
                return
            text = texts[element.get("textid")] if element.get("textid") else \
                squeeze(element.get("text") or "")
            if element.get("name") and element.tag != "Window":
                named[element.get("name")] = (element.tag, text)
            if visible and element.tag in ("Label", "Button") and text:
                shown.append(text)
            for child in element:
                walk(child, visible)

        walk(layout.getroot(), True)
        return named, sorted(shown)

    def start_host(self, language="en_US.UTF-8", display=True):
        # Started elsewhere than its folder: the host and the script find
        # their places from their own.
        self.language = language
        self.host = subprocess.Popen(
            ["wine", self.path(HOST_PROGRAM)], cwd=self.temp,
            env=self.display.environment(language, display),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def stop_host(self):
        if self.host is not None and self.host.poll() is None:
            self.host.kill()
            self.host.communicate()

    def show_dialog(self, language="en_US.UTF-8"):
        """Runs the host and waits for its dialog; the window as wintool
        describes it."""
        self.start_host(language)
        window = self.tool("show", DIALOG_CLASS, str(WAIT_SECONDS), check=False)
        if window is None:
            self.stop_host()
            stdout, stderr = self.host.communicate()
            raise AssertionError("no dialog was shown\n" + Run(
                self.host.returncode, stdout.decode(errors="replace"),
                stderr.decode(errors="replace")).describe())
        # Shown, it takes the focus a moment later: keys go nowhere before.
        deadline = time.monotonic() + WAIT_SECONDS
        while not window["focus"] and time.monotonic() < deadline:
            time.sleep(0.1)
            window = self.tool("show", DIALOG_CLASS, "0", check=False) or window
        return window

    def child(self, window, name):
        for child in window["children"]:
            if child["name"] == name:
                return child
        raise AssertionError(f"the dialog has no control {name}: {window}")

    def click(self, window, name):
        self.display.click(self.child(window, name)["rect"])

    def finish(self):
        """Waits for the host to end; kills it when it does not."""
        try:
            stdout, stderr = self.host.communicate(timeout=WAIT_SECONDS)
        except subprocess.TimeoutExpired:
            self.stop_host()
            raise AssertionError("the host did not end")
        log = None
        if os.path.isfile(self.path(HOST_LOG)):
            with open(self.path(HOST_LOG), encoding="utf-8", errors="replace") as opened:
                log = opened.read()
        return Run(self.host.returncode, stdout.decode("utf-8", errors="replace"),
                   stderr.decode("utf-8", errors="replace"), log)

    def snapshot(self):
        """The host folder's entries, without the host's own log."""
        return {path: entry for path, entry in tree_state(self.root).items()
                if path not in (LOG_DIR, HOST_LOG)}

    def seed_earlier_run(self):
        """An archive and a log folder left by an earlier collection."""
        seed_earlier_run(self.path(LOG_FOLDER), self.path(ARCHIVE))

    def assertReport(self, run, code):
        self.assertIsNotNone(run.report, run.describe())
        self.assertEqual(run.report["errorCode"], code, run.describe())
        self.assertEqual(run.report["checkResult"], code == 0, run.describe())
        self.assertEqual(run.status, 0 if code == 0 else 1, run.describe())

    def assertReadersAgree(self):
        """unzip -t, Python's zipfile and bsdtar read the archive alike."""
        self.assertEqual(readers_problems(self.path(ARCHIVE), self.temp), "")

    def archive_members(self):
        with zipfile.ZipFile(self.path(ARCHIVE)) as archive:
            self.assertIsNone(archive.testzip())
            return {info.filename: archive.read(info) for info in archive.infolist()}


    # -- the window -------------------------------------------------------------

    def check_window(self, window, language):
        """The dialog's window, controls and texts in `language`."""
        self.assertEqual(window["class"], DIALOG_CLASS)
        # A popup without a frame: the system keeps no WS_EX_WINDOWEDGE for
        # it, asked for or not.
        self.assertTrue(window["style"] & WS_POPUP, window)
        self.assertFalse(window["style"] & (WS_CAPTION | WS_THICKFRAME), window)
        self.assertTrue(window["topmost"], "the dialog is not topmost")
        self.assertFalse(window["owner"], "the dialog has an owner window")
        self.assertFalse(window["minimised"])
        self.assertEqual(window["focus"], "cancelbutton", "the focus does not start on cancel")
        # Centred on the screen (the work area, with no task bar here).
        left, top, right, bottom = window["rect"]
        self.assertGreater(right - left, 0)
        self.assertGreater(bottom - top, 0)
        width, height = self.display.screen_size()
        self.assertLessEqual(abs((left + right) - width), 1, window["rect"])
        self.assertLessEqual(abs((top + bottom) - height), 1, window["rect"])

        named, shown = self.expected_texts(language)
        by_name = {child["name"]: child for child in window["children"] if child["name"]}
        for name in ("agreebutton", "cancelbutton", "closebutton", "minbutton"):
            with self.subTest(control=name):
                self.assertIn(name, by_name, f"no control {name}")
                child = by_name[name]
                self.assertEqual(child["class"], "Button")
                self.assertEqual(squeeze(child["text"]), named[name][1])
                self.assertTrue(child["visible"], f"{name} is not visible")
                c_left, c_top, c_right, c_bottom = child["rect"]
                self.assertTrue(left <= c_left < c_right <= right and
                                top <= c_top < c_bottom <= bottom,
                                f"{name} {child['rect']} lies outside the window {window['rect']}")
        # Where the notice scrolls, a line beside the buttons tells that
        # Agree does not count yet.
        hints = {self.texts(language)["scroll.unseen"]}
        visible = sorted(squeeze(child["text"]) for child in window["children"]
                         if child["visible"] and child["class"] in ("Button", "Static") and
                         squeeze(child["text"]) and squeeze(child["text"]) not in hints)
        self.assertEqual(visible, shown, "the dialog does not show the notice page's texts")

    def screenshot(self, window, name):
        folder = os.environ.get("AMBREL_SCREENSHOT_DIR") or self.temp
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, f"notice-{name}.png")
        self.display.screenshot(window["rect"], path)
        return path


class WindowsHostTest(HostCase):
    def test_english_dialog_shows_the_notice_and_agree_collects_this_machine(self):
        window = self.show_dialog()
        self.check_window(window, "en-US")
        self.screenshot(window, "en-US")
        self.click(window, "agreebutton")
        run = self.finish()

        self.assertReport(run, 0)
        self.assertIn("Stability logs collected", run.stdout, run.describe())
        self.assertFalse(os.path.exists(self.path(LOG_FOLDER)), "the log folder was not removed")
        self.assertReadersAgree()
        members = self.archive_members()
        summary = members["Stabilitylog\\collection.txt"].decode("utf-8", errors="replace")
        self.assertIn("argument: .\\log", summary)
        # Every step leaves a line, a note when its tool is missing.
        for step in ("System.evtx:", "Application.evtx:", "Minidump:", "systeminfo.txt:",
                     "reliability.txt:"):
            self.assertIn(step, summary)
        self.assertIn("finished", summary)
        self.assertIn("Stabilitylog\\systeminfo.txt", members)
        with open(self.path(HOST_LOG), encoding="utf-8") as log:
            logged = log.read()
        self.assertIn("opt = .\\log(StartRunExe)", logged)
        # The library's version, as its version resource says.
        self.assertRegex(logged, r"library version \d+\.\d+\.\d+\.0 \([^)]*Ambrel\.dll\)")

    def test_chinese_locale_shows_the_chinese_notice_in_a_font_that_has_its_glyphs(self):
        window = self.show_dialog("zh_CN.UTF-8")
        self.check_window(window, "zh-CN")
        # Without a font that has them, Chinese characters show as boxes. The
        # message font is looked up in the host's locale, as Wine picks its
        # fonts after the code page.
        glyphs = self.tool("glyphs", DIALOG_CLASS)
        self.assertGreater(glyphs["characters"], 100, glyphs)
        self.assertEqual(glyphs["missing"], 0, glyphs)
        picture = self.screenshot(window, "zh-CN")
        self.assertTrue(os.path.getsize(picture) > 0)
        self.click(window, "cancelbutton")
        run = self.finish()
        self.assertReport(run, NOT_AGREED)

    # -- collecting -------------------------------------------------------------

    def test_agree_archives_what_the_script_left_and_removes_the_folder(self):
        source, files = fixture_tree(self.temp)
        self.install_script(
            "@echo off\r\n"
            f'xcopy /e /i /q /y "{windows_path(source)}" "%~dp0..\\..\\..\\log\\Stabilitylog" >nul\r\n'
            '>"%~dp0..\\..\\..\\log\\Stabilitylog\\argument.txt" echo %~1\r\n')
        window = self.show_dialog()
        self.click(window, "agreebutton")
        run = self.finish()

        self.assertReport(run, 0)
        expected = {"Stabilitylog\\" + name.replace(os.sep, "\\"): data
                    for name, data in files.items()}
        expected["Stabilitylog\\argument.txt"] = b".\\log\r\n"
        self.assertEqual(self.archive_members(), expected)
        self.assertReadersAgree()
        self.assertFalse(os.path.exists(self.path(LOG_FOLDER)))

    def test_minimise_then_restore_then_agree_collects(self):
        self.install_script(
            '@echo off\r\nmkdir "%~dp0..\\..\\..\\log\\Stabilitylog"\r\n'
            '>"%~dp0..\\..\\..\\log\\Stabilitylog\\a.txt" echo collected\r\n')
        window = self.show_dialog()
        self.click(window, "minbutton")
        deadline = time.monotonic() + WAIT_SECONDS
        while not self.tool("show", DIALOG_CLASS, "0", check=False) or \
                not self.tool("show", DIALOG_CLASS, "0")["minimised"]:
            self.assertLess(time.monotonic(), deadline, "the dialog was not minimised")
            time.sleep(0.2)
        self.assertIsNone(self.host.poll(), "the dialog closed on minimise")
        self.tool("syscommand", DIALOG_CLASS, "restore")
        deadline = time.monotonic() + WAIT_SECONDS
        while True:
            window = self.tool("show", DIALOG_CLASS, "0", check=False)
            if window and not window["minimised"]:
                break
            self.assertLess(time.monotonic(), deadline, "the dialog was not restored")
            time.sleep(0.2)
        # The focus, and with it the default border, back on Cancel, where
        # it was before the minimise.
        while window["focus"] != "cancelbutton":
            self.assertLess(time.monotonic(), deadline, f"the focus is on {window['focus']}")
            time.sleep(0.2)
            window = self.tool("show", DIALOG_CLASS, "0")
        self.click(window, "agreebutton")
        run = self.finish()

        self.assertReport(run, 0)
        self.assertEqual(self.archive_members(), {"Stabilitylog\\a.txt": b"collected\r\n"})

    def test_missing_script_gives_28673_and_no_archive(self):
        os.remove(self.path(SCRIPT))
        window = self.show_dialog()
        self.click(window, "agreebutton")
        # The shell says that it cannot find the file, in a box of its own,
        # as Windows may; its OK button lets the call go on.
        box = self.tool("show", MESSAGE_BOX_CLASS, str(WAIT_SECONDS))
        buttons = [child for child in box["children"] if child["class"] == "Button"]
        self.assertTrue(buttons, box)
        self.display.click(buttons[0]["rect"])
        run = self.finish()

        self.assertReport(run, NOT_STARTED)
        self.assertIn("could not be started", run.stdout)
        self.assertFalse(os.path.exists(self.path(ARCHIVE)))
        self.assertFalse(os.path.exists(self.path(LOG_FOLDER)))
        with open(self.path(HOST_LOG), encoding="utf-8") as log:
            self.assertIn("open exe failed(StartRunExe)", log.read())

    def test_a_host_folder_that_others_may_change_runs_nothing(self):
        # Wine makes each file's access list from its Unix owner and mode:
        # res\ that others may write (mode 0777), or that another Unix user
        # owns (ANONYMOUS LOGON to Wine), refuses the start with a line that
        # names res\ and who may change it; the script does not run.
        res = self.path("res")
        rows = [("others may write it", lambda: os.chmod(res, 0o777),
                 "(S-1-1-0): FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY, FILE_DELETE_CHILD, DELETE")]
        if os.geteuid() == 0:
            rows.append(("another Unix user owns it", lambda: os.chown(res, 1001, 1001),
                         "may be written by owner NT AUTHORITY\\ANONYMOUS LOGON (S-1-5-7): "))
        for name, change, writers in rows:
            with self.subTest(name):
                os.chmod(res, 0o755)
                os.chown(res, os.geteuid(), os.getegid())
                self.install_script(RAN_SCRIPT)
                if os.path.exists(self.path(HOST_LOG)):
                    os.remove(self.path(HOST_LOG))
                change()
                window = self.show_dialog()
                self.click(window, "agreebutton")
                run = self.finish()

                self.assertReport(run, NOT_STARTED)
                self.assertFalse(os.path.exists(self.path(SCRIPT_RAN)))
                with open(self.path(HOST_LOG), encoding="utf-8") as log:
                    logged = log.read()
                self.assertIn(writers, logged)
                self.assertIn("checking that only administrators can change what runs as "
                              f"administrator: {windows_path(res)}(StabilityLog)", logged)
        os.chmod(res, 0o755)
        os.chown(res, os.geteuid(), os.getegid())

    def test_a_log_directory_of_another_account_is_said_so(self):
        # A log directory that another Unix user owns, in which the script
        # left nothing: the summary names it and its owner as Wine tells it
        # (ANONYMOUS LOGON), not "no logs".
        if os.geteuid() != 0:
            self.skipTest("gives a folder to another Unix user: needs root")
        log = self.path(LOG_DIR)
        os.makedirs(log, exist_ok=True)
        os.chown(log, 1001, 1001)
        self.install_script(QUIET_SCRIPT)
        window = self.show_dialog()
        self.click(window, "agreebutton")
        run = self.finish()

        self.assertReport(run, 0)
        self.assertIn(f"this account's logs could not be left in {windows_path(log)}: it "
                      "belongs to ", squeeze(run.stdout))
        self.assertIn("(S-1-5-7), whose collection holds it", squeeze(run.stdout))
        self.assertNotIn("left no logs", run.stdout)

    # -- what the summary says ----------------------------------------------------

    def test_the_summary_gives_the_archives_sha256_and_names_what_stayed(self):
        # The log folder as a script left it: a file to archive, two kept
        # read-only (one with a name beyond ASCII), one past the longest
        # path, which the archive skips.
        folder = self.path(LOG_FOLDER)
        os.makedirs(folder)
        with open(os.path.join(folder, "plain.txt"), "wb") as out:
            out.write(b"archived\r\n")
        for name in ("ro.txt", "caf\u00e9.txt"):
            with open(os.path.join(folder, name), "wb") as out:
                out.write(b"kept read-only\r\n")
            os.chmod(os.path.join(folder, name), 0o444)
        deep = os.path.join(folder, *["d" * 60] * 4)
        os.makedirs(deep)
        with open(os.path.join(deep, "deep.txt"), "wb") as out:
            out.write(b"too deep\r\n")
        self.assertGreater(len(windows_path(os.path.join(deep, "deep.txt"))), 260)
        self.install_script(QUIET_SCRIPT)
        window = self.show_dialog()
        self.click(window, "agreebutton")
        run = self.finish()

        self.assertReport(run, 0)
        with open(self.path(ARCHIVE), "rb") as archive:
            digest = hashlib.sha256(archive.read()).hexdigest()
        self.assertEqual(sorted(self.archive_members()),
                         ["Stabilitylog\\caf\u00e9.txt", "Stabilitylog\\plain.txt",
                          "Stabilitylog\\ro.txt"])
        summary = next(line for line in run.stdout.splitlines()
                       if line.startswith("Stability logs collected: "))
        self.assertIn(f"({size_text(os.path.getsize(self.path(ARCHIVE)))}, 3 files, "
                      f"SHA-256 {digest})", summary)
        # The skipped file stayed out, for its true reason; the two
        # read-only ones are in the archive and stayed, each named.
        self.assertIn(", but 1 file stayed out of it (its path is longer than the system's file "
                      "services take: ", summary)
        self.assertIn(" and 2 files in it could not be removed (", summary)
        with open(self.path(HOST_LOG), encoding="utf-8") as log:
            logged = log.read()
        for name in ("ro.txt", "caf\u00e9.txt"):
            self.assertRegex(logged, r"stayed on disk \((it is read-only|it could not be deleted"
                             r"[^)]*)\): [^\n]*\\" + re.escape(name) + r"\(RemoveDir\)")
        self.assertIn("deep.txt(ZipHelper::ToZip)", logged)

    # -- declining ----------------------------------------------------------------

    def test_every_way_of_declining_touches_nothing(self):
        # (name, how the dialog is answered)
        cases = [
            ("cancel clicked", lambda window: self.click(window, "cancelbutton")),
            ("close clicked", lambda window: self.click(window, "closebutton")),
            ("Esc", lambda window: self.display.xdotool("key", "Escape")),
            ("Enter on the first focus, cancel", lambda window: self.display.xdotool(
                "key", "Return")),
            ("cancel shortcut", lambda window: self.display.xdotool("key", "c")),
            ("close shortcut", lambda window: self.display.xdotool("key", "x")),
            ("closed by the system", lambda window: self.tool(
                "syscommand", DIALOG_CLASS, "close")),
            ("cancel clicked by another program (BM_CLICK)", lambda window: self.tool(
                "click", DIALOG_CLASS, "cancelbutton")),
        ]
        for name, answer in cases:
            with self.subTest(name):
                self.install_script(RAN_SCRIPT)
                for leftover in (LOG_FOLDER, ARCHIVE):
                    if os.path.isdir(self.path(leftover)):
                        shutil.rmtree(self.path(leftover))
                    elif os.path.exists(self.path(leftover)):
                        os.remove(self.path(leftover))
                self.seed_earlier_run()
                before = self.snapshot()
                answer(self.show_dialog())
                run = self.finish()

                self.assertReport(run, NOT_AGREED)
                self.assertIn("you did not agree", run.stdout)
                self.assertEqual(self.snapshot(), before)
                self.tool("gone", DIALOG_CLASS, "10")

    def test_keys_and_other_programs_choose(self):
        def keys(*names):
            return lambda: [self.display.xdotool("key", name) for name in names]

        # The focus starts on cancel; (name, answer, result code).
        cases = [
            ("agree shortcut", keys("a"), 0),
            ("Shift-Tab to agree, Enter", keys("shift+Tab", "Return"), 0),
            ("Shift-Tab to agree, Space", keys("shift+Tab", "space"), 0),
            ("Shift-Tab and back Tab to cancel, Space", keys("shift+Tab", "Tab", "space"),
             NOT_AGREED),
            ("agree clicked by another program (BM_CLICK)",
             lambda: self.tool("click", DIALOG_CLASS, "agreebutton"), 0),
        ]
        for name, answer, code in cases:
            with self.subTest(name):
                self.install_script(QUIET_SCRIPT)
                self.show_dialog()
                answer()
                run = self.finish()
                self.assertReport(run, code)
                self.tool("gone", DIALOG_CLASS, "10")


class CollectionScriptTest(HostCase):
    """The shipped batch script, run by itself with Wine's cmd in a copy of
    the host folder (no display needed)."""

    STEPS = ("System.evtx:", "Application.evtx:", "Minidump:", "systeminfo.txt:",
             "reliability.txt:")

    def run_script(self, args=(".\\log",), cwd=None, path=None, extra=None, during=None):
        """Runs the script with Wine's cmd; with `path`, the only folder on
        PATH is that one, set by a batch file that then calls the script;
        `extra`: more environment variables; `during`: called while the
        script runs its systeminfo (a stand-in on `path`)."""
        command = [self.path(SCRIPT), *args]
        if path is not None:
            wrapper = os.path.join(self.temp, "with-path.cmd")
            with open(wrapper, "w", encoding="utf-8", newline="") as out:
                out.write(f'@set "PATH={path}"\r\n@call "{windows_path(self.path(SCRIPT))}" %*\r\n')
            command = [wrapper, *args]
        environment = {**self.display.environment(display=False), **(extra or {})}
        if during is None:
            return subprocess.run(["wine", "cmd", "/c", *command], cwd=cwd or self.temp,
                                  env=environment, stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120)
        # The systeminfo stand-in holds the script until `during` is done.
        go = os.path.join(self.temp, "go")
        environment["AMBREL_SYSTEMINFO_WAIT"] = windows_path(go)
        with subprocess.Popen(["wine", "cmd", "/c", *command], cwd=cwd or self.temp,
                              env=environment, stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) as script:
            try:
                deadline = time.monotonic() + WAIT_SECONDS
                while not os.path.exists(go + ".started") and script.poll() is None:
                    self.assertLess(time.monotonic(), deadline, "systeminfo never started")
                    time.sleep(0.05)
                during()
            finally:
                open(go, "wb").close()
            stdout, stderr = script.communicate(timeout=120)
        return subprocess.CompletedProcess(script.args, script.returncode, stdout, stderr)

    def read(self, relative):
        with open(self.path(relative), encoding="utf-8", errors="replace") as text:
            return text.read()

    def test_writes_only_its_log_folder_whatever_the_working_directory(self):
        elsewhere = tempfile.mkdtemp(dir=self.temp)
        for name, cwd, args in [("from another folder", elsewhere, [".\\log"]),
                                ("from the root, no argument", "/", [])]:
            with self.subTest(name):
                for leftover in (LOG_DIR,):
                    shutil.rmtree(self.path(leftover), ignore_errors=True)
                before = self.snapshot()
                result = self.run_script(args, cwd=cwd)

                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                after = self.snapshot()
                self.assertEqual({path: after.get(path) for path in before}, before)
                added = set(after) - set(before)
                self.assertEqual({path for path in added if not path.startswith(LOG_FOLDER)},
                                 set(), "the script wrote outside its log folder")
                summary = self.read(os.path.join(LOG_FOLDER, "collection.txt"))
                for step in self.STEPS:
                    self.assertIn(step, summary)
                self.assertIn(f"argument: {args[0] if args else ''}\n", summary)
                self.assertIn("finished:", summary)
                self.assertEqual(os.listdir(elsewhere), [])
                # Nothing is left under a temporary name.
                self.assertEqual(sorted(os.listdir(self.path(LOG_DIR))), ["Stabilitylog"])

    def tools(self, *names, icacls=True):
        """A folder of stand-ins (wintool) under `names`, as a PATH of its
        own; icacls among them unless told, since without it the script
        collects nothing."""
        tools = tempfile.mkdtemp(dir=self.temp)
        for tool in {*names, *(["icacls.exe"] if icacls else [])}:
            shutil.copy(self.display.wintool, os.path.join(tools, tool))
        return windows_path(tools)

    def test_a_missing_tool_leaves_a_note(self):
        result = self.run_script(path=self.tools())

        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        summary = self.read(os.path.join(LOG_FOLDER, "collection.txt"))
        for line in ("System.evtx: not collected, wevtutil is not available",
                     "Application.evtx: not collected, wevtutil is not available",
                     "systeminfo.txt: not collected, systeminfo is not available",
                     "reliability.txt: not collected, powershell is not available"):
            self.assertIn(line, summary)
        self.assertIn("Not collected: systeminfo is not available",
                      self.read(os.path.join(LOG_FOLDER, "systeminfo.txt")))
        self.assertIn("finished:", summary)

    def test_a_tools_output_is_kept_and_a_tool_that_writes_nothing_leaves_a_note(self):
        # The stand-in for systeminfo writes what it is given, or nothing as
        # Wine's own does; its status is said either way.
        tools = self.tools("systeminfo.exe")
        for name, extra, summary_line, content in [
                ("it writes", {"AMBREL_SYSTEMINFO_OUTPUT": "Host Name: STAND-IN",
                               "AMBREL_SYSTEMINFO_STATUS": "3"},
                 "systeminfo.txt: systeminfo (status 3)", "Host Name: STAND-IN\n"),
                ("it writes nothing", {"AMBREL_SYSTEMINFO_STATUS": "2"},
                 "systeminfo.txt: not collected, systeminfo wrote nothing (status 2)",
                 "Not collected: systeminfo wrote nothing (status 2).\n")]:
            with self.subTest(name):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                result = self.run_script(path=tools, extra=extra)

                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                summary = self.read(os.path.join(LOG_FOLDER, "collection.txt"))
                self.assertIn(summary_line + "\n", summary)
                self.assertIn("finished:", summary)
                self.assertEqual(self.read(os.path.join(LOG_FOLDER, "systeminfo.txt")), content)

    def test_the_latest_500_reliability_records_newest_first(self):
        # Wine has no PowerShell and no records: the stand-in prints the
        # command line that the script gives PowerShell, as cmd passes it.
        result = self.run_script(path=self.tools("powershell.exe"))

        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        summary = self.read(os.path.join(LOG_FOLDER, "collection.txt"))
        self.assertIn("reliability.txt: Win32_ReliabilityRecords (status 0)", summary)
        command = self.read(os.path.join(LOG_FOLDER, "reliability.txt"))
        self.assertIn(" -NoProfile -NonInteractive -Command \"Get-CimInstance Win32_ReliabilityRecords"
                      " | Sort-Object TimeGenerated -Descending | Select-Object -First 500"
                      " TimeGenerated,SourceName,EventIdentifier,Message | Format-List\"", command)

    def stand_ins(self):
        """A folder with stand-ins for PowerShell and icacls (Wine's icacls
        does nothing and Wine has no PowerShell), which give owners and
        record what icacls was asked, with what the folder held then."""
        # Wine's cmd finds the cmd.exe that runs a "for /f" command on PATH.
        return self.tools("powershell.exe") + ";C:\\windows\\system32"

    def no_powershell(self):
        """As stand_ins, without PowerShell."""
        return self.tools() + ";C:\\windows\\system32"

    def icacls_calls(self, record):
        """(command line after the program, names listed then) of each call
        of the icacls stand-in, in order."""
        if not os.path.exists(record):
            return []
        with open(record, encoding="utf-8") as text:
            calls = [line.split("\t") for line in text.read().splitlines()]
        return [(command.split(".exe\" ", 1)[1].strip(), listed) for command, listed in calls]

    def test_log_is_taken_back_before_the_work_folder_and_handed_over_after_the_move(self):
        # Wine keeps no access lists: what the script asks of icacls, as a
        # table of command lines, with what the folder held at that moment.
        # log\ is taken back before anything is made in it (owner
        # Administrators, the starting user only to list and add files,
        # for log\ alone, nobody's rights reset, the inherited ones made
        # explicit for PowerShell to narrow, or removed where there is no
        # PowerShell to narrow them); log\Stabilitylog is handed over once
        # the work folder has been renamed to it.
        log = windows_path(self.path(LOG_DIR))
        owner = '/setowner *S-1-5-32-544'
        grants = '/grant:r "*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F" "*S-1-3-0:(OI)(IO)M"'
        back = f"/inheritance:d {grants}"
        user = "S-1-5-21-1004336348-1177238915-682003330-1001"
        azure = "S-1-12-1-3456789012-1234567890-1234567890-1234567890"
        unknown = ("administrators and SYSTEM; the user who started the host is unknown or no "
                   "user account")
        rows = [
            ("a local or domain user", True, user, [
                (f'"{log}" {owner}', ""),
                (f'"{log}" {back} "*{user}:(RD,WD,RA,REA,X,RC,S)"', ""),
                (f'"{log}\\Stabilitylog" /grant "*{user}:(OI)(CI)M"', "in place")],
             f"administrators and SYSTEM; {user} may add files to log\\ and gets "
             "log\\Stabilitylog"),
            ("an Azure AD user", True, azure, [
                (f'"{log}" {owner}', ""),
                (f'"{log}" {back} "*{azure}:(RD,WD,RA,REA,X,RC,S)"', ""),
                (f'"{log}\\Stabilitylog" /grant "*{azure}:(OI)(CI)M"', "in place")],
             f"administrators and SYSTEM; {azure} may add files to log\\ and gets "
             "log\\Stabilitylog"),
            ("the Administrators group", True, "S-1-5-32-544",
             [(f'"{log}" {owner}', ""), (f'"{log}" {back}', "")], unknown),
            ("Everyone", True, "S-1-1-0", [(f'"{log}" {owner}', ""), (f'"{log}" {back}', "")],
             unknown),
            ("no owner found", True, "", [(f'"{log}" {owner}', ""), (f'"{log}" {back}', "")],
             unknown),
            ("not a SID", True, "S-1-5-21-1&echo planted",
             [(f'"{log}" {owner}', ""), (f'"{log}" {back}', "")], unknown),
            ("no PowerShell", False, user,
             [(f'"{log}" {owner}', ""), (f'"{log}" /inheritance:r {grants}', "")],
             unknown + "; rights inherited from the host folder removed, PowerShell is not "
             "available"),
        ]
        for name, powershell, starter, expected, granted in rows:
            with self.subTest(name):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                record = os.path.join(self.temp, "icacls.txt")
                if os.path.exists(record):
                    os.remove(record)
                result = self.run_script(path=self.stand_ins() if powershell else self.tools(),
                                         extra={"AMBREL_POWERSHELL_OWNER": starter,
                                                "AMBREL_ICACLS_RECORD": record})

                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                calls = self.icacls_calls(record)
                self.assertEqual([command for command, _ in calls],
                                 [command for command, _ in expected])
                # Taken back while log\ was still empty; handed over with the
                # logs in place.
                for (_, listed), (_, when) in zip(calls, expected):
                    if when:
                        self.assertIn("collection.txt", listed.split(","))
                    else:
                        self.assertEqual(listed, "")
                summary = self.read(os.path.join(LOG_FOLDER, "collection.txt"))
                self.assertIn(f"rights in log: {granted}\n", summary)

    def test_a_take_back_that_fails_collects_nothing(self):
        # Each step of the take-back that cannot be done ends the script
        # before it makes anything in log\, with a line that says which.
        log = windows_path(self.path(LOG_DIR))
        user = "S-1-5-21-1004336348-1177238915-682003330-1001"
        rows = [
            ("no icacls", "no icacls", "", [],
             "icacls is not available"),
            ("the owner cannot be set", "icacls", "/setowner", ["/setowner"],
             "icacls failed to make Administrators the owner"),
            ("the rights cannot be set", "icacls", "/inheritance:", ["/setowner", "/inheritance:d"],
             "icacls failed to set its rights"),
            ("other accounts' rights cannot be narrowed", "icacls", "Set-Acl",
             ["/setowner", "/inheritance:d"],
             "PowerShell failed to narrow other accounts' rights"),
        ]
        for name, tools, fail, called, why in rows:
            with self.subTest(name):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                os.makedirs(self.path(LOG_DIR))
                record = os.path.join(self.temp, "icacls.txt")
                if os.path.exists(record):
                    os.remove(record)
                # Wine's own icacls is in system32: no system32 without one.
                path = self.stand_ins() if tools == "icacls" else self.tools(
                    "powershell.exe", icacls=False)
                result = self.run_script(path=path, extra={
                    "AMBREL_POWERSHELL_OWNER": user, "AMBREL_ICACLS_RECORD": record,
                    "AMBREL_ICACLS_FAIL": fail, "AMBREL_POWERSHELL_FAIL": fail})

                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(f"Collectlogs.cmd: nothing collected: {log} cannot be taken back: "
                              f"{why}\r\n".encode(), result.stderr)
                self.assertEqual(os.listdir(self.path(LOG_DIR)), [])
                self.assertEqual([command.split(" ")[1] for command, _ in
                                  self.icacls_calls(record)], called)

    def test_work_folders_of_interrupted_runs_go_into_the_logs(self):
        # Only one that Administrators own and no other account may write
        # is adopted; one of another owner, one that another account may
        # write, or one whose owner cannot be told (no PowerShell), stays as
        # it is. The stand-in gives the owner and then the accounts that may
        # write, as the script's query prints them.
        other = "S-1-5-21-1004336348-1177238915-682003330-1002"
        for name, owner, tools, left in [
                ("the administrators'", "S-1-5-32-544", True, None),
                ("a user's", "S-1-5-21-1004336348-1177238915-682003330-1001", True,
                 "not known to be the administrators'"),
                ("the administrators', another account may write it",
                 f"S-1-5-32-544 {other}", True, f"other accounts may write it: {other}"),
                ("its owner unknown", None, False, "not known to be the administrators'")]:
            with self.subTest(name):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                earlier = self.path(os.path.join(LOG_DIR, ".collecting-1234567"))
                os.makedirs(os.path.join(earlier, "Minidump"))
                with open(os.path.join(earlier, "collection.txt"), "wb") as out:
                    out.write(b"interrupted\r\n")
                with open(os.path.join(earlier, "Minidump", "a.dmp"), "wb") as out:
                    out.write(b"dump")
                result = self.run_script(path=self.stand_ins() if tools else self.no_powershell(),
                                         extra={"AMBREL_POWERSHELL_FOLDER_OWNER": owner or ""})

                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                summary = self.read(os.path.join(LOG_FOLDER, "collection.txt"))
                adopted = os.path.join(LOG_FOLDER, "interrupted-1234567")
                if left:
                    self.assertIn(f".collecting-1234567: left, {left}\n", summary)
                    self.assertEqual(self.read(os.path.join(earlier, "Minidump", "a.dmp")),
                                     "dump")
                    self.assertFalse(os.path.exists(self.path(adopted)))
                    continue
                self.assertEqual(self.read(os.path.join(adopted, "collection.txt")),
                                 "interrupted\n")
                self.assertEqual(self.read(os.path.join(adopted, "Minidump", "a.dmp")), "dump")
                self.assertIn(".collecting-1234567: an interrupted run's, collected as "
                              "interrupted-1234567", summary)
                self.assertEqual(sorted(os.listdir(self.path(LOG_DIR))), ["Stabilitylog"])
                self.assertFalse(os.path.exists(self.path(os.path.join(LOG_FOLDER, ".running"))))

    def test_a_link_at_log_or_its_logs_is_never_followed(self):
        # A link planted at log\ or at log\Stabilitylog: the script writes,
        # moves and asks icacls nothing, and says which it found. Wine 8 makes
        # no junction and no directory link (mklink /j and /d fail), but it
        # shows a Unix symbolic link to a folder as a reparse point, as
        # Windows shows both.
        # One is planted while the script runs (its work folder made): it
        # is found right before the move, and the work folder stays.
        log = windows_path(self.path(LOG_DIR))
        user = "S-1-5-21-1004336348-1177238915-682003330-1001"
        for name, planted, during in [("at log", LOG_DIR, False),
                                      ("at log\\Stabilitylog", LOG_FOLDER, False),
                                      ("at log\\Stabilitylog, during the run", LOG_FOLDER, True)]:
            with self.subTest(name):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                if os.path.islink(self.path(LOG_DIR)):
                    os.remove(self.path(LOG_DIR))
                os.makedirs(os.path.dirname(self.path(planted)), exist_ok=True)
                target = tempfile.mkdtemp(dir=self.temp)
                os.makedirs(os.path.join(target, "Stabilitylog"))
                with open(os.path.join(target, "Stabilitylog", "collection.txt"), "wb") as out:
                    out.write(b"the target's\r\n")
                before = tree_state(target)
                plant = functools.partial(os.symlink, target, self.path(planted))
                if not during:
                    plant()
                record = os.path.join(self.temp, "icacls.txt")
                if os.path.exists(record):
                    os.remove(record)
                result = self.run_script(
                    path=self.tools("powershell.exe", "systeminfo.exe") + ";C:\\windows\\system32",
                    extra={"AMBREL_POWERSHELL_OWNER": user, "AMBREL_ICACLS_RECORD": record},
                    during=plant if during else None)

                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                link = log if planted == LOG_DIR else f"{log}\\Stabilitylog"
                self.assertIn(f"Collectlogs.cmd: nothing collected: {link} is a link or "
                              "junction\r\n".encode(), result.stderr)
                self.assertEqual(tree_state(target), before)
                self.assertTrue(os.path.islink(self.path(planted)))
                if not during:
                    self.assertEqual(self.icacls_calls(record), [])
                    if planted == LOG_FOLDER:
                        self.assertEqual(os.listdir(self.path(LOG_DIR)), ["Stabilitylog"])
                else:
                    # Taken back, never handed over; the logs stay in the
                    # work folder.
                    self.assertEqual([command.split(" ")[1] for command, _ in
                                      self.icacls_calls(record)], ["/setowner", "/inheritance:d"])
                    left = sorted(os.listdir(self.path(LOG_DIR)))
                    self.assertEqual((len(left), left[-1]), (2, "Stabilitylog"), left)
                    self.assertIn("finished:", self.read(os.path.join(LOG_DIR, left[0],
                                                                      "collection.txt")))
                os.remove(self.path(planted))

    def test_earlier_logs_stay_and_the_new_ones_go_beside_them(self):
        # An earlier run's log folder is never moved into, nor entered: the
        # starting user's, or the administrators' alone, is moved whole into
        # the new one as earlier-<n>; another account's (its owner, or an
        # account that may write it), or one whose rights cannot be told, is
        # moved whole aside into log\account-<SID>-<n>, which is made and
        # given its rights (protected, that account may only list it) before
        # the move, and which the hand-over never reaches.
        log = windows_path(self.path(LOG_DIR))
        user = "S-1-5-21-1004336348-1177238915-682003330-1001"
        other = "S-1-5-21-1004336348-1177238915-682003330-1002"
        admins = '"*S-1-5-32-544:(OI)(CI)F" "*S-1-5-18:(OI)(CI)F"'
        rows = [
            ("the starting user's", True, f"S-1-5-32-544 {user}", None, None),
            ("the administrators' alone", True, "S-1-5-32-544", None, None),
            ("another account may write it", True, f"S-1-5-32-544 {other}", other,
             f'/inheritance:r /grant:r {admins} "*{other}:(RX)"'),
            ("another account owns it", True, f"{other} {user}", other,
             f'/inheritance:r /grant:r {admins} "*{other}:(RX)"'),
            ("its rights unknown", False, "", "unknown", f"/inheritance:r /grant:r {admins}"),
        ]
        for name, powershell, rights, account, aside_grant in rows:
            with self.subTest(name):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                self.seed_earlier_run()
                with open(self.path(os.path.join(LOG_FOLDER, "collection.txt")), "wb") as out:
                    out.write(b"an earlier summary\r\n")
                before = {path: value for path, value in self.snapshot().items()
                          if path.startswith(LOG_FOLDER + os.sep)}
                record = os.path.join(self.temp, "icacls.txt")
                if os.path.exists(record):
                    os.remove(record)
                result = self.run_script(
                    path=self.stand_ins() if powershell else self.no_powershell(),
                    extra={"AMBREL_POWERSHELL_OWNER": user,
                           "AMBREL_POWERSHELL_FOLDER_OWNER": rights,
                           "AMBREL_ICACLS_RECORD": record})

                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                after = self.snapshot()
                earlier = [entry for entry in os.listdir(self.path(LOG_FOLDER))
                           if entry.startswith("earlier-")]
                asides = [entry for entry in os.listdir(self.path(LOG_DIR))
                          if entry.startswith("account-")]
                if account is None:
                    self.assertEqual((len(earlier), asides), (1, []),
                                     os.listdir(self.path(LOG_DIR)))
                    moved = os.path.join(LOG_FOLDER, earlier[0])
                else:
                    self.assertEqual((earlier, len(asides)), ([], 1),
                                     os.listdir(self.path(LOG_DIR)))
                    self.assertRegex(asides[0], f"^account-{account}-[0-9]+$")
                    moved = os.path.join(LOG_DIR, asides[0], "Stabilitylog")
                    aside = f"{log}\\{asides[0]}"
                    calls = self.icacls_calls(record)
                    # Its rights set while it was still empty, before the
                    # move; the hand-over (when the user is known) is of the
                    # new logs alone.
                    self.assertIn((f'"{aside}" {aside_grant}', ""), calls)
                    if powershell:
                        self.assertEqual(calls[-1][0],
                                         f'"{log}\\Stabilitylog" /grant "*{user}:(OI)(CI)M"')
                        self.assertNotIn(asides[0], calls[-1][1].split(","))
                    self.assertIn(f"Collectlogs.cmd: {log}\\Stabilitylog of {account} moved "
                                  f"aside to {aside}\r\n".encode(), result.stderr)
                self.assertEqual({path: after.get(path.replace(LOG_FOLDER, moved, 1))
                                  for path in before}, before)
                self.assertIn("finished:", self.read(os.path.join(LOG_FOLDER, "collection.txt")))


class ConsoleTest(HostCase):
    """The host on a console of its own, as a double-click from Explorer
    starts it: Wine makes one for a program started on a terminal, with the
    host its only process. No display: the notice cannot be shown, and the
    host ends at once with 28672."""

    def start_on_terminal(self, no_wait, language="en_US.UTF-8"):
        env = self.display.environment(language, display=False)
        if not no_wait:
            del env[NO_WAIT]
        controller, terminal = pty.openpty()
        self.addCleanup(os.close, controller)
        host = subprocess.Popen(["wine", self.path(HOST_PROGRAM)], cwd=self.temp, env=env,
                                stdin=terminal, stdout=terminal, stderr=terminal)
        os.close(terminal)
        self.host = host
        return host, controller

    @staticmethod
    def read_until(controller, host, text):
        """What the terminal shows until `text`, or until the host has
        ended and nothing more comes; without the console's escapes."""
        shown = ""
        deadline = time.monotonic() + WAIT_SECONDS
        while time.monotonic() < deadline and text not in shown:
            ready, _, _ = select.select([controller], [], [], 0.2)
            if ready:
                try:
                    shown += re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "",
                                    os.read(controller, 4096).decode(errors="replace"))
                except OSError:  # the terminal's last process closed it
                    break
            elif host.poll() is not None:
                break
        return shown

    def test_a_console_of_its_own_waits_for_enter_after_the_summary(self):
        host, controller = self.start_on_terminal(no_wait=False)
        shown = self.read_until(controller, host, PRESS_ENTER)
        self.assertIn(PRESS_ENTER, shown)
        # The console wraps long lines at its width.
        joined = re.sub(r"[ \r\n]", "", shown)
        self.assertIn(f'"errorCode":{NOT_AGREED}', joined)
        self.assertLess(joined.index('"errorCode"'), joined.index(PRESS_ENTER.replace(" ", "")))
        # It waits: still running a while later, ended by Enter.
        time.sleep(1)
        self.assertIsNone(host.poll(), "the host ended without waiting for Enter")
        os.write(controller, b"\r")
        self.assertEqual(host.wait(timeout=WAIT_SECONDS), 1)

    def test_the_chinese_summary_reaches_the_console_as_its_characters(self):
        # The console takes the host's UTF-8 text as characters (UTF-16),
        # whatever its code page: no UTF-8 bytes read as another encoding.
        self.language = "zh_CN.UTF-8"
        host, controller = self.start_on_terminal(no_wait=True, language="zh_CN.UTF-8")
        summary = "\u672a\u6536\u96c6\uff1a\u65e0\u6cd5\u663e\u793a\u544a\u77e5\u5185\u5bb9"
        shown = self.read_until(controller, host, summary)
        self.assertIn(summary, shown)
        self.assertEqual(host.wait(timeout=WAIT_SECONDS), 1)

    def test_the_switch_turns_the_wait_off(self):
        host, controller = self.start_on_terminal(no_wait=True)
        self.assertEqual(host.wait(timeout=WAIT_SECONDS), 1)
        self.assertNotIn(PRESS_ENTER, self.read_until(controller, host, PRESS_ENTER))


class NamesTest(HostCase):
    """The host folder and the collected files by the names the system
    gives: a name that the ANSI code page spells with another folder's or
    file's name (best fit: \u015c as S, \uff33 as S) or not at all (?)."""

    # The host's own script: one file in the log folder.
    COLLECT = ('@echo off\r\nmkdir "%~dp0..\\..\\..\\log\\Stabilitylog"\r\n'
               '>"%~dp0..\\..\\..\\log\\Stabilitylog\\a.txt" echo collected\r\n')

    def move_host(self, name):
        """The host folder, moved to `name` beside where it was."""
        moved = os.path.join(self.temp, name)
        os.rename(self.root, moved)
        self.root = moved

    def agree(self, language):
        window = self.show_dialog(language)
        self.click(window, "agreebutton")
        return self.finish()

    def host_log(self):
        with open(self.path(HOST_LOG), encoding="utf-8") as log:
            return log.read()

    def test_a_host_folder_runs_its_own_script_whatever_its_name(self):
        # (folder, whether a host folder at the ASCII spelling "Spy" is
        # planted beside it, with a script that leaves a trace and an
        # archive of its own), in each language. The summary names the
        # folder's own archive, with that file's SHA-256; the planted one
        # is never named, read or changed.
        names = [("\u015cpy", True),   # Ŝpy
                 ("\uff33py", True),   # Ｓpy, full width
                 ("\u4e3b\u673a", False),  # 主机
                 ("\u0421\u043f\u0430\u0439", False),  # Спай
                 (os.path.join("Program Files", "Vendor \u00d6 \u4e3b\u673a \u00e9"), False)]
        planted_archive = b"PK\x05\x06" + bytes(18)  # an empty zip archive of the plant's
        cases = [(name, planted, language) for language in ("en_US.UTF-8", "zh_CN.UTF-8")
                 for name, planted in names]
        for name, planted, language in cases:
            with self.subTest(folder=name, language=language):
                self.root = os.path.join(self.temp, name)
                shutil.rmtree(self.root, ignore_errors=True)
                shutil.copytree(environment_path("AMBREL_HOST_FOLDER"), self.root)
                self.install_script(self.COLLECT)
                spy = os.path.join(self.temp, "Spy")
                shutil.rmtree(spy, ignore_errors=True)
                if planted:
                    os.makedirs(os.path.join(spy, os.path.dirname(SCRIPT)))
                    with open(os.path.join(spy, SCRIPT), "w", newline="") as out:
                        out.write(RAN_SCRIPT)
                    os.makedirs(os.path.join(spy, LOG_DIR))
                    with open(os.path.join(spy, ARCHIVE), "wb") as out:
                        out.write(planted_archive)
                    planted_state = os.stat(os.path.join(spy, ARCHIVE))
                run = self.agree(language)

                self.assertReport(run, 0)
                self.assertFalse(os.path.exists(os.path.join(spy, SCRIPT_RAN)),
                                 "the planted script ran")
                with open(self.path(ARCHIVE), "rb") as archive:
                    digest = hashlib.sha256(archive.read()).hexdigest()
                collected = ("\u7a33\u5b9a\u6027\u65e5\u5fd7\u5df2\u6536\u96c6\uff1a"
                             if language.startswith("zh") else "Stability logs collected: ")
                summary = next((line for line in run.stdout.splitlines()
                                if line.startswith(collected)), None)
                self.assertIsNotNone(summary, run.describe())
                self.assertTrue(summary.startswith(collected + windows_path(self.path(ARCHIVE))),
                                summary)
                self.assertIn(f"SHA-256 {digest}", summary)
                if planted:
                    self.assertEqual(sorted(os.listdir(spy)), ["log", "res"])
                    self.assertEqual(os.listdir(os.path.join(spy, LOG_DIR)), ["Stabilitylog.zip"])
                    self.assertNotIn(windows_path(spy) + "\\", run.stdout)
                    self.assertNotIn(hashlib.sha256(planted_archive).hexdigest(), run.stdout)
                    after = os.stat(os.path.join(spy, ARCHIVE))
                    self.assertEqual((after.st_ino, after.st_mtime_ns, after.st_atime_ns),
                                     (planted_state.st_ino, planted_state.st_mtime_ns,
                                      planted_state.st_atime_ns), "the planted archive was read")
                self.assertEqual(self.archive_members(), {"Stabilitylog\\a.txt": b"collected\r\n"})
                self.assertFalse(os.path.exists(self.path(LOG_FOLDER)))
                # The account's lock is taken on this folder too.
                self.assertNotIn("without the lock", self.host_log())
                self.tool("gone", DIALOG_CLASS, "10")

    def test_a_host_folder_that_the_elevated_start_cannot_name_gives_28673(self):
        # The script's path is longer than the shell's start takes; the
        # host's own is not. That is known before the notice: none is shown,
        # and the host ends without an answer.
        folder = "h" * (235 - len(windows_path(self.temp)) - 1)
        self.move_host(folder)
        self.install_script(RAN_SCRIPT)
        self.start_host("en_US.UTF-8")
        run = self.finish()

        self.assertReport(run, NOT_STARTED)
        self.assertFalse(os.path.exists(self.path(SCRIPT_RAN)), "the script ran")
        lines = [line for line in self.host_log().splitlines()
                 if "the host folder cannot be named" in line]
        self.assertEqual(len(lines), 1, self.host_log())
        self.assertIn(folder, lines[0])
        self.assertIn("longer than the elevated start takes", lines[0])

    def test_best_fit_twins_are_separate_members_in_the_order_of_their_code_points(self):
        # Files that the script leaves, named as the system spells them;
        # members in the set's order: ASCII paths in byte order, any other
        # after them in the order of its code points (UTF-8's byte order).
        files = [("S.txt", b"ascii S"),
                 ("Sdir/f.txt", b"in Sdir"),
                 ("\u015c.txt", b"S with circumflex"),
                 ("\u015cdir/f.txt", b"in the circumflex dir"),
                 ("\u4e2d.txt", b"zhong"),
                 ("\u65e5.txt", b"ri")]
        for language in ("en_US.UTF-8", "zh_CN.UTF-8"):
            with self.subTest(language=language):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                for name, data in files:
                    path = os.path.join(self.path(LOG_FOLDER), name)
                    os.makedirs(os.path.dirname(path), exist_ok=True)
                    with open(path, "wb") as out:
                        out.write(data)
                # A file that stays out (no data of its own), named in host.log.
                os.mkfifo(os.path.join(self.path(LOG_FOLDER), "\u0416fifo"))
                self.install_script(QUIET_SCRIPT)
                run = self.agree(language)

                self.assertReport(run, 0)
                with zipfile.ZipFile(self.path(ARCHIVE)) as archive:
                    names = [info.filename for info in archive.infolist()]
                    members = {info.filename: archive.read(info) for info in archive.infolist()}
                expected = ["Stabilitylog\\" + name.replace("/", "\\") for name, _ in files]
                self.assertEqual(names, expected)
                self.assertEqual(members, {"Stabilitylog\\" + name.replace("/", "\\"): data
                                           for name, data in files})
                log = self.host_log()
                self.assertIn("\\log\\Stabilitylog\\\u0416fifo", log)
                self.tool("gone", DIALOG_CLASS, "10")

    def test_a_unix_directory_link_in_the_log_folder_never_removes_its_target(self):
        # Wine 8 opens a Unix link to a directory as its target: a delete
        # would remove the target when it is empty. The link stays, named in
        # host.log, and is not counted as a file that stayed out.
        for name, target_files in [("a folder with a file", {"kept.txt": b"not the log's"}),
                                   ("an empty folder", {})]:
            with self.subTest(name):
                shutil.rmtree(self.path(LOG_DIR), ignore_errors=True)
                outside = os.path.join(self.temp, "outside")
                shutil.rmtree(outside, ignore_errors=True)
                os.makedirs(outside)
                for file, data in target_files.items():
                    with open(os.path.join(outside, file), "wb") as out:
                        out.write(data)
                os.makedirs(self.path(LOG_FOLDER))
                with open(os.path.join(self.path(LOG_FOLDER), "a.txt"), "wb") as out:
                    out.write(b"collected")
                link = os.path.join(self.path(LOG_FOLDER), "link")
                os.symlink(outside, link)
                self.install_script(QUIET_SCRIPT)
                run = self.agree("en_US.UTF-8")

                self.assertReport(run, 0)
                self.assertEqual(self.archive_members(), {"Stabilitylog\\a.txt": b"collected"})
                log = self.host_log()
                self.assertNotIn("stayed out", log)
                self.assertIn("a link to a directory stays: the system opens it as its "
                              "target: link(RemoveDir)", log)
                self.assertTrue(os.path.isdir(outside), "the link's target was removed")
                self.assertEqual(sorted(os.listdir(outside)), sorted(target_files))
                self.assertTrue(os.path.islink(link))
                self.assertEqual(os.listdir(self.path(LOG_FOLDER)), ["link"])
                self.tool("gone", DIALOG_CLASS, "10")


# Each test method becomes a CTest test: win_e2e.<prefix><name>.
class SmallScreenTest(HostCase):
    """The dialog on a 1024x600 screen (scripts/win-display's SIZE) at the
    DPI that Wine's LogPixels gives, in both languages: its lengths and font
    follow the DPI, it stays on the screen with its buttons, and where the
    notice does not fit, the notice scrolls and Agree does not count before
    its end has been shown."""

    DISPLAY_VARIABLE = "AMBREL_WIN_SMALL_DISPLAY_DIR"

    def check_at(self, dpi, scrolls, shrinks=False):
        self.assertEqual(self.display.screen_size(), (1024, 600))
        for language, locale in (("en-US", "en_US.UTF-8"), ("zh-CN", "zh_CN.UTF-8")):
            with self.subTest(language=language):
                try:
                    self.check_language_at(dpi, scrolls, shrinks, language, locale)
                finally:
                    # Nothing of this language's run is left for the next.
                    self.stop_host()
                    self.tool("gone", DIALOG_CLASS, "10", check=False)

    def check_language_at(self, dpi, scrolls, shrinks, language, locale):
        screen_width, screen_height = self.display.screen_size()
        self.display.set_dpi(dpi, locale)
        window = self.show_dialog(locale)
        # Common Controls 6, through the library's activation context.
        self.assertTrue(window["comctl32"], "comctl32.dll is not loaded")
        self.check_window(window, language)
        left, top, right, bottom = window["rect"]
        self.assertTrue(0 <= left < right <= screen_width and
                        0 <= top < bottom <= screen_height, window["rect"])
        # A button's face: a line of the message font and margins,
        # both grown with the DPI; smaller where the fixed parts have to
        # shrink to leave the notice room, but no smaller than at 72 DPI.
        agree = self.child(window, "agreebutton")["rect"]
        if shrinks:
            self.assertLess(agree[3] - agree[1], 26 * dpi // 96, agree)
            self.assertGreaterEqual(agree[3] - agree[1], 26 * 72 // 96, agree)
        else:
            self.assertGreaterEqual(agree[3] - agree[1], 26 * dpi // 96, agree)
        self.assertEqual(any(child["scrolls"] for child in window["children"]),
                         scrolls, window)
        unseen = self.texts(language)["scroll.unseen"]
        self.assertEqual(any(squeeze(child["text"]) == unseen and child["visible"]
                             for child in window["children"]), scrolls, window)
        if dpi in (96, 192, 288):
            self.screenshot(window, f"{language}-{dpi}dpi")
        agree = self.child(window, "agreebutton")
        self.assertEqual(agree["enabled"], not scrolls, agree)
        if scrolls:
            # Before the notice's end has been shown, Agree is greyed, and
            # a line left of the buttons, in their row, says why; a click
            # on it is no consent: the cancel after it ends the run.
            line = next(child for child in window["children"]
                        if child["visible"] and squeeze(child["text"]) == unseen)
            self.assertLessEqual(line["rect"][2], agree["rect"][0], line)
            self.assertLess(line["rect"][1], agree["rect"][3], line)
            self.assertGreater(line["rect"][3], agree["rect"][1], line)
            self.assertLessEqual(line["rect"][3], bottom, line)
            self.click(window, "agreebutton")
            self.display.xdotool("key", "alt+a")
            self.display.xdotool("key", "a")
            if dpi == 288:
                self.page_down_by_the_track(window)
            self.display.xdotool("key", "End")
            deadline = time.monotonic() + WAIT_SECONDS
            while not self.child(window, "agreebutton")["enabled"]:
                self.assertLess(time.monotonic(), deadline, "Agree stayed disabled")
                time.sleep(0.2)
                window = self.tool("show", DIALOG_CLASS, "0")
            # Shown to its end: Agree counts, and the line has gone.
            self.assertFalse(any(squeeze(child["text"]) == unseen and child["visible"]
                                 for child in window["children"]), window)
            if dpi == 192:
                self.screenshot(window, f"{language}-{dpi}dpi-seen")
        self.click(window, "cancelbutton")
        run = self.finish()
        self.assertReport(run, NOT_AGREED)
        self.assertFalse(os.path.exists(self.path(SCRIPT_RAN)), "the script ran")

    def page_down_by_the_track(self, window):
        """Clicks the scroll bar's track just above its lower arrow, below
        the thumb until the end, until the notice's end has been shown
        (Agree counts): each click pages by the height shown."""
        view = next(child for child in window["children"] if child["scrolls"])
        bar = view["scroll_bar"]
        self.assertIsNotNone(bar, view)
        left, top, right, bottom = bar["rect"]
        self.assertGreater(bottom - top, 2 * bar["arrow"] + 4, f"no track between the arrows: {bar}")
        clicks = 0
        while not self.child(window, "agreebutton")["enabled"]:
            self.assertLess(clicks, 40, f"40 clicks on the track did not reach the end: {bar}")
            y = bottom - bar["arrow"] - 2
            self.display.click([left, y, right, y + 1])
            clicks += 1
            window = self.tool("show", DIALOG_CLASS, "0")
        return clicks

    def setUp(self):
        super().setUp()
        self.install_script(RAN_SCRIPT)

    def test_at_96_dpi_the_notice_fits(self):
        self.check_at(96, scrolls=False)

    def test_at_144_dpi_the_notice_fits(self):
        self.check_at(144, scrolls=False)

    def test_at_192_dpi_the_notice_scrolls(self):
        self.check_at(192, scrolls=True)

    def test_at_288_dpi_the_fixed_parts_shrink_and_the_buttons_stay_inside(self):
        self.check_at(288, scrolls=True, shrinks=True)


CTEST_PREFIXES = {WindowsHostTest: "", CollectionScriptTest: "collectlogs.", NamesTest: "names.",
                  ConsoleTest: "console.", SmallScreenTest: "small_screen."}


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        list_tests(CTEST_PREFIXES)
    else:
        unittest.main()
