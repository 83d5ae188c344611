#!/usr/bin/env python3
"""The real terminal program in tmux at 80 x 25: the menu as a user sees it,
a help page and back, F8, the exit code and the terminal given back; colours
on 8- and 256-colour terminals and none without them; ESC and a digit typed by
hand; the start-up notice; terminals that cannot be used; make install."""

import os
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

KVRUTIL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/kvrutil"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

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


# The attributes of a cell as tmux keeps them: colour numbers (0-7, 8-15 for
# the bright ones, 16-255), None for the terminal's default, and the flags.
def plain_style():
    return {"fg": None, "bg": None, "bold": False, "reverse": False, "underline": False}


def apply_sgr(style, params):
    codes = [int(p) if p else 0 for p in params.split(";")] if params else [0]
    i = 0
    while i < len(codes):
        c = codes[i]
        if c == 0:
            style.update(plain_style())
        elif c == 1:
            style["bold"] = True
        elif c == 22:
            style["bold"] = False
        elif c == 4:
            style["underline"] = True
        elif c == 24:
            style["underline"] = False
        elif c == 7:
            style["reverse"] = True
        elif c == 27:
            style["reverse"] = False
        elif 30 <= c <= 37:
            style["fg"] = c - 30
        elif 40 <= c <= 47:
            style["bg"] = c - 40
        elif 90 <= c <= 97:
            style["fg"] = c - 90 + 8
        elif 100 <= c <= 107:
            style["bg"] = c - 100 + 8
        elif c == 39:
            style["fg"] = None
        elif c == 49:
            style["bg"] = None
        elif c in (38, 48) and i + 2 < len(codes) and codes[i + 1] == 5:
            style["fg" if c == 38 else "bg"] = codes[i + 2]
            i += 2
        i += 1


# Rows of (character, style) cells of a pane captured with its escapes; a
# style runs on over line ends until it is changed.
def styled_rows(text):
    rows = []
    style = plain_style()
    for line in text.split("\n"):
        cells = []
        i = 0
        while i < len(line):
            if line[i] == "\x1b" and line[i + 1:i + 2] == "[":
                j = i + 2
                while j < len(line) and not line[j].isalpha():
                    j += 1
                if j < len(line) and line[j] == "m":
                    apply_sgr(style, line[i + 2:j])
                i = j + 1
                continue
            cells.append((line[i], dict(style)))
            i += 1
        rows.append(cells)
    return rows


# A KVR directory file of 17 ASCII entries F01..F17: more than one page of a
# listing (a label, sector 1 of zeros, four directory sectors, the name table).
def long_directory_file():
    sector = 256
    data = bytearray(8 * sector)
    data[0] = 0x80
    data[2:8] = b"KVR_C "
    struct.pack_into(">I", data, 8, 2)     # directory start
    data[12] = 0x10
    struct.pack_into(">I", data, 16, 4)    # directory length
    data[21] = 1
    end_marker = b" " * 10 + b"\xff\xff" + bytes(20)
    for slot in range(32):
        data[2 * sector + slot * 32:2 * sector + slot * 32 + 32] = end_marker
    for i in range(17):
        entry = bytearray(32)
        entry[0:10] = ("F%02d" % (i + 1)).ljust(10).encode()
        struct.pack_into(">HII", entry, 10, 1, 6 + i, 1)  # ASCII, start sector, one sector
        entry[20:26] = bytes([0x89, 0x03, 0x05, 0x14, 0x07, 0x09])
        entry[26:28] = b"\x80\x01"
        entry[28:30] = b"  "
        struct.pack_into(">H", entry, 30, 128)
        data[2 * sector + i * 32:2 * sector + i * 32 + 32] = entry
    return bytes(data)


_terminal_type = None


def terminal_type():
    global _terminal_type
    if _terminal_type is None:
        _terminal_type = "screen"
        for name in ("tmux-256color", "screen-256color", "screen"):
            if subprocess.run(["infocmp", name], capture_output=True).returncode == 0:
                _terminal_type = name
                break
    return _terminal_type


# How long a wait for the screen or a file goes on before the test fails. On a
# machine busy with other work the program and tmux may take seconds to draw;
# a passing test waits only as long as the drawing takes.
WAIT_SECONDS = 60.0
POLL_SECONDS = 0.05


