#!/usr/bin/env python3
"""The real terminal program in tmux at 80 x 25: the menu as a user sees it,
a help page and back, F8, the exit code and the terminal given back."""

import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

KVRUTIL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/kvrutil"

MENU_ROWS = {
    0: "KVR utility program version 3.00. 12-13-1989",
    2: "Please select an option:",
    4: "(F1) Initialize a disc in VTD format.",
    5: "(F2) Copy VTD/KVR files between discs/directories.",
    6: "(F3) Catalog a VTD disc or an KVR directory.",
    7: "(F4) Verify the integrity of an KVR disc/directory.",
    8: "(F5) Check in a DOS file to an KVR file subsystem.",
    9: "(F6) Check out an KVR file to DOS file with/without format change.",
    10: "(F7) Pack an KVR directory to remove NULL entries.",
    11: "(F8) Exit this program.",
    13: "Shift special function keys for HELP.",
    23: " 1Initial.2Disc/Dir  3 VTD/KVR4 Verify   5Check in6Checkout  7 Pack   8",
    24: "  VTD Disc   Copy      Catalog   KVR       to KVR  KVR file   KVR dir.   EXIT",
}


def terminal_type():
    for name in ("tmux-256color", "screen-256color", "screen"):
        if subprocess.run(["infocmp", name], capture_output=True).returncode == 0:
            return name
    return "screen"


class Session:
    def __init__(self, workdir, env=None):
        self.name = "kvrtest%d" % os.getpid()
        self.workdir = workdir
        self.socket = os.path.join(workdir, "tmux.sock")
        script = os.path.join(workdir, "run.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
            f.write("stty -g > %s/stty.before\n" % workdir)
            exports = " ".join("%s=%s" % (k, v) for k, v in (env or {}).items())
            f.write("env %s %s\n" % (exports, KVRUTIL))
            f.write("echo $? > %s/exit.code\n" % workdir)
            f.write("stty -g > %s/stty.after\n" % workdir)
            f.write("sleep 60\n")
        os.chmod(script, 0o755)
        config = os.path.join(workdir, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g status off\nset -g default-terminal %s\nset -sg escape-time 0\n" % terminal_type())
        self.tmux("-f", config, "new-session", "-d", "-s", self.name, "-x", "80", "-y", "25",
                  "-c", workdir, script)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, text=True)

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", self.name).stdout
        lines = out.split("\n")
        return [line.rstrip() for line in lines[:25]] + [""] * (25 - len(lines[:25]))

    def wait_for(self, row, text, timeout=10.0):
        return self.wait_rows({row: text}, timeout)

    # The terminal may show a screen drawn in several writes half done: wait
    # until every row asked for stands.
    def wait_rows(self, expected, timeout=10.0):
        deadline = time.time() + timeout
        while time.time() < deadline:
            rows = self.rows()
            if all(rows[row] == text for row, text in expected.items()):
                return True
            time.sleep(0.05)
        return False

    def keys(self, *keys):
        self.tmux("send-keys", "-t", self.name, *keys)

    def alternate_screen(self):
        return self.tmux("display-message", "-p", "-t", self.name, "#{alternate_on}").stdout.strip()

    def close(self):
        self.tmux("kill-server")


class TerminalMenu(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="kvrterm-")
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def wait_file(self, name, timeout=10.0):
        path = os.path.join(self.workdir, name)
        deadline = time.time() + timeout
        while time.time() < deadline:
            if os.path.exists(path) and os.path.getsize(path) > 0:
                with open(path) as f:
                    return f.read().strip()
            time.sleep(0.05)
        self.fail("%s never appeared" % name)

    def assert_menu(self, expected=MENU_ROWS):
        s = self.session
        if not s.wait_rows(expected):
            rows = s.rows()
            for row, text in expected.items():
                self.assertEqual(rows[row], text, "row %d of:\n%s" % (row, "\n".join(rows)))

    def test_menu_help_and_exit(self):
        self.session = s = Session(self.workdir)
        self.assert_menu()
        s.keys("S-F2")
        help_rows = {
            0: " ** Directory to directory copy: VTD to KVR, KVR to VTD or KVR to KVR **",
            3: 'If the destination directory does not have a file called "KVRVTD.DIR",',
            13: "",
            23: "Hit any key to continue.",
            24: "",
        }
        self.assertTrue(s.wait_rows(help_rows), "help not shown:\n" + "\n".join(s.rows()))
        s.keys("x")
        self.assert_menu()
        s.keys("F8")
        self.assertEqual(self.wait_file("exit.code"), "0")
        self.assertEqual(self.wait_file("stty.after"), self.wait_file("stty.before"))
        self.assertEqual(s.alternate_screen(), "0")

    def test_escape_digit_keys_for_terminals_that_keep_function_keys(self):
        self.session = s = Session(self.workdir)
        self.assert_menu()
        s.keys("Escape", "@")  # ESC @ is Shift-F2
        self.assertTrue(s.wait_for(0, " ** Directory to directory copy: VTD to KVR, KVR to VTD or KVR to KVR **"),
                        "help not shown:\n" + "\n".join(s.rows()))
        s.keys("x")
        self.assertTrue(s.wait_for(2, MENU_ROWS[2]))
        s.keys("Escape", "8")  # ESC 8 is F8
        self.assertEqual(self.wait_file("exit.code"), "0")
        self.assertEqual(self.wait_file("stty.after"), self.wait_file("stty.before"))

    def test_monochrome_menu_has_no_help_line(self):
        self.session = s = Session(self.workdir, {"NO_COLOR": "1"})
        mono = dict(MENU_ROWS)
        mono[13] = ""
        self.assert_menu(mono)
        s.keys("C-c")
        code = self.wait_file("exit.code")
        self.assertNotEqual(code, "0")
        self.assertEqual(self.wait_file("stty.after"), self.wait_file("stty.before"))

    def test_copy_menu_and_back(self):
        self.session = s = Session(self.workdir)
        self.assert_menu()
        s.keys("F2")
        copy_rows = {
            0: "           ** Disc/directory copy: VTD->KVR, KVR->VTD or KVR->KVR **",
            3: "Please select an option.",
            4: "(F1) From an KV VTD disc to an KVR file system.",
            5: "(F3) From an KVR file system to another KVR file system.",
            6: "(F5) From an KVR system to a VTD disc.",
            7: "(F8) To exit this utility function.",
            23: " 1  VTD   2          3  KVR   4          5  KVR   6          7        8  EXIT",
            24: "   to KVR              to KVR              to VTD                        util",
        }
        self.assertTrue(s.wait_rows(copy_rows), "copy menu not shown:\n" + "\n".join(s.rows()))
        s.keys("F8")
        self.assertTrue(s.wait_for(23, "Hit any key to continue."), "no pause:\n" + "\n".join(s.rows()))
        s.keys("x")
        self.assert_menu()
        s.keys("F8")
        self.assertEqual(self.wait_file("exit.code"), "0")


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        print("tmux is missing")
        sys.exit(1)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
