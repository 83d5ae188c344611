#!/bin/sh
# The one-file commands in KVR directories of 100, 1000, 10000 and 65000
# entries: CHECKIN and PUT of a 2 KB file, CHECKOUT, GET of one file, PURGE,
# RENAME and LABEL of the last entry. Each larger directory runs alternately
# with the directory of 100 entries in one loop (the order swapped every
# round), every round prepared and settled before it is timed; the figure is
# the median time at that size over the median at 100 entries, beside the
# goal. The host calls of one run (strace -c) follow: all of them, and the
# reads and seeks among them, which must not grow with the directory.
# Usage: bench/one_file_bench.sh [build directory or kvrutil binary] [runs]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "one_file_bench: no program at $kvrutil" >&2
  exit 1
fi
exec python3 - "$(realpath "$kvrutil")" "$(dirname "$(realpath "$0")")" "${2:-${BENCH_RUNS:-9}}" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

binary = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from vtd_images import be32, entry, label

RUNS = int(sys.argv[3])
SIZES = (100, 1000, 10000, 65000)
GOAL = 1.5
ENV = {k: v for k, v in os.environ.items() if not k.startswith("KVRUTIL_")}
ENV["LC_ALL"] = "C"


def name_of(i):
    return "F%05d" % i


def contents_of(i):
    return bytes([0x41 + i % 26]) * 256


def directory_file(count):
    """count PROG entries of one sector, room for one more, every eleventh
    file under a name its record gives."""
    dir_length = count // 8 + 1
    table = 2 + dir_length
    table_sectors = (dir_length * 8 * 16 + 255) // 256
    first = table + table_sectors
    directory = b"".join(entry(name_of(i), 0xE950, first + i, 1) for i in range(count))
    directory += b"          \xff\xff" + bytes(20)
    records = bytearray(table_sectors * 256)
    for i in range(3, count, 11):
        stored = (name_of(i) + "_.R").encode()
        records[i * 16:i * 16 + len(stored)] = stored
    return (label(dir_length, 1 << 20) + bytes(256) + directory.ljust(dir_length * 256, b"\x00") + bytes(records))


def host_name(i):
    return name_of(i) + "_.R" if i % 11 == 3 else name_of(i)


class Library:
    """A KVR directory of count entries, put back as it was after each run:
    its directory file rewritten, files a run made removed, files it took
    made again."""

    def __init__(self, work, count):
        self.count = count
        self.text = "LIB%d" % count
        self.path = os.path.join(work, self.text)
        os.mkdir(self.path)
        self.dir_bytes = directory_file(count)
        self.names = {host_name(i): i for i in range(count)}
        for name, i in self.names.items():
            self.make(name, i)
        self.restore()

    def make(self, name, i):
        p = os.path.join(self.path, name)
        with open(p, "wb") as f:
            f.write(contents_of(i))
        os.chmod(p, 0o444)

    def restore(self):
        dir_path = os.path.join(self.path, "KVRVTD.DIR")
        if os.path.exists(dir_path):
            os.chmod(dir_path, 0o644)
        with open(dir_path, "wb") as f:
            f.write(self.dir_bytes)
        os.chmod(dir_path, 0o444)
        present = set(os.listdir(self.path))
        for name in present - set(self.names) - {"KVRVTD.DIR"}:
            os.chmod(os.path.join(self.path, name), 0o644)
            os.remove(os.path.join(self.path, name))
        for name in set(self.names) - present:
            self.make(name, self.names[name])


def last(lib):
    return name_of(lib.count - 1)


# (command, arguments of a run in the library lib)
COMMANDS = [
    ("CHECKIN of 2 KB", lambda lib: ["CHECKIN", "NEWFILE.BIN", lib.text, "/B", "/Q"]),
    ("PUT of 2 KB", lambda lib: ["PUT", "NEWFILE.BIN", lib.text, "/B", "/Q"]),
    ("CHECKOUT", lambda lib: ["CHECKOUT", lib.text, last(lib), "OUT", "/Q"]),
    ("GET of one file", lambda lib: ["GET", lib.text, last(lib), "OUT", "/Q"]),
    ("PURGE", lambda lib: ["PURGE", lib.text, last(lib), "/Y", "/Q"]),
    ("RENAME", lambda lib: ["RENAME", lib.text, last(lib), "G" + last(lib)[1:], "/Q"]),
    ("LABEL", lambda lib: ["LABEL", lib.text, "NEWLAB", "/Q"]),
]