def wait_until(condition, timeout=WAIT_SECONDS):
    deadline = time.monotonic() + timeout
    while True:
        if condition():
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(POLL_SECONDS)


class Session:
    count = 0

    def __init__(self, workdir, env=None, args=()):
        # A tmux server of its own for every session: tests running side by
        # side, and a session started right after another one ended, never
        # reach a server that is not theirs (or one still shutting down).
        Session.count += 1
        self.server = "kvrterm-%d-%d-%d" % (os.getpid(), Session.count, time.monotonic_ns() % 1000000)
        self.name = "kvrtest"
        self.workdir = workdir
        script = os.path.join(workdir, "run.sh")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n")
            f.write("stty -g > %s/stty.before\n" % workdir)
            exports = " ".join("%s=%s" % (k, v) for k, v in (env or {}).items())
            f.write("env %s %s %s\n" % (exports, KVRUTIL, " ".join("'%s'" % a for a in args)))
            f.write("echo $? > %s/exit.code\n" % workdir)
            f.write("stty -g > %s/stty.after\n" % workdir)
            # The pane stays (and shows what the program left) until the
            # server is ended.
            f.write("sleep 600\n")
        os.chmod(script, 0o755)
        config = os.path.join(workdir, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g status off\nset -g default-terminal %s\nset -sg escape-time 0\n" % terminal_type())
        started = self.tmux("-f", config, "new-session", "-d", "-s", self.name, "-x", "80", "-y", "25",
                            "-c", workdir, script)
        if started.returncode != 0:
            raise RuntimeError("tmux new-session failed: " + started.stderr)

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.server] + list(args), capture_output=True, text=True)

    def rows(self):
        out = self.tmux("capture-pane", "-p", "-t", self.name).stdout
        lines = out.split("\n")
        return [line.rstrip() for line in lines[:25]] + [""] * (25 - len(lines[:25]))

    # Rows of (character, style) cells as the pane shows them now.
    def styled(self):
        return styled_rows(self.tmux("capture-pane", "-e", "-p", "-t", self.name).stdout)

    def wait_for(self, row, text, timeout=WAIT_SECONDS):
        return self.wait_rows({row: text}, timeout)

    # The terminal may show a screen drawn in several writes half done: wait
    # until every row asked for stands.
    def wait_rows(self, expected, timeout=WAIT_SECONDS):
        def stands():
            rows = self.rows()
            return all(rows[row] == text for row, text in expected.items())
        return wait_until(stands, timeout)

    def wait_until(self, predicate, timeout=WAIT_SECONDS):
        return wait_until(lambda: predicate(self.rows()), timeout)

    def shows(self, text, timeout=WAIT_SECONDS):
        return self.wait_until(lambda rows: any(text in row for row in rows), timeout)

    def keys(self, *keys):
        self.tmux("send-keys", "-t", self.name, *keys)

    def alternate_screen(self):
        return self.tmux("display-message", "-p", "-t", self.name, "#{alternate_on}").stdout.strip()

    def close(self):
        self.tmux("kill-server")
        # The server is gone once nothing answers on its socket any more.
        wait_until(lambda: self.tmux("list-sessions").returncode != 0, 10.0)


class TerminalCase(unittest.TestCase):
    def setUp(self):
        self.base = self.workdir = tempfile.mkdtemp(prefix="kvrterm-")
        self.session = None

    def tearDown(self):
        if self.session:
            self.session.close()
        shutil.rmtree(self.base, ignore_errors=True)

    def wait_file(self, name, timeout=WAIT_SECONDS):
        path = os.path.join(self.workdir, name)
        if not wait_until(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout):
            self.fail("%s never appeared" % name)
        with open(path) as f:
            return f.read().strip()

    # The program has ended and tmux has taken in all it wrote: the pane is
    # back on the normal screen.
    def assert_normal_screen(self):
        self.assertTrue(wait_until(lambda: self.session.alternate_screen() == "0"),
                        "still on the alternate screen")

    def assert_menu(self, expected=MENU_ROWS):
        s = self.session
        if not s.wait_rows(expected):
            rows = s.rows()
            for row, text in expected.items():
                self.assertEqual(rows[row], text, "row %d of:\n%s" % (row, "\n".join(rows)))


