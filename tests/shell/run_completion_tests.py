#!/usr/bin/env python3
"""The bash completion of kvrutil (completion/kvrutil.bash), in a plain bash
without the bash-completion package: the completion function asked for each
case as bash asks it, and Tab typed in an interactive bash in tmux."""

import os
import shutil
import subprocess
import tempfile
import time
import unittest

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCRIPT = os.path.join(SOURCE_DIR, "completion", "kvrutil.bash")
# How long a wait for bash goes on before the test fails: on a busy machine
# bash and tmux may take seconds to answer.
WAIT_SECONDS = 60.0


def plain_bash_env(extra=None):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVRUTIL_") and k != "BASH_ENV"}
    env.update(extra or {})
    return env


class CompletionFunction(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kvrcomplete-")
        self.addCleanup(shutil.rmtree, self.work, True)
        for d in ("LIB", "lab", "view"):
            os.mkdir(os.path.join(self.work, d))
        for f in ("disc.img", "letter.txt"):
            open(os.path.join(self.work, f), "w").close()

    # What the function offers for the words, the last one being completed.
    def offered(self, words, env=None):
        program = ('source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); '
                   'COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}; _kvrutil; printf "%s\\n" "${COMPREPLY[@]}"')
        r = subprocess.run(["bash", "--norc", "--noprofile", "-c", program, "bash", SCRIPT] + words,
                           cwd=self.work, env=plain_bash_env(env), capture_output=True, text=True, timeout=WAIT_SECONDS)
        self.assertEqual(r.stderr, "", words)
        return sorted(line for line in r.stdout.split("\n") if line)

    def test_words_switches_drives_and_files(self):
        cases = [
            (["kvrutil", "LI"], ["LIST"]),
            (["kvrutil", "l"], ["LABEL", "LIST"]),
            (["kvrutil", "d2"], ["D2D", "D2V"]),
            (["kvrutil", "--"], ["--help", "--version"]),
            (["kvrutil", "help", "pu"], ["PURGE", "PUT"]),
            (["kvrutil", "LIST", "/"], ["/A", "/C", "/J", "/Q", "/W"]),
            (["kvrutil", "list", "lib", "-"], ["-A", "-C", "-J", "-Q", "-W"]),
            (["kvrutil", "INIT", "A", "/"], ["/1", "/2", "/3", "/I"]),
            (["kvrutil", "CO", "LIB", "NOTES", "/"], ["/N", "/Q", "/S", "/W"]),
            (["kvrutil", "PUT", "letter.txt", "A:", "/t"], ["/T", "/TEXT"]),
            (["kvrutil", "GET", "A:", "*", "/"], ["/L", "/Q", "/T", "/W"]),
            (["kvrutil", "MOUNT", "A:", "/F"], ["/F"]),
            (["kvrutil", "LIST", "b"], ["B:"]),
            (["kvrutil", "LIST", "L"], ["LIB"]),
            (["kvrutil", "LIST", "l"], ["lab", "letter.txt"]),
            (["kvrutil", "LIST", "di"], ["disc.img"]),
            # The mount point is a directory.
            (["kvrutil", "MOUNT", "A:", "v"], ["view"]),
            (["kvrutil", "MOUNT", "A:", "d"], []),
        ]
        for words, expected in cases:
            with self.subTest(words=words):
                self.assertEqual(self.offered(words), expected)

    def test_drive_letters_that_are_set(self):
        self.assertEqual(self.offered(["kvrutil", "V2D", "q"], {"KVRUTIL_Q": self.work}), ["Q:"])
        self.assertEqual(self.offered(["kvrutil", "V2D", "q"]), [])
        self.assertEqual(self.offered(["kvrutil", "V2D", "c"]), ["C:"])

    def test_a_host_path_after_a_slash(self):
        os.mkdir(os.path.join(self.work, "srvdir"))
        path = os.path.join(self.work, "srv")
        self.assertEqual(self.offered(["kvrutil", "LIST", path]), [path + "dir"])


# Tab typed in an interactive bash that sourced the script.
@unittest.skipUnless(shutil.which("tmux"), "needs tmux")
class TabInBash(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kvrtab-")
        self.addCleanup(shutil.rmtree, self.work, True)
        os.mkdir(os.path.join(self.work, "LIBRARY"))
        self.socket = os.path.join(self.work, "tmux.sock")
        rc = os.path.join(self.work, "bashrc")
        with open(rc, "w") as f:
            f.write("PS1='$ '\nsource %s\n" % SCRIPT)
        config = os.path.join(self.work, "tmux.conf")
        with open(config, "w") as f:
            f.write("set -g status off\n")
        # The server's socket lies in the test's own directory: a server of
        # its own, whatever runs beside it.
        started = self.tmux("-f", config, "new-session", "-d", "-s", "tab", "-x", "80", "-y", "10", "-c", self.work,
                            "env -u BASH_ENV bash --noprofile --rcfile %s -i" % rc)
        self.assertEqual(started.returncode, 0, started.stderr)
        self.addCleanup(self.tmux, "kill-server")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-S", self.socket] + list(args), capture_output=True, text=True)

    def screen_shows(self, text, timeout=WAIT_SECONDS):
        deadline = time.monotonic() + timeout
        while True:
            if text in self.tmux("capture-pane", "-p", "-t", "tab").stdout:
                return True
            if time.monotonic() >= deadline:
                return False
            time.sleep(0.05)

    def test_tab_completes_the_command_word_a_switch_and_a_directory(self):
        self.assertTrue(self.screen_shows("$"))
        self.tmux("send-keys", "-t", "tab", "kvrutil pu", "Tab")
        self.assertTrue(self.screen_shows("$ kvrutil PU"), self.tmux("capture-pane", "-p", "-t", "tab").stdout)
        self.tmux("send-keys", "-t", "tab", "r", "Tab", "LI", "Tab")
        self.assertTrue(self.screen_shows("$ kvrutil PURGE LIBRARY/"),
                        self.tmux("capture-pane", "-p", "-t", "tab").stdout)
        self.tmux("send-keys", "-t", "tab", " X /", "Tab")
        self.assertTrue(self.screen_shows("$ kvrutil PURGE LIBRARY/ X /"))
        # The switch is completed with a blank after it.
        self.tmux("send-keys", "-t", "tab", "y", "Tab", "Z")
        self.assertTrue(self.screen_shows("$ kvrutil PURGE LIBRARY/ X /Y Z"),
                        self.tmux("capture-pane", "-p", "-t", "tab").stdout)


if __name__ == "__main__":
    unittest.main(verbosity=2)
