#!/usr/bin/env python3
"""End-to-end tests of the consent dialog on small and dumb terminals.

The installed host runs in a pseudo-terminal of a given size or type, as in
host_e2e.py, whose helpers these tests use. On a terminal too small for the
notice the dialog scrolls it above the buttons, and Agree counts only once
all of it has been on screen; below the size for its title, three lines of
it and the buttons, one line says what size it needs; on a wide one it keeps
an 80-column measure; words and Chinese punctuation wrap whole. A terminal
that cannot place its cursor gets the notice as plain lines.

usage: terminal_e2e.py --list | [unittest arguments]
The installed host folder is named by the environment variable
AMBREL_HOST_FOLDER.
"""
import fcntl
import os
import re
import struct
import sys
import termios
import unicodedata
import unittest
from unittest import mock

import host_e2e
from host_e2e import (AGREE, CAPTION, HEADING, NOT_AGREED, RAN_SCRIPT, ESCAPE_SEQUENCE, HostCase,
                      needs_root, notice_texts, screen_text, squeeze)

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
ARCHIVE_TEXT = "stabilitylog.archive"
TITLE = "window.title"
SMALL = "screen.small"
# The widest that the notice is drawn, on a terminal of any width.
MEASURE = 80
# Sizes too small for the whole notice, large enough for its title, three
# lines of it, the hint and the buttons: the notice scrolls.
SMALL_SIZES = [(40, 12), (30, 12)]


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
        return self.started_session(env, columns=columns, rows=rows)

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
        session = self.start(40, 12, env={"LANG": "zh_CN.UTF-8"})
        frame = self.wait_for_frame(session, ["[1-", chinese[UNSEEN][:10]])
        self.assertFits(frame, 40, 12)
        self.assertEqual(frame[0], chinese[TITLE], frame)
        mark = session.mark()
        session.send(DOWN * 150)
        frame = self.wait_for_frame(session, [chinese[SEEN][:10]], since=mark)
        self.assertFits(frame, 40, 12)
        self.assertIn(squeeze(chinese["button.agree"]), squeeze(frame[-1]))
        session.send(b"c")
        self.assertReport(session.finish(), NOT_AGREED)

    def test_a_resized_terminal_is_drawn_to_its_new_size(self):
        texts = notice_texts(self.folder, "en-US")
        session = self.start(30, 12)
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
        self.resize(session, 100, 8)
        self.wait_for_frame(session, ["[1-"], since=mark)
        self.assertFits(last_frame(session.output), 100, 8)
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
        self.resize(session, 30, 12)
        frame = self.wait_for_frame(session, ["[1-"], since=mark)
        self.assertIn(squeeze(texts[SEEN])[:20], squeeze("".join(frame)))
        session.send(b"a")
        self.assertReport(session.finish(), 0)

    # -- the notice at every size ------------------------------------------------

    def words_of(self, texts):
        """Every word of the texts, as the dialog may show it."""
        words = set()
        for text in texts.values():
            words.update(text.split())
        return words

    def assertWholeWords(self, frame, words):
        """Each row holds whole words of the texts, buttons and the hint's
        position aside: nothing is cut in the middle of a word."""
        for row in frame:
            row = re.sub(r"\[[ >][^\]]*[ <]\]|\[\d+-\d+/\d+\]", " ", row)
            for word in row.split():
                self.assertIn(word, words, frame)

    def test_the_notice_at_every_size(self):
        texts = notice_texts(self.folder, "en-US")
        words = self.words_of(texts)
        small = texts[SMALL]
        for columns, rows in [(40, 12), (80, 24), (80, 1), (80, 5), (200, 60), (20, 30)]:
            with self.subTest(f"{columns}x{rows}"):
                session = self.start(columns, rows)
                session.wait_for(["(c)"] if rows >= 7 and columns >= 28 else ["read the notice"])
                frame = last_frame(session.output)
                self.assertFits(frame, columns, rows)
                if (columns, rows) == (40, 12):
                    # The title whole on its row, the hint whole, words unbroken.
                    self.assertEqual(frame[0], texts[TITLE], frame)
                    hint = " ".join(row for row in frame if row.startswith("[1-") or
                                    frame.index(row) > [r[:3] for r in frame].index("[1-"))
                    self.assertIn(squeeze(texts[UNSEEN]), squeeze(hint), frame)
                    self.assertWholeWords(frame, words)
                elif (columns, rows) == (80, 24):
                    # All of the notice, down to what becomes of an earlier
                    # archive, on one screen.
                    self.assertWholeWords(frame, words)
                    shown = squeeze("".join(frame))
                    self.assertIn(squeeze(texts[ARCHIVE_TEXT]), shown)
                    self.assertIn(squeeze("An earlier archive log/Stabilitylog.zip is replaced "
                                          "by the new one"), shown)
                    self.assertIn(squeeze(texts[QUESTION]), shown)
                    # Folded, the caption whole.
                    mark = session.mark()
                    session.send(b"m")
                    session.wait_for([texts[CAPTION].split()[-1]], since=mark)
                    self.assertEqual(" ".join(last_frame(session.output)), texts[CAPTION])
                    session.send(b"z")
                    session.wait_for([texts[AGREE]], since=mark)
                elif columns == 200:
                    # A readable measure of 80 columns, with the buttons at
                    # its right edge.
                    text_rows = [row for row in frame if row and "[" not in row]
                    edge = max(columns_of(row) for row in text_rows)
                    self.assertLessEqual(edge, MEASURE, frame)
                    self.assertGreaterEqual(edge, MEASURE - 5, frame)
                    buttons = [row for row in frame if "(c)" in row][0]
                    self.assertEqual(columns_of(buttons.rstrip()), MEASURE, frame)
                else:
                    # One line says what size the notice needs.
                    needed = re.search(r"(\d+)×(\d+)", " ".join(frame))
                    self.assertIsNotNone(needed, frame)
                    self.assertEqual(" ".join(frame),
                                     small.replace("{size}", needed.group(0)), frame)
                    needed_columns, needed_rows = map(int, needed.groups())
                    self.assertTrue(columns < needed_columns or rows < needed_rows, frame)
                    # Agree does not count; Cancel, Esc and x close.
                    session.send(b"a")
                    self.assertStillOpen(session)
                    session.send({1: b"\x1b", 5: b"x"}.get(rows, b"c"))
                    self.assertReport(session.finish(), NOT_AGREED)
                    self.assertTerminalRestored(session)
                    continue
                session.send(b"c")
                self.assertReport(session.finish(), NOT_AGREED)

    def test_a_terminal_made_large_enough_shows_the_notice(self):
        texts = notice_texts(self.folder, "en-US")
        session = self.start(80, 3)
        session.wait_for(["read the notice"])
        needed = re.search(r"(\d+)×(\d+)", " ".join(last_frame(session.output)))
        columns, rows = int(needed.group(1)), int(needed.group(2))
        mark = session.mark()
        self.resize(session, 80, rows)
        frame = self.wait_for_frame(session, ["[1-", texts[AGREE]], since=mark)
        self.assertFits(frame, 80, rows)
        self.assertEqual(frame[0].split()[:3], texts[TITLE].split()[:3], frame)
        # The title, three lines of the notice, the hint and the buttons.
        self.assertGreaterEqual(len([row for row in frame[:-1] if not row.startswith("[")]), 4)
        session.send(b"x")
        self.assertReport(session.finish(), NOT_AGREED)
        self.assertLessEqual(columns, 40)

    def test_chinese_lines_never_begin_with_closing_punctuation(self):
        chinese = notice_texts(self.folder, "zh-CN")
        for columns, rows in [(40, 12), (33, 40), (57, 40)]:
            with self.subTest(f"{columns}x{rows}"):
                session = self.start(columns, rows, env={"LANG": "zh_CN.UTF-8"})
                session.wait_for([chinese["button.cancel"]])
                mark = session.mark()
                session.send(END)
                session.settle()
                for frame in (last_frame(session.output[:mark]), last_frame(session.output)):
                    self.assertFits(frame, columns, rows)
                    for row in frame:
                        self.assertFalse(row and row[0] in "，。；：、）」！？", frame)
                session.send(b"c")
                self.assertReport(session.finish(), NOT_AGREED)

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
                # Tab to the title's buttons: the row with the focus is printed.
                session.send(b"\t")
                session.wait_for(["[>Cancel (c)<]"], since=mark)
                mark = session.mark()
                session.send(b"\t")
                session.wait_for(["[>Minimise (m)<]"], since=mark)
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
        host_e2e.use_own_folders()
        unittest.main()