class TerminalMenu(TerminalCase):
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
        self.assert_normal_screen()

    # While the notice of a small terminal hides the menu, keys wait; they act
    # once the terminal is large enough again.
    def test_keys_wait_while_the_terminal_is_too_small(self):
        self.session = s = Session(self.workdir)
        self.assert_menu()
        s.tmux("resize-window", "-t", s.name, "-x", "60", "-y", "20")
        self.assertTrue(s.wait_for(0, "Please make the terminal at least 80 x 25."),
                        "no notice:\n" + "\n".join(s.rows()))
        s.keys("F8")
        time.sleep(1.0)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "exit.code")), "F8 acted on a hidden menu")
        s.tmux("resize-window", "-t", s.name, "-x", "80", "-y", "25")
        self.assertEqual(self.wait_file("exit.code"), "0")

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

    # ESC, and a moment later 1, as two keys the program reads apart: F1. The
    # two must reach the program within a second; a try in which starting
    # tmux for the keys took so long that they may not have is tried again
    # (a busy machine), one in which they surely did must choose F1.
    def test_escape_then_a_digit_typed_by_hand(self):
        f1_title = " " * 19 + " ** Initialize a disc in KV VTD format **"
        for attempt in range(5):
            if self.session:
                self.session.close()
            self.workdir = tempfile.mkdtemp(dir=self.base)
            self.session = s = Session(self.workdir)
            self.assert_menu()
            started = time.monotonic()
            s.keys("Escape")
            time.sleep(0.3)
            s.keys("1")
            surely_within = time.monotonic() - started < 0.7
            if s.wait_for(0, f1_title, WAIT_SECONDS if surely_within else 5.0):
                break
            self.assertFalse(surely_within, "F1 not chosen:\n" + "\n".join(s.rows()))
        else:
            self.fail("the keys never reached the program within a second of each other")
        s.keys("F8")
        self.assertTrue(s.wait_for(23, "Hit any key to continue."), "\n".join(s.rows()))
        s.keys("x")
        self.assert_menu()
        s.keys("F8")
        self.assertEqual(self.wait_file("exit.code"), "0")

    def test_escape_alone_ends_a_paged_listing(self):
        os.mkdir(os.path.join(self.workdir, "LIB"))
        with open(os.path.join(self.workdir, "LIB", "KVRVTD.DIR"), "wb") as f:
            f.write(long_directory_file())
        self.session = s = Session(self.workdir)
        self.assert_menu()
        s.keys("F3")
        self.assertTrue(s.wait_until(lambda rows: rows[24].split() == ["disc", "disc", "util"]),
                        "no source menu:\n" + "\n".join(s.rows()))
        s.keys("F5")
        self.assertTrue(s.shows("Please type the name of the directory."),
                        "no directory question:\n" + "\n".join(s.rows()))
        s.keys("LIB", "Enter")
        self.assertTrue(s.wait_rows({22: " " * 35 + "-- MORE --",
                                     23: "Hit any key to continue. Hit [ESC] to exit."}),
                        "no pause:\n" + "\n".join(s.rows()))
        s.keys("Escape")  # alone: ESC once its second has passed, so the listing ends
        self.assert_menu()
        self.assertNotIn("F17", "\n".join(s.rows()))
        s.keys("F8")
        self.assertEqual(self.wait_file("exit.code"), "0")

    def test_drive_setting_problems_are_shown_before_the_menu(self):
        self.session = s = Session(self.workdir, {"KVRUTIL_A": "nowhere/a.imd"})
        notice = {17: "kvrutil: KVRUTIL_A=nowhere/a.imd cannot be used: its directory does not exist",
                  18: "",
                  23: "Hit any key to continue.",
                  2: ""}
        self.assertTrue(s.wait_rows(notice), "no notice:\n" + "\n".join(s.rows()))
        s.keys("x")
        self.assert_menu()
        s.keys("F8")
        self.assertEqual(self.wait_file("exit.code"), "0")

    def test_working_directory_no_dos_path_reaches_is_shown_and_refused(self):
        self.workdir = os.path.join(self.base, "my+dir")
        os.makedirs(self.workdir)
        self.session = s = Session(self.workdir, {"KVRUTIL_C": self.base})
        shown = s.wait_until(lambda rows: "cannot be reached as a DOS path" in "".join(rows)
                             and rows[23] == "Hit any key to continue.")
        self.assertTrue(shown, "no notice:\n" + "\n".join(s.rows()))
        s.keys("x")
        self.assertEqual(self.wait_file("exit.code"), "1")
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

    def test_check_in_of_a_program(self):
        with open(os.path.join(self.workdir, "prog.bas"), "wb") as f:
            f.write(bytes(range(250)) * 4)
        self.session = s = Session(self.workdir)
        self.assert_menu()
        s.keys("F5")
        self.assertTrue(s.wait_for(11, "Please type the full pathname of the DOS file you want to check in."),
                        "no source question:\n" + "\n".join(s.rows()))
        s.keys("prog.bas", "Enter")
        self.assertTrue(s.wait_for(12, "Hit [Enter] if the same directory as the source file."),
                        "no destination question:\n" + "\n".join(s.rows()))
        s.keys("Enter")
        self.assertTrue(s.wait_for(2, "This file is to be checked in as what file type? Please specify."),
                        "no type question:\n" + "\n".join(s.rows()))
        s.keys("F3")
        self.assertTrue(s.wait_for(12, "If this name is OK hit [Enter], otherwise please type a new name."),
                        "no name question:\n" + "\n".join(s.rows()))
        s.keys("Enter")
        done = {
            2: 'The name of the destination file in .\\KVRVTD.DIR is "PROGBAS   ".',
            3: 'Creating/renaming a destination DOS KVR file as ".\\PROGBAS".',
            4: "File successfully checked in.",
            23: "Hit any key to continue.",
        }
        self.assertTrue(s.wait_rows(done), "check in not finished:\n" + "\n".join(s.rows()))
        with open(os.path.join(self.workdir, "PROGBAS"), "rb") as f:
            self.assertEqual(f.read(), bytes(range(250)) * 4 + b"\xff" * 24)
        self.assertFalse(os.path.exists(os.path.join(self.workdir, "prog.bas")))
        s.keys("x")
        self.assert_menu()
        s.keys("F8")
        self.assertEqual(self.wait_file("exit.code"), "0")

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


