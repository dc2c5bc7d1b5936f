#!/usr/bin/env python3
"""End-to-end tests of the consent dialog on small and dumb terminals.

The installed host runs in a pseudo-terminal of a given size or type, as in
host_e2e.py, whose helpers these tests use. On a terminal too small for the
notice the dialog scrolls it above the buttons, and Agree counts only once
all of it has been on screen; a terminal that cannot place its cursor gets
the notice as plain lines.

usage: terminal_e2e.py --list | [unittest arguments]
The installed host folder is named by the environment variable
AMBREL_HOST_FOLDER.
"""
import fcntl
import os
import signal
import struct
import sys
import termios
import unicodedata
import unittest
from unittest import mock

import host_e2e
from host_e2e import (AGREE, HEADING, NOT_AGREED, RAN_SCRIPT, ESCAPE_SEQUENCE, HostCase,
                      TerminalSession, needs_root, notice_texts, screen_text, squeeze)

CLEAR = b"\x1b[H\x1b[2J"
LEAVE = b"\x1b[?25h"
PAGE_DOWN = b"\x1b[6~"
PAGE_UP = b"\x1b[5~"
DOWN = b"\x1b[B"
END = b"\x1b[F"
HOME = b"\x1b[H"
LEFT = b"\x1b[D"
UNSEEN = "scroll.unseen"
SEEN = "scroll.seen"
QUESTION = "stabilitylog.question"
# The sizes that showed only the buttons before the notice scrolled.
SMALL_SIZES = [(30, 8), (10, 5)]


def columns_of(text):
    return sum(2 if unicodedata.east_asian_width(c) in "WF" else
               0 if unicodedata.combining(c) else 1 for c in text)


def last_frame(output):
    """The rows of the last frame drawn, as text without escape sequences."""
    start = output.rfind(CLEAR)
    if start < 0:
        return []
    frame = output[start + len(CLEAR):]
    end = frame.find(LEAVE)
    if end >= 0:
        frame = frame[:end]
    return [ESCAPE_SEQUENCE.sub("", row) for row in
            frame.decode("utf-8", errors="replace").split("\r\n")]


