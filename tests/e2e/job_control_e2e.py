#!/usr/bin/env python3
"""End-to-end tests of the host under a shell's job control.

An interactive bash runs on a pseudo-terminal as its controlling terminal,
and starts the installed host as a job. The test stops the job as the
shell's job control does (SIGTSTP to the terminal's foreground process
group), then types `fg` or `bg` to the shell: the dialog gives the terminal
back when it stops, takes it again and draws itself anew when it comes back
to the foreground, and leaves it alone in the background. A stop during the
collection script leaves the shell's terminal usable, and the collection
goes on after `fg`.

usage: job_control_e2e.py --list | [unittest arguments]
The installed host folder is named by the environment variable
AMBREL_HOST_FOLDER.
"""
import fcntl
import os
import re
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

import host_e2e
from host_e2e import (HEADING, NOT_AGREED, REPORT, ESCAPE_SEQUENCE, HostCase, needs_root,
                      notice_texts, screen_text, squeeze)

CLEAR = b"\x1b[H\x1b[2J"
ENTER_SCREEN = b"\x1b[?1049h"
LEAVE_SCREEN = b"\x1b[?1049l"
PROMPT = "jobshell$ "
STOPPED = "Stopped"


class ShellSession(host_e2e.TerminalSession):
    """An interactive bash with job control on a pseudo-terminal; the host
    runs as one of its jobs."""

    def __init__(self, folder, columns=100, rows=40):
        self.master, self.slave = os.openpty()
        fcntl.ioctl(self.slave, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))
        self.modes_before = termios.tcgetattr(self.slave)
        self.output = b""
        self.folder = folder
        env = host_e2e.host_environment(None)
        env.update(PS1=PROMPT, HISTFILE="/dev/null", PROMPT_COMMAND="")

        def prepare():
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        self.process = subprocess.Popen(
            ["bash", "--norc", "--noprofile", "-i"], cwd=tempfile.gettempdir(), env=env,
            stdin=self.slave, stdout=self.slave, stderr=self.slave, start_new_session=True,
            preexec_fn=prepare)
        self.wait_for([PROMPT])

    def type_line(self, line):
        self.send(line.encode() + b"\r")

    def start_host(self, before=""):
        """Types the line that starts the host, after the shell's command
        `before`; returns the mark before it."""
        mark = self.mark()
        self.type_line(before + os.path.join(self.folder.root, host_e2e.HOST_PROGRAM))
        return mark

    def foreground_group(self):
        return os.tcgetpgrp(self.master)

    def stop_job(self):
        """SIGTSTP to the terminal's foreground group, as the shell sends it
        for Ctrl-Z; waits until the shell says the job stopped."""
        group = self.foreground_group()
        self.assertion(group != self.process.pid, "no job is in the foreground")
        mark = self.mark()
        os.killpg(group, signal.SIGTSTP)
        self.wait_for([STOPPED, PROMPT], since=mark)
        return group, mark

    def job_state(self, group):
        """The state letter of the job's first process (T: stopped)."""
        with open(f"/proc/{group}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]

    def host_status(self):
        """The host's exit status, asked of the shell once the job ended."""
        mark = self.mark()
        self.type_line("echo host-status=$?")
        self.wait_for(["host-status="], since=mark)
        found = re.search(r"host-status=(\d+)", screen_text(self.output[mark:]))
        return int(found.group(1))

    def report(self, since=0):
        text = ESCAPE_SEQUENCE.sub("", self.output[since:].decode("utf-8", errors="replace"))
        found = REPORT.search(text.replace("\r\n", "\n"))
        return found.group(0) if found else None

    @staticmethod
    def assertion(condition, message):
        if not condition:
            raise AssertionError(message)

    def end(self):
        if self.process.poll() is None:
            self.type_line("exit")
            try:
                self.process.wait(timeout=host_e2e.WAIT_SECONDS)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.close()


class JobControlTest(HostCase):
    """The host as a job of an interactive shell."""

    def shell(self):
        session = ShellSession(self.folder)
        self.addCleanup(session.end)
        self.addCleanup(lambda: self.kill_jobs(session))
        return session

    def wait_for_dialog(self, session, since):
        """Waits until the notice has been drawn after the mark `since`."""
        texts = notice_texts(self.folder, "en-US")
        session.wait_for([texts[HEADING], texts[host_e2e.AGREE]], since=since)

    def dialog_in_shell(self, before=""):
        """A shell that has started the host (after its command `before`),
        whose notice has been drawn; returns the shell and the mark before
        the host's start."""
        session = self.shell()
        start = session.start_host(before)
        self.wait_for_dialog(session, start)
        return session, start

    @staticmethod
    def kill_jobs(session):
        if session.master is None or session.process.poll() is not None:
            return
        try:
            group = session.foreground_group()
        except OSError:
            return
        if group != session.process.pid:
            os.killpg(group, signal.SIGKILL)

    def assertDialogAnswers(self, session, since):
        """The notice is drawn whole on the alternate screen after `since`,
        and Agree ends the dialog: the collection runs and reports 0."""
        self.wait_for_dialog(session, since)
        self.assertIn(ENTER_SCREEN, session.output[since:])
        self.assertIn(CLEAR, session.output[since:])
        mark = session.mark()
        session.send(b"a")
        session.wait_for([PROMPT], since=mark)
        report = session.report(mark)
        self.assertIsNotNone(report, screen_text(session.output[mark:]))
        self.assertIn('"errorCode":0', report)
        self.assertEqual(session.host_status(), 0)
        self.assertTrue(os.path.exists(self.folder.path(host_e2e.ARCHIVE)))

    def assertShellTerminal(self, session, since=None):
        """The terminal after a stop is the shell's: it echoes and answers a
        command line, off the alternate screen that the dialog left after
        `since`."""
        if since is not None:
            self.assertIn(LEAVE_SCREEN, session.output[since:])
        mark = session.mark()
        session.type_line("echo usable-$((6*7))")
        session.wait_for(["echo usable-$((6*7))", "usable-42", PROMPT], since=mark)

    @needs_root
    def test_a_stopped_dialog_gives_the_terminal_back_and_answers_after_fg(self):
        self.folder.install_script(COLLECTING_SCRIPT)
        session, _ = self.dialog_in_shell()
        group, stopped = session.stop_job()
        self.assertEqual(session.job_state(group), "T")
        self.assertShellTerminal(session, stopped)
        mark = session.mark()
        session.type_line("fg")
        self.assertDialogAnswers(session, mark)

    @needs_root
    def test_after_a_stop_it_cannot_see_the_dialog_takes_its_modes_back_on_fg(self):
        # SIGSTOP reaches no handler: the terminal stays in the dialog's
        # modes until the shell puts back its own (echo, whole lines). After
        # fg the dialog takes its modes again before it draws: a key is read
        # at once, not echoed.
        self.folder.install_script(COLLECTING_SCRIPT)
        session, _ = self.dialog_in_shell()
        group = session.foreground_group()
        mark = session.mark()
        os.killpg(group, signal.SIGSTOP)
        session.wait_for([STOPPED, PROMPT], since=mark)
        self.assertEqual(session.job_state(group), "T")
        session.type_line("stty sane")
        mark = session.mark()
        session.type_line("fg")
        self.wait_for_dialog(session, mark)
        drawn = session.mark()
        session.send(b"a")
        session.wait_for([PROMPT], since=drawn)
        self.assertIn('"errorCode":0', session.report(drawn) or "")
        self.assertEqual(session.host_status(), 0)

    @needs_root
    def test_ctrl_z_in_the_dialog_stops_it_as_the_shell_would(self):
        # Raw mode takes Ctrl-Z from the terminal's own suspend; the dialog
        # stops itself, as full-screen programs do.
        self.folder.install_script(COLLECTING_SCRIPT)
        session, _ = self.dialog_in_shell()
        group = session.foreground_group()
        mark = session.mark()
        session.send(b"\x1a")
        session.wait_for([STOPPED, PROMPT], since=mark)
        self.assertEqual(session.job_state(group), "T")
        self.assertShellTerminal(session, mark)
        mark = session.mark()
        session.type_line("fg")
        self.assertDialogAnswers(session, mark)

    @needs_root
    def test_a_dialog_continued_in_the_background_waits_for_fg(self):
        self.folder.install_script(COLLECTING_SCRIPT)
        session, _ = self.dialog_in_shell()
        group, _ = session.stop_job()
        mark = session.mark()
        session.type_line("bg")
        session.wait_for(["[1]+", PROMPT], since=mark)
        time.sleep(1)  # the dialog's checks of the foreground come every half second
        session.settle()
        # Running, not stopped again by a change of the terminal's modes
        # (SIGTTOU) or a read (SIGTTIN), and nothing drawn.
        self.assertNotEqual(session.job_state(group), "T")
        self.assertNotIn(STOPPED, screen_text(session.output[mark:]))
        self.assertNotIn(ENTER_SCREEN, session.output[mark:])
        self.assertShellTerminal(session, 0)
        mark = session.mark()
        session.type_line("fg")
        self.assertDialogAnswers(session, mark)

    def test_where_the_stop_is_ignored_the_dialog_does_not_stop(self):
        # Started with SIGTSTP ignored (as nohup and shells without job
        # control leave it), the dialog does not stop: the signal stays
        # ignored, and the dialog still answers.
        session, _ = self.dialog_in_shell(before="trap '' TSTP; ")
        group = session.foreground_group()
        os.killpg(group, signal.SIGTSTP)
        time.sleep(0.5)
        session.settle()
        self.assertNotEqual(session.job_state(group), "T")
        mark = session.mark()
        session.send(b"x")
        session.wait_for([PROMPT], since=mark)
        self.assertEqual(session.host_status(), 1)
        self.assertIn(f'"errorCode":{NOT_AGREED}', session.report(mark) or "")

    @needs_root
    def test_a_stop_during_the_script_leaves_the_terminal_usable_and_the_collection_goes_on(self):
        self.folder.install_script(WAITING_SCRIPT)
        session, start = self.dialog_in_shell()
        session.send(b"a")
        started = self.folder.path(os.path.join(os.path.dirname(host_e2e.SCRIPT), "started"))
        deadline = time.monotonic() + host_e2e.WAIT_SECONDS
        while not os.path.exists(started) and time.monotonic() < deadline:
            session.settle()
        self.assertTrue(os.path.exists(started), screen_text(session.output))
        session.stop_job()
        self.assertShellTerminal(session)
        with open(self.folder.path(os.path.join(os.path.dirname(host_e2e.SCRIPT), "go")), "w"):
            pass
        mark = session.mark()
        session.type_line("fg")
        session.wait_for([PROMPT], since=mark)
        report = session.report(start)
        self.assertIsNotNone(report, screen_text(session.output[start:]))
        self.assertIn('"errorCode":0', report)
        self.assertEqual(session.host_status(), 0)
        self.assertTrue(os.path.exists(self.folder.path(host_e2e.ARCHIVE)))


# A script that leaves one log file.
COLLECTING_SCRIPT = """
folder="$(dirname "$0")/../../../log/Stabilitylog"
mkdir -p "$folder"
echo collected >"$folder/app.log"
"""
# One that says it started, then waits for the test's word before it
# leaves its log file.
WAITING_SCRIPT = """
here="$(dirname "$0")"
touch "$here/started"
while [ ! -e "$here/go" ]; do sleep 0.1; done
""" + COLLECTING_SCRIPT


# Each test method becomes a CTest test: e2e.jobs.<name>.
if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        for method in unittest.TestLoader().getTestCaseNames(JobControlTest):
            print(f"jobs.{method.removeprefix('test_')}=JobControlTest.{method}")
    else:
        host_e2e.use_own_folders()
        unittest.main()