class TerminalTypes(TerminalCase):
    def menu_in(self, term, env=None):
        e = {"TERM": term}
        e.update(env or {})
        self.session = s = Session(self.workdir, e)
        return s

    def leave(self):
        self.session.keys("F8")
        self.assertEqual(self.wait_file("exit.code"), "0")
        self.assertEqual(self.wait_file("stty.after"), self.wait_file("stty.before"))

    # The cells have the styles asked for (once the screen has settled).
    def assert_styles(self, expected):
        def cell(rows, row, col):
            return rows[row][col][1] if row < len(rows) and col < len(rows[row]) else None

        def stand(rows):
            return all(cell(rows, row, col) is not None and
                       all(cell(rows, row, col)[key] == value for key, value in style.items())
                       for (row, col), style in expected.items())
        wait_until(lambda: stand(self.session.styled()))
        rows = self.session.styled()
        for (row, col), style in expected.items():
            got = cell(rows, row, col)
            self.assertIsNotNone(got, "no cell at %d, %d" % (row, col))
            for key, value in style.items():
                self.assertEqual(got[key], value, "%s of the cell at %d, %d: %r" % (key, row, col, got))

    # 8 colours and 64 pairs, as the Linux console, xterm, screen and tmux
    # describe themselves: colours, the help line and the help pages.
    def test_eight_colour_terminal(self):
        s = self.menu_in("screen")
        self.assert_menu()
        self.assert_styles({
            (2, 0): {"fg": 7, "bg": 4, "bold": True},     # bright white on blue: white in bold
            (23, 1): {"fg": 1, "bg": 4, "bold": False},   # red on blue
            (23, 2): {"fg": 0, "bg": 7, "bold": False},   # black on grey
        })
        s.keys("S-F2")
        self.assertTrue(s.wait_for(23, "Hit any key to continue."), "no help page:\n" + "\n".join(s.rows()))
        self.assert_styles({(3, 0): {"fg": 7, "bg": 0, "bold": True}})  # the help page: white on black
        s.keys("x")
        self.assert_menu()
        self.leave()

    # The nearest of the fixed colours: bright white 231, blue 19, red 124,
    # black 16, light grey 248.
    def test_256_colour_terminal(self):
        self.menu_in("tmux-256color")
        self.assert_menu()
        self.assert_styles({
            (2, 0): {"fg": 231, "bg": 19, "bold": False},
            (23, 1): {"fg": 124, "bg": 19},
            (23, 2): {"fg": 16, "bg": 248},
        })
        self.leave()

    def test_terminal_without_colours_is_monochrome(self):
        for term, env in (("vt100", {}), ("tmux-256color", {"NO_COLOR": "1"})):
            with self.subTest(term=term, env=env):
                self.workdir = tempfile.mkdtemp(dir=self.base)
                self.menu_in(term, env)
                mono = dict(MENU_ROWS)
                mono[13] = ""
                self.assert_menu(mono)
                self.assert_styles({
                    (2, 0): {"fg": None, "bg": None, "bold": True},          # 0x0F: bright
                    (23, 2): {"fg": None, "bg": None, "reverse": True},      # 0x70: reversed
                })
                self.leave()
                self.session.close()
                self.session = None

    # Terminals without an alternate screen: the menu is cleared away at the
    # end, so that the shell's prompt does not land among its rows.
    def test_screen_left_cleared_without_an_alternate_screen(self):
        for term in ("vt100", "linux"):
            with self.subTest(term=term):
                self.workdir = tempfile.mkdtemp(dir=self.base)
                s = self.menu_in(term)
                self.assertTrue(s.wait_for(2, MENU_ROWS[2]), "no menu:\n" + "\n".join(s.rows()))
                self.leave()
                self.assertTrue(s.wait_until(lambda rows: all(r == "" for r in rows)),
                                "the menu stayed:\n" + "\n".join(s.rows()))
                s.close()
                self.session = None

    def test_terminal_that_cannot_place_the_cursor_is_refused(self):
        cases = (("dumb", "kvrutil: the terminal (TERM=dumb) cannot place the cursor"),
                 ("", "kvrutil: TERM is not set, so the terminal type is unknown"),
                 ("no-such-terminal", 'kvrutil: the terminal type "no-such-terminal" is unknown here'))
        for term, line in cases:
            with self.subTest(term=term):
                self.workdir = tempfile.mkdtemp(dir=self.base)
                s = self.menu_in(term)
                self.assertEqual(self.wait_file("exit.code"), "1")
                self.assertTrue(s.shows(line), "\n".join(s.rows()))
                shown = "\n".join(s.rows())
                self.assertEqual(sum(1 for r in s.rows() if r.startswith("kvrutil:")), 1, shown)
                self.assertEqual(self.wait_file("stty.after"), self.wait_file("stty.before"))
                s.close()
                self.session = None


