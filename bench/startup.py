#!/usr/bin/env python3
"""CPU time of start-up to the first drawn menu, and of a command-line run that
fails at once. Prints one line per figure (milliseconds of CPU, mean of runs)
beside the 20 ms each may take. Usage: startup.py <kvrutil>"""

import fcntl
import os
import pty
import resource
import select
import struct
import subprocess
import sys
import tempfile
import termios
import time

KVRUTIL = os.path.abspath(sys.argv[1])
RUNS = 20
TARGET_MS = 20.0

# The runs see no drive settings of the caller's own.
ENV = {k: v for k, v in os.environ.items() if not k.startswith("KVRUTIL_") and k != "NO_COLOR"}
ENV["TERM"] = "xterm"


def cpu_ns_of(pid):
    # Time on CPU so far, in nanoseconds (first field of schedstat).
    with open("/proc/%d/schedstat" % pid) as f:
        return int(f.read().split()[0])


def menu_start_cpu_ms(work):
    total = 0.0
    for _ in range(RUNS):
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(work)
            os.execve(KVRUTIL, [KVRUTIL], ENV)
        fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))
        seen = b""
        deadline = time.time() + 10
        while b"Please select an option" not in seen and time.time() < deadline:
            r, _, _ = select.select([fd], [], [], 0.5)
            if r:
                try:
                    seen += os.read(fd, 65536)
                except OSError:
                    break
        if b"Please select an option" not in seen:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
            sys.exit("startup.py: the menu was never drawn; output was %r" % seen[-300:])
        # The menu is drawn when the program waits for its first key.
        time.sleep(0.05)
        total += cpu_ns_of(pid) / 1e6
        os.write(fd, b"\x1b8")  # ESC 8: F8
        os.waitpid(pid, 0)
        os.close(fd)
    return total / RUNS


def failing_command_cpu_ms(work):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    for _ in range(RUNS):
        r = subprocess.run([KVRUTIL, "NO-SUCH-COMMAND"], cwd=work, env=ENV, capture_output=True)
        if r.returncode != 1 or not r.stderr.startswith(b"Unknown command!\n"):
            sys.exit("startup.py: the command did not fail as expected: %d %r" % (r.returncode, r.stderr))
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return cpu * 1000 / RUNS


with tempfile.TemporaryDirectory(prefix="kvrbench-") as work:
    print("start-up to the first drawn menu: %.2f ms CPU (mean of %d; target under %.0f ms)"
          % (menu_start_cpu_ms(work), RUNS, TARGET_MS))
    print("command line failing at once:      %.2f ms CPU (mean of %d; target under %.0f ms)"
          % (failing_command_cpu_ms(work), RUNS, TARGET_MS))