class TerminalTest(HostCase):
    """The dialog on terminals of a size or type of the test's."""

    def start(self, columns=100, rows=40, env=None):
        session = TerminalSession(self.folder, env, columns=columns, rows=rows)
        self.addCleanup(session.close)
        self.addCleanup(lambda: session.process.poll() is None and
                        os.killpg(session.process.pid, signal.SIGKILL))
        return session

    def wait_for_frame(self, session, texts, since=0):
        """Waits for `texts` in a frame drawn after `since`; returns that
        frame's rows."""
        session.wait_for(texts, since)
        return last_frame(session.output)

    def assertFits(self, rows, columns, lines):
        self.assertLessEqual(len(rows), lines, rows)
        for row in rows:
            self.assertLessEqual(columns_of(row), columns, rows)

    def assertStillOpen(self, session):
        session.settle()
        self.assertIsNone(session.process.poll(), "the dialog closed")

    def resize(self, session, columns, rows):
        fcntl.ioctl(session.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    # -- too small for the notice ---------------------------------------------

    def test_small_terminal_scrolls_the_notice_above_the_buttons(self):
        texts = notice_texts(self.folder, "en-US")
        for columns, rows in SMALL_SIZES:
            with self.subTest(f"{columns}x{rows}"):
                session = self.start(columns, rows)
                frame = self.wait_for_frame(session, ["[1-"])
                # It starts at the top, and the buttons stay in view.
                self.assertFits(frame, columns, rows)
                self.assertTrue(frame[0].startswith("Stability"), frame)
                # The button row is right-aligned, so it may start with spaces.
                self.assertTrue(frame[-1].lstrip().startswith(("[ Agree (a)", "[>Cancel (")),
                                frame)
                if columns >= 30:
                    self.assertIn(squeeze(texts[UNSEEN])[:20], squeeze("".join(frame)))
                    self.assertIn(squeeze(texts[HEADING])[:20], squeeze("".join(frame)))
                # Agree does not count yet; every frame still fits.
                mark = session.mark()
                session.send(b"a" + PAGE_DOWN + DOWN + END + PAGE_UP + HOME)
                self.assertStillOpen(session)
                self.assertGreater(session.output.count(CLEAR, mark), 0)
                for part in session.output[mark:].split(CLEAR)[1:]:
                    self.assertFits(last_frame(CLEAR + part), columns, rows)
                session.send(b"c")
                run = session.finish()
                self.assertReport(run, NOT_AGREED)
                self.assertTerminalRestored(session)
                self.folder = host_e2e.HostFolder(self.temp)

    @needs_root
    def test_small_terminal_agrees_once_the_whole_notice_was_on_screen(self):
        texts = notice_texts(self.folder, "en-US")
        # The narrow one takes pages, the other lines.
        for (columns, rows), step in zip(SMALL_SIZES, [DOWN, PAGE_DOWN]):
            with self.subTest(f"{columns}x{rows}"):
                self.folder.install_script(RAN_SCRIPT)
                session = self.start(columns, rows)
                self.wait_for_frame(session, ["[1-"])
                session.send(b"a")
                self.assertStillOpen(session)
                mark = session.mark()
                session.send(step * 150)
                session.settle()
                frame = last_frame(session.output)
                self.assertFits(frame, columns, rows)
                if columns >= 30:
                    self.assertIn(squeeze(texts[SEEN])[:20], squeeze("".join(frame)))
                    self.assertIn(squeeze(texts[QUESTION])[-12:], screen_text(
                        session.output[mark:]))
                session.send(b"a")
                run = session.finish()
                self.assertReport(run, 0)
                self.assertTrue(os.path.exists(self.folder.path(
                    os.path.join(os.path.dirname(host_e2e.SCRIPT), "ran"))))
                self.assertTerminalRestored(session)
                self.folder = host_e2e.HostFolder(self.temp)

    def test_small_terminal_hints_in_the_users_language(self):
        chinese = notice_texts(self.folder, "zh-CN")
        session = self.start(30, 8, env={"LANG": "zh_CN.UTF-8"})
        frame = self.wait_for_frame(session, ["[1-", chinese[UNSEEN][:10]])
        self.assertFits(frame, 30, 8)
        mark = session.mark()
        session.send(DOWN * 150)
        frame = self.wait_for_frame(session, [chinese[SEEN][:10]], since=mark)
        self.assertFits(frame, 30, 8)
        self.assertIn(squeeze(chinese["button.agree"]), squeeze(frame[-1]))
        session.send(b"c")
        self.assertReport(session.finish(), NOT_AGREED)

    def test_a_resized_terminal_is_drawn_to_its_new_size(self):
        texts = notice_texts(self.folder, "en-US")
        session = self.start(30, 8)
        self.wait_for_frame(session, ["[1-"])
        # Larger: all of it fits, with no hint.
        mark = session.mark()
        self.resize(session, 100, 40)
        frame = self.wait_for_frame(session, [texts[HEADING], texts[QUESTION], texts[AGREE]],
                                    since=mark)
        self.assertFits(frame, 100, 40)
        self.assertNotIn("[1-", "".join(frame))
        # Smaller again, lower only.
        mark = session.mark()
        self.resize(session, 100, 6)
        self.wait_for_frame(session, ["[1-"], since=mark)
        self.assertFits(last_frame(session.output), 100, 6)
        session.send(b"x")
        run = session.finish()
        self.assertReport(run, NOT_AGREED)

    @needs_root
    def test_all_of_the_notice_once_on_screen_stays_seen_on_a_smaller_terminal(self):
        self.folder.install_script(RAN_SCRIPT)
        texts = notice_texts(self.folder, "en-US")
        session = self.start()
        session.wait_for([texts[HEADING], texts[AGREE]])
        mark = session.mark()
        self.resize(session, 30, 8)
        frame = self.wait_for_frame(session, ["[1-"], since=mark)
        self.assertIn(squeeze(texts[SEEN])[:20], squeeze("".join(frame)))
        session.send(b"a")
        self.assertReport(session.finish(), 0)

    # -- no cursor addressing -------------------------------------------------

    def plain_session(self, term):
        """The host with TERM set to `term`, or without TERM when it is None."""
        if term is not None:
            return self.start(60, 10, env={"TERM": term})
        plain = host_e2e.host_environment

        def without_term(extra):
            env = plain(extra)
            env.pop("TERM", None)
            return env

        with mock.patch.object(host_e2e, "host_environment", without_term):
            return self.start(60, 10)

    def test_dumb_terminal_gets_the_notice_once_as_plain_lines(self):
        texts = notice_texts(self.folder, "en-US")
        for term in ["dumb", "", None]:
            with self.subTest(f"TERM={term!r}"):
                session = self.plain_session(term)
                session.wait_for([texts[HEADING], texts[QUESTION], texts[AGREE]])
                # Agree is the focus after Left; the notice is not printed again.
                mark = session.mark()
                session.send(LEFT)
                session.wait_for(["[>Agree (a)<]"], since=mark)
                session.send(PAGE_DOWN + b"m")
                session.wait_for(["the notice is minimised"], since=mark)
                session.send(b"z")
                session.settle()
                session.send(b"c")
                run = session.finish()
                self.assertReport(run, NOT_AGREED)
                self.assertNotIn(b"\x1b", session.output)
                self.assertEqual(screen_text(session.output).count(squeeze(texts[HEADING])), 1)
                # Every line is a line of its own, within the width.
                for line in session.output.decode("utf-8").split("\r\n"):
                    self.assertLessEqual(columns_of(line), 60, line)
                self.assertTerminalRestored(session)
                self.folder = host_e2e.HostFolder(self.temp)

    @needs_root
    def test_dumb_terminal_agrees_with_the_same_keys(self):
        texts = notice_texts(self.folder, "en-US")
        # One key at a time, or a line of one key as a terminal that sends
        # whole lines does.
        for keys in [[b"a"], [LEFT, b"\r"], [b"a\r\n"]]:
            with self.subTest(repr(keys)):
                self.folder.install_script(RAN_SCRIPT)
                session = self.start(30, 8, env={"TERM": "dumb"})
                session.wait_for([texts[HEADING], texts[AGREE]])
                for key in keys:
                    session.send(key)
                    session.settle()
                run = session.finish()
                self.assertReport(run, 0)
                self.assertNotIn(b"\x1b", session.output)
                self.assertTerminalRestored(session)
                self.folder = host_e2e.HostFolder(self.temp)


# Each test method becomes a CTest test: e2e.terminal.<name>.
if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        for method in unittest.TestLoader().getTestCaseNames(TerminalTest):
            print(f"terminal.{method.removeprefix('test_')}=TerminalTest.{method}")
    else:
        unittest.main()