# PURGE of a KVR directory at a terminal: more than one match is listed and
# asked about, one match and /Y are not.
class PurgeAtATerminal(TerminalCase):
    def setUp(self):
        super().setUp()
        with open(os.path.join(self.workdir, "KVRVTD.DIR"), "wb") as f:
            f.write(long_directory_file())
        for i in range(17):
            with open(os.path.join(self.workdir, "F%02d" % (i + 1)), "wb") as f:
                f.write(bytes([i]) * 256)

    def files(self):
        return sorted(n for n in os.listdir(self.workdir) if n.startswith("F"))

    def run_purge(self, *args):
        self.session = Session(self.workdir, args=("PURGE", ".") + args)
        return self.session

    def test_several_matches_are_asked_about(self):
        all_files = self.files()
        for answer, left in (("N", all_files), ("Y", [f for f in all_files if not f.startswith("F1")])):
            with self.subTest(answer=answer):
                s = self.run_purge("F1*")
                self.assertTrue(s.shows("Purge these 8 files? (Y/N)"), "\n".join(s.rows()))
                rows = s.rows()
                asked = rows.index(next(r for r in rows if "Purge these" in r))
                self.assertEqual(rows[asked - 8:asked], ["F%d" % n for n in range(10, 18)])
                self.assertEqual(self.files(), all_files, "purged before the answer")
                s.keys(answer, "Enter")
                self.assertEqual(self.wait_file("exit.code"), "0")
                self.assertEqual(self.files(), left)
                if answer == "N":
                    self.assertTrue(s.shows("Nothing was purged."), "\n".join(s.rows()))
                else:
                    self.assertTrue(s.shows("Number of files purged is 8."), "\n".join(s.rows()))
                s.close()
                os.remove(os.path.join(self.workdir, "exit.code"))

    def test_one_match_and_y_do_not_ask(self):
        for args, gone in ((("F01",), ["F01"]), (("F0*", "/Y"), ["F0%d" % n for n in range(1, 10)])):
            with self.subTest(args=args):
                before = self.files()
                s = self.run_purge(*args)
                self.assertEqual(self.wait_file("exit.code"), "0")
                purged = len([f for f in before if f in gone])  # F01 went in the case before
                self.assertTrue(s.shows("Number of files purged is %d." % purged), "\n".join(s.rows()))
                self.assertFalse(any("Purge these" in row for row in s.rows()), "\n".join(s.rows()))
                self.assertEqual(self.files(), [f for f in before if f not in gone])
                s.close()
                os.remove(os.path.join(self.workdir, "exit.code"))


