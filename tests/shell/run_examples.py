#!/usr/bin/env python3
"""Every example of the README and of the manual page, run as written with
the built program: the README's blocks as a reader runs them in a fresh clone
(./build/kvrutil), one after the other in one fresh directory; the manual
page's as one session after make install (kvrutil on PATH). Every line must
end with the exit code it documents (1 when its comment or text says "exit
code 1", else 0), print every text its comment quotes, and print nothing on
standard error when it succeeds; the results the documents describe are
checked."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

KVRUTIL = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else "build/kvrutil"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


# README: every indented block (four blanks, outside a list) that runs
# ./build/kvrutil, in the order of the page; a line of a block is one shell
# command line.
def readme_examples(text):
    blocks, block = [], []
    for line in text.split("\n") + [""]:
        if line.startswith("    "):
            block.append(line[4:])
        elif line.strip() or not block:
            if any("./build/kvrutil" in l for l in block):
                blocks.append([l for l in block if l.strip()])
            block = []
    return blocks


# The texts in double quotes in a line's comment: what the line prints.
def promised_texts(line):
    comment = line.split("  # ", 1)[1] if "  # " in line else ""
    return re.findall(r'"([^"]+)"', comment)


def groff_text(line):
    return (line.replace("\\e", "\\").replace("\\-", "-").replace("\\(aq", "'")
            .replace("\\(dq", '"').replace("\\&", ""))


# The manual page: the .nf ... .fi blocks of its EXAMPLES section.
def manual_examples(text):
    section = text.split("\n.SH EXAMPLES", 1)
    if len(section) < 2:
        return []
    body = section[1].split("\n.SH ", 1)[0]
    return [[groff_text(l) for l in m.split("\n") if l.strip()]
            for m in re.findall(r"\n\.nf\n(.*?)\n\.fi", body, re.S)]


def expected_code(line):
    return 1 if "exit code 1" in line else 0


def clean_environment(path_dir):
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVRUTIL_")}
    env["PATH"] = path_dir + os.pathsep + env.get("PATH", "")
    return env


class Examples(unittest.TestCase):
    # Runs the lines of one block in a fresh directory; returns it and the
    # runs (line, exit code, output, errors).
    def run_block(self, block, work=None):
        if work is None:
            work = self.fresh_directory()
        bindir = os.path.join(work, "build")
        runs = []
        for line in block:
            with self.subTest(line=line):
                r = subprocess.run(["sh", "-c", line], cwd=work, env=clean_environment(bindir),
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                shown = "%s\nstdout:\n%s\nstderr:\n%s" % (line, r.stdout, r.stderr)
                self.assertEqual(r.returncode, expected_code(line), shown)
                for text in promised_texts(line):
                    self.assertIn(text, r.stdout + r.stderr, shown)
                if r.returncode == 0:
                    self.assertEqual(r.stderr, "", shown)
                runs.append((line, r.returncode, r.stdout, r.stderr))
        return work, runs

    def fresh_directory(self):
        work = tempfile.mkdtemp(prefix="kvrexample-")
        self.addCleanup(shutil.rmtree, work, True)
        bindir = os.path.join(work, "build")
        os.mkdir(bindir)
        os.symlink(KVRUTIL, os.path.join(bindir, "kvrutil"))
        return work

    # A mount an example left behind (a failed line after it) is ended.
    def end_mounts(self, work):
        for name in os.listdir(work):
            path = os.path.join(work, name)
            if os.path.isdir(path) and os.path.ismount(path):
                subprocess.run(["fusermount3", "-u", path], capture_output=True)

    def read(self, work, name):
        with open(os.path.join(work, name), "rb") as f:
            return f.read()

    def test_readme_examples(self):
        with open(os.path.join(SOURCE_DIR, "README.md")) as f:
            blocks = readme_examples(f.read())
        self.assertTrue(blocks, "no examples found in README.md")
        if not os.path.exists("/dev/fuse") or shutil.which("fusermount3") is None:
            self.skipTest("the README's mount examples need /dev/fuse and fusermount3")
        # The blocks follow on from each other, as a reader runs them.
        work = self.fresh_directory()
        self.addCleanup(self.end_mounts, work)
        runs = []
        for block in blocks:
            runs += self.run_block(block, work)[1]
        for line, _, out, err in runs:
            if "kvrutil INIT A /3" in line and line.startswith("echo |"):
                self.assertIn("Formatting is completed.", out)
            if "VTDCAT A:" in line:
                self.assertIn("VOLUME LABEL", out)
            if "--help" in line:
                self.assertTrue(out.startswith("Usage: kvrutil"), out)
        if any("GET A: HELLO copies" in line for line, *_ in runs):
            self.assertEqual(self.read(work, "copies/HELLO.TXT"), self.read(work, "hello.bas"))
        if any("PURGE LIB MEMO" in line for line, *_ in runs):
            self.assertEqual(self.read(work, "notes.txt"), b"Hello\r\n")
            self.assertEqual(sorted(os.listdir(os.path.join(work, "LIB"))), ["KVRVTD.DIR", "NOTES"])
        if any("card.hfe" in line for line, *_ in runs):
            self.assertEqual(self.read(work, "card.hfe")[:8], b"HXCPICFE")
            self.assertEqual(len(self.read(work, "card.hfe")), 1932800)
            self.assertIn("NOTES", "".join(out for line, _, out, _ in runs if "VTDCAT B:" in line))
        if any("CO BACK NOTES OUT" in line for line, *_ in runs):
            self.assertEqual(self.read(work, "OUT/NOTES.TXT"), b"Hello\r\n")
            self.assertFalse(os.path.exists(os.path.join(work, "BACK/NOTES")))

    def test_manual_page_examples(self):
        with open(os.path.join(SOURCE_DIR, "doc/kvrutil.1")) as f:
            blocks = manual_examples(f.read())
        self.assertTrue(blocks, "no examples found in doc/kvrutil.1")
        # The manual page's blocks follow on from each other, as one session.
        work, runs = self.run_block([line for block in blocks for line in block])
        for line, _, out, _ in runs:
            if line.startswith("kvrutil VTDCAT LIB"):
                self.assertIn("NOTES", out)
        for line, _, out, _ in runs:
            if line.startswith("KVRUTIL_B=card.hfe kvrutil VTDCAT B:"):
                self.assertIn("NOTES", out)
                self.assertEqual(self.read(work, "card.hfe")[:8], b"HXCPICFE")
        if any("VTD2DOS A: 'D:\\GAME'" in line for line, *_ in runs):
            self.assertIn("NOTES", os.listdir(os.path.join(work, "archive/GAME")))
        if any("kvrutil PACK LIB" in line for line, *_ in runs):
            self.assertTrue(os.path.exists(os.path.join(work, "LIB/KVRVTD.OLD")))
        for line, _, out, _ in runs:
            if line.startswith("kvrutil RENAME LIB"):
                self.assertIn('Renamed "LETTER" to "MEMO".', out)
        if any("kvrutil PURGE LIB MEMO" in line for line, *_ in runs):
            self.assertEqual(self.read(work, "notes.txt"), b"Hello\r\n")
            self.assertNotIn("MEMO", os.listdir(os.path.join(work, "LIB")))
        if any("kvrutil CO LIB NOTES OUT" in line for line, *_ in runs):
            self.assertEqual(self.read(work, "OUT/NOTES.TXT"), b"Hello\r\n")
            self.assertFalse(os.path.exists(os.path.join(work, "LIB/NOTES")))

    # The example of every command's help, each run in a directory that holds
    # what the examples name: disc.img (a VTD disc with HELLO on it), LIB (a
    # KVR directory with HELLO), hello.bas and an empty OUT.
    def test_command_help_examples(self):
        usage = subprocess.run([KVRUTIL, "--help"], capture_output=True, text=True).stdout
        words = re.findall(r"^  ([A-Z0-9]+)(?:,| )", usage.split("Commands", 1)[1].split("\nDrives:", 1)[0], re.M)
        self.assertIn("MOUNT", words)
        fixture = [
            "echo | KVRUTIL_A=disc.img kvrutil INIT A /3",
            "printf '10 PRINT \"HELLO\"\\r\\n' > hello.bas",
            "KVRUTIL_A=disc.img kvrutil PUT hello.bas A: /T /NHELLO",
            "mkdir LIB OUT && kvrutil CI hello.bas LIB /T /NHELLO",
        ]
        for word in words:
            with self.subTest(word=word):
                helped = subprocess.run([KVRUTIL, "help", word], capture_output=True, text=True)
                self.assertEqual(helped.returncode, 0, helped.stderr)
                example = helped.stdout.split("\nExample:\n  ", 1)[1].rstrip("\n")
                self.assertIn("kvrutil ", example)
                work = self.fresh_directory()
                self.addCleanup(self.end_mounts, work)
                bindir = os.path.join(work, "build")
                for line in fixture + [example]:
                    r = subprocess.run(["sh", "-c", line], cwd=work, env=clean_environment(bindir),
                                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                    self.assertEqual((r.returncode, r.stderr), (0, ""), line + "\n" + r.stdout)


# tools/check-man.sh, which make test runs on the manual page, finds the
# faults a page can have that groff alone lets through.
@unittest.skipUnless(shutil.which("groff") and shutil.which("mandoc"), "needs groff and mandoc")
class ManualPageCheck(unittest.TestCase):
    def check(self, body):
        work = tempfile.mkdtemp(prefix="kvrman-")
        self.addCleanup(shutil.rmtree, work, True)
        page = os.path.join(work, "page.1")
        with open(page, "wb") as f:
            f.write(b'.TH PAGE 1 "2027-01-01" "page 1" "User Commands"\n.SH NAME\npage \\- a page\n'
                    b".SH DESCRIPTION\n" + body)
        return subprocess.run(["sh", os.path.join(SOURCE_DIR, "tools/check-man.sh"), page],
                              capture_output=True, text=True)

    def test_faults_are_found(self):
        cases = [
            (b"Text of a sound page, with\n.B bold\nwords.\n", None),
            (b"A path (\x0cI/srv\x0cP) written with form feeds.\n", "control bytes"),
            (b"See\n.BR CHECKOUT ); new names are made upper case and cut to\n8 + 3.\n", "words run together"),
            (b"A line\n.XY unknown request\n", "groff"),
            (b".PP\n.PP\nTwo paragraphs that open nothing.\n", "mandoc"),
        ]
        for body, found in cases:
            with self.subTest(found=found):
                r = self.check(body)
                if found is None:
                    self.assertEqual((r.returncode, r.stdout), (0, ""))
                else:
                    self.assertEqual(r.returncode, 1, r.stdout)
                    self.assertIn(found, r.stdout)

    def test_the_manual_page_passes(self):
        r = subprocess.run(["sh", os.path.join(SOURCE_DIR, "tools/check-man.sh"),
                            os.path.join(SOURCE_DIR, "doc/kvrutil.1")], capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stdout), (0, ""))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
