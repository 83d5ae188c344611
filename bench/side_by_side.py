#!/usr/bin/env python3
"""The built program beside the host's own tool for the same work, in one run:
VERIFY and VTDCAT beside `ls -l` of the same folder (lower-case host names,
exact names, a small directory inside a crowded folder, 800 to 65000 entries),
PACK beside `cp` of its directory file, INITIALIZE beside `dd` of the image's
bytes. Each pair is run alternately; the figure is the CPU time (user +
system) of the program over that of the tool, as the median of the runs with
the lowest and highest ratio beside it. The goals are printed beside the
measured ratio, and the largest resident memory of any run beside its limit.
Exits non-zero when a run fails. Usage: side_by_side.py <kvrutil> [runs]"""

import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile

KVRUTIL = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else int(os.environ.get("BENCH_RUNS", "5"))
MEMORY_LIMIT_KB = 8 * 1024

# The runs see no drive settings of the caller's own.
ENV = {k: v for k, v in os.environ.items() if not k.startswith("KVRUTIL_")}
ENV["LC_ALL"] = "C"

largest_rss_kb = 0


def fail(text):
    sys.exit("side_by_side.py: " + text)


def run(cmd, cwd, env=None, stdin=b"", keep=False):
    """CPU seconds, exit code and (when kept) standard output of one run. The
    output is read through a pipe as a reader would."""
    global largest_rss_kb
    with tempfile.TemporaryFile() as err:
        p = subprocess.Popen(cmd, cwd=cwd, env=env or ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        p.stdin.write(stdin)
        p.stdin.close()
        chunks = []
        while True:
            chunk = p.stdout.read(65536)
            if not chunk:
                break
            if keep:
                chunks.append(chunk)
        p.stdout.close()
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        err.seek(0)
        message = err.read().decode(errors="replace")
    return usage.ru_utime + usage.ru_stime, p.returncode, b"".join(chunks), message


# The resident memory a child reports counts the image of the process it was
# forked from (this one); GNU time forks the program from a small process.
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None


def measure_memory(cmd, cwd, env=None, stdin=b""):
    global largest_rss_kb
    if TIME is None:
        return
    with tempfile.NamedTemporaryFile() as figure:
        _, code, _, message = run([TIME, "-f", "%M", "-o", figure.name] + cmd, cwd, env=env, stdin=stdin)
        if code != 0:
            fail("%s failed (exit %d): %s" % (" ".join(cmd[1:]), code, message.strip()))
        largest_rss_kb = max(largest_rss_kb, int(figure.read().split()[-1]))


def be32(value):
    return struct.pack(">I", value)


def directory_file(names):
    """A directory file listing one PROG entry of one sector for each name."""
    dir_length = (len(names) + 7) // 8
    table_sector = 2 + dir_length
    data = bytearray((table_sector + (dir_length + 1) // 2) * 256)
    data[0] = 0x80
    data[2:8] = b"KVR_C "
    data[8:12] = be32(2)
    data[16:20] = be32(dir_length)
    for i, name in enumerate(names):
        e = 512 + i * 32
        data[e:e + 10] = name.encode().ljust(10)
        data[e + 10:e + 12] = b"\xE9\x50"
        data[e + 12:e + 16] = be32(table_sector + i)
        data[e + 16:e + 20] = be32(1)
        data[e + 20:e + 23] = b"\x89\x03\x05"
        data[e + 26:e + 28] = b"\x80\x01"
        data[e + 28:e + 30] = b"  "
        data[e + 31] = 64
    return data


def make_kvr_directory(path, count, host_name=str.lower, extra=None):
    """A KVR directory of count entries F00000...; each host file named
    host_name(entry name), read-only as the program keeps it."""
    os.makedirs(path)
    names = ["F%05d" % i for i in range(count)]
    data = directory_file(names)
    if extra:
        extra(data, names)
    for name in names:
        file_path = os.path.join(path, host_name(name))
        with open(file_path, "wb") as f:
            f.write(b"\x5A" * 256)
        os.chmod(file_path, 0o444)
    dir_path = os.path.join(path, "KVRVTD.DIR")
    with open(dir_path, "wb") as f:
        f.write(data)
    os.chmod(dir_path, 0o444)


def compare(label, program, reference, cwd, check, goal=None, prepare=None, stdin=b""):
    """Runs program and reference alternately; prints the ratio of their CPU
    times. check(output) tells a good run of the program."""
    ratios, own, ref = [], [], []
    for _ in range(RUNS):
        if prepare:
            prepare()
        t, code, out, message = run(program, cwd, stdin=stdin, keep=True)
        if code != 0 or not check(out):
            fail("%s: %s failed (exit %d): %s %r" % (label, " ".join(program[1:]), code, message.strip(), out[-200:]))
        if prepare:
            prepare()
        r, rcode, _, rmessage = run(reference, cwd)
        if rcode != 0:
            fail("%s: %s failed (exit %d): %s" % (label, " ".join(reference), rcode, rmessage.strip()))
        own.append(t)
        ref.append(r)
        ratios.append(t / max(r, 1e-4))
    if prepare:
        prepare()
    measure_memory(program, cwd, stdin=stdin)
    median = statistics.median(ratios)
    verdict = ""
    if goal is not None:
        verdict = "  goal at most %gx: %s" % (goal, "met" if median <= goal else "MISSED")
    print("%-52s %7.2fx %-10s (%.1f ms against %.1f ms, median of %d; spread %.2fx-%.2fx)%s"
          % (label, median, reference[0], statistics.median(own) * 1000, statistics.median(ref) * 1000,
             RUNS, min(ratios), max(ratios), verdict))
    return statistics.median(own)


def lines_with(text, count):
    return lambda out: out.count(text.encode()) == count


def entry_lines(count):
    return lambda out: out.count(b" PROG ") == count


def bench_verify_and_list(work):
    for count in (800, 8000):
        d = os.path.join(work, "lower%d" % count)
        make_kvr_directory(d, count)
        goal = 3 if count == 8000 else None
        compare("VERIFY, %d lower-case host files" % count, [KVRUTIL, "VERIFY", "."], ["ls", "-l"], d,
                lines_with("< OK >", count), goal)
    compare("VTDCAT, 8000 lower-case host files", [KVRUTIL, "VTDCAT", "."], ["ls", "-l"],
            os.path.join(work, "lower8000"), entry_lines(8000))

    # A small directory in a crowded folder, named in lower case.
    crowd = os.path.join(work, "crowd")
    os.makedirs(crowd)
    for i in range(20000):
        open(os.path.join(crowd, "other%05d.txt" % i), "wb").close()
    make_kvr_directory(os.path.join(crowd, "k800"), 800)
    compare("VERIFY k800 inside a folder of 20000 entries", [KVRUTIL, "VERIFY", "k800"], ["ls", "-l", "k800"],
            crowd, lines_with("< OK >", 800))

    big = os.path.join(work, "exact65000")
    make_kvr_directory(big, 65000, host_name=str)
    compare("VERIFY, 65000 entries, exact host names", [KVRUTIL, "VERIFY", "."], ["ls", "-l"], big,
            lines_with("< OK >", 65000))
    compare("VTDCAT into a pipe, 65000 entries", [KVRUTIL, "VTDCAT", "."], ["ls", "-l"], big,
            entry_lines(65000), goal=1)


def generated_names(data, names):
    """Every eighth entry's file under a generated name, recorded in the name
    table (its derived name is free, so Pack renames it back)."""
    dir_length = (len(names) + 7) // 8
    table = (2 + dir_length) * 256
    for i in range(0, len(names), 8):
        index = i % 0x1000
        generated = "%s__.%s" % (names[i], "_%02X" % index if index <= 0xFF else "%03X" % index)
        data[table + i * 16:table + i * 16 + len(generated)] = generated.encode()
        data[table + i * 16 + 15] = 1
        names[i] = generated


def bench_pack(work):
    costs = {}
    for count in (800, 8000):
        template = os.path.join(work, "pack-template%d" % count)
        make_kvr_directory(template, count, host_name=str, extra=generated_names)
        d = os.path.join(work, "pack%d" % count)

        def prepare(d=d, template=template):
            shutil.rmtree(d, ignore_errors=True)
            shutil.copytree(template, d, symlinks=True)

        costs[count] = compare("PACK, %d entries, every 8th renamed back" % count, [KVRUTIL, "PACK", ".", "/Q"],
                               ["cp", "KVRVTD.DIR", "COPY.DIR"], d, lambda out: True, prepare=prepare)
        os.chmod(d, 0o755)
    growth = costs[8000] / max(costs[800], 1e-4)
    print("%-52s %7.2fx %-10s  goal at most 12x: %s" % ("PACK growth, 8000 entries against 800", growth, "PACK 800",
                                                        "met" if growth <= 12 else "MISSED"))


def bench_initialize(work):
    for name in ("disc.img", "disc.imd"):
        image = os.path.join(work, name)
        env = dict(ENV, KVRUTIL_A=image)
        copy = os.path.join(work, "dd-" + name)

        def prepare(image=image, copy=copy):
            for path in (image, copy):
                if os.path.exists(path):
                    os.remove(path)

        ratios, own, ref = [], [], []
        for _ in range(RUNS):
            prepare()
            t, code, out, message = run([KVRUTIL, "INITIALIZE", "A:", "/3"], work, env=env, stdin=b"\n", keep=True)
            if code != 0 or not os.path.exists(image):
                fail("INITIALIZE %s failed (exit %d): %s" % (name, code, message.strip()))
            size = os.path.getsize(image)
            # dd writes the same bytes, durably too.
            r, rcode, _, rmessage = run(["dd", "if=" + image, "of=" + copy, "bs=%d" % size, "count=1", "conv=fsync",
                                         "status=none"], work)
            if rcode != 0:
                fail("dd failed: " + rmessage)
            own.append(t)
            ref.append(r)
            ratios.append(t / max(r, 1e-4))
        prepare()
        measure_memory([KVRUTIL, "INITIALIZE", "A:", "/3"], work, env=env, stdin=b"\n")
        median = statistics.median(ratios)
        print("%-52s %7.2fx %-10s (%.1f ms against %.1f ms, median of %d; spread %.2fx-%.2fx)  goal at most 2x: %s"
              % ("INITIALIZE A: /3, %s image" % ("ImageDisk" if name.endswith("imd") else "raw"), median, "dd",
                 statistics.median(own) * 1000, statistics.median(ref) * 1000, RUNS, min(ratios), max(ratios),
                 "met" if median <= 2 else "MISSED"))


def main():
    with tempfile.TemporaryDirectory(prefix="kvrbench-side-") as work:
        try:
            bench_verify_and_list(work)
            bench_pack(work)
            bench_initialize(work)
        finally:
            # Read-only files and folders must be writable to be removed.
            for root, dirs, files in os.walk(work):
                for n in dirs + files:
                    try:
                        os.chmod(os.path.join(root, n), 0o755, follow_symlinks=False)
                    except OSError:
                        pass
    if TIME is None:
        print("%-52s not measured (no /usr/bin/time)" % "largest resident memory of a run")
    else:
        print("%-52s %7.1f MB            limit under %d MB: %s"
              % ("largest resident memory of a run", largest_rss_kb / 1024, MEMORY_LIMIT_KB // 1024,
                 "met" if largest_rss_kb < MEMORY_LIMIT_KB else "MISSED"))


main()