def prepare(work, lib):
    lib.restore()
    out = os.path.join(work, "OUT")
    shutil.rmtree(out, ignore_errors=True)
    os.mkdir(out)
    os.sync()
    time.sleep(0.02)


def timed(work, lib, arguments):
    prepare(work, lib)
    start = time.perf_counter()
    p = subprocess.run([binary] + arguments, cwd=work, env=ENV, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    t = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit("one_file_bench: %s failed: %s" % (" ".join(arguments), p.stderr.decode(errors="replace")))
    return t


def host_calls(work, lib, arguments):
    """All host calls of one run, and its reads and seeks."""
    prepare(work, lib)
    trace = os.path.join(work, "trace")
    p = subprocess.run(["strace", "-f", "-c", "-o", trace, binary] + arguments, cwd=work, env=ENV,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if p.returncode != 0:
        sys.exit("one_file_bench: %s under strace failed" % " ".join(arguments))
    counts = {}
    for line in open(trace):
        tokens = line.split()
        if len(tokens) >= 5 and tokens[3].isdigit() and tokens[-1] != "total":
            counts[tokens[-1]] = int(tokens[3])
    moving = sum(counts.get(n, 0) for n in ("read", "pread64", "lseek", "getdents64"))
    return sum(counts.values()), moving


def main():
    if shutil.which("strace") is None:
        print("one_file_bench: no strace; host calls are not counted", file=sys.stderr)
    work = tempfile.mkdtemp(prefix="kvrbench-one-", dir=os.environ.get("BENCH_DIR"))
    missed = False
    try:
        with open(os.path.join(work, "NEWFILE.BIN"), "wb") as f:
            f.write(os.urandom(2048))
        libraries = {n: Library(work, n) for n in SIZES}
        base = libraries[SIZES[0]]
        print("one-file commands: median of %d alternating runs at each size over the same at %d entries"
              % (RUNS, SIZES[0]))
        for label_text, arguments in COMMANDS:
            for n in SIZES[1:]:
                lib = libraries[n]
                timed(work, base, arguments(base))  # warm-up
                timed(work, lib, arguments(lib))
                small, large = [], []
                for r in range(RUNS):
                    if r % 2 == 0:
                        small.append(timed(work, base, arguments(base)))
                        large.append(timed(work, lib, arguments(lib)))
                    else:
                        large.append(timed(work, lib, arguments(lib)))
                        small.append(timed(work, base, arguments(base)))
                ratio = statistics.median(large) / statistics.median(small)
                calls = ""
                if shutil.which("strace"):
                    all_small, moving_small = host_calls(work, base, arguments(base))
                    all_large, moving_large = host_calls(work, lib, arguments(lib))
                    calls = "; host calls %d (reads, seeks, listings %d) against %d (%d)" % (
                        all_large, moving_large, all_small, moving_small)
                verdict = ""
                if n == SIZES[-1]:
                    verdict = "  goal <= %gx: %s" % (GOAL, "met" if ratio <= GOAL else "MISSED")
                    missed = missed or ratio > GOAL
                print("%-16s %5d entries %5.2fx (%6.2f ms against %6.2f ms)%s%s"
                      % (label_text, n, ratio, statistics.median(large) * 1000, statistics.median(small) * 1000,
                         calls, verdict))
                sys.stdout.flush()
    finally:
        for root, dirs, files in os.walk(work):
            for d in dirs:
                os.chmod(os.path.join(root, d), 0o755)
        shutil.rmtree(work, ignore_errors=True)
    return 0


sys.exit(main())
PY