class Install(unittest.TestCase):
    def test_install_and_uninstall_under_destdir(self):
        stage = tempfile.mkdtemp(prefix="kvrinstall-")
        try:
            build = os.path.dirname(KVRUTIL)
            make = ["make", "--no-print-directory", "-C", SOURCE_DIR, "DESTDIR=" + stage, "PREFIX=/opt/kvr",
                    "BUILD=" + build, "JOBS=1"]
            r = subprocess.run(make + ["install"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            program = os.path.join(stage, "opt/kvr/bin/kvrutil")
            page = os.path.join(stage, "opt/kvr/share/man/man1/kvrutil.1")
            self.assertTrue(os.access(program, os.X_OK))
            sections = subprocess.run(["readelf", "-S", "-W", program], capture_output=True, text=True).stdout
            self.assertIn(".text", sections)
            self.assertNotIn(".debug_info", sections, "installed with its debug information")
            self.assertNotIn(".symtab", sections, "installed with its symbol table")
            v = subprocess.run([program, "--version"], capture_output=True, text=True)
            self.assertEqual((v.returncode, v.stdout), (0, "kvrutil (KVR utility program) version 3.00. 12-13-1989\n"))
            with open(page, "rb") as got, open(os.path.join(SOURCE_DIR, "doc/kvrutil.1"), "rb") as want:
                self.assertEqual(got.read(), want.read())
            completion = os.path.join(stage, "opt/kvr/share/bash-completion/completions/kvrutil")
            with open(completion, "rb") as got, open(os.path.join(SOURCE_DIR, "completion/kvrutil.bash"), "rb") as want:
                self.assertEqual(got.read(), want.read())
            r = subprocess.run(make + ["uninstall"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            self.assertFalse(os.path.exists(program))
            self.assertFalse(os.path.exists(page))
            self.assertFalse(os.path.exists(completion))
        finally:
            shutil.rmtree(stage, ignore_errors=True)


class TestSummary(unittest.TestCase):
    # The lines make test shows from the log of a ctest run that passed.
    def test_sweep_and_corpus_totals(self):
        build = tempfile.mkdtemp(prefix="kvrsummary-")
        try:
            os.makedirs(os.path.join(build, "Testing/Temporary"))
            with open(os.path.join(build, "Testing/Temporary/LastTest.log"), "w") as f:
                f.write("1/3 Testing: sweep.A\nfault sweep: 33 runs, 0 failed checks\n"
                        "pack_one: 33 runs, 0 failed checks (99 calls; 0 files left for the next run to remove)\n"
                        "2/3 Testing: sweep.B\nfault sweep: 41 runs, 2 failed checks\npower cuts: 12 states, 1 failed checks\n"
                        "2/3 Testing: sweep.C\nfault sweep: 0 runs, 0 failed checks\npower cuts: 30 states, 0 failed checks\n"
                        "running x/seed-a\n3 inputs passed\nrunning y/seed-b\n5 inputs passed\n")
            r = subprocess.run(["sh", os.path.join(SOURCE_DIR, "tools/test-summary.sh"), build],
                               capture_output=True, text=True)
            self.assertEqual((r.returncode, r.stdout), (0, "fault sweep: 74 runs, 2 failed checks (3 operations)\n"
                                                           "power cuts: 42 states, 1 failed checks (2 operations)\n"
                                                           "fuzz corpus: 8 inputs passed (2 targets)\n"))
        finally:
            shutil.rmtree(build, ignore_errors=True)


if __name__ == "__main__":
    if shutil.which("tmux") is None:
        print("tmux is missing")
        sys.exit(1)
    unittest.main(argv=[sys.argv[0]], verbosity=2)
