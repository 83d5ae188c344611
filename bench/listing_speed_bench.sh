#!/bin/sh
# The listings of a big KVR directory beside the host's own tools, side by
# side in one run: VERIFY (exact and lower-case host names) and LIST in each
# format beside `ls -l` of the folder, `ls -l` of the MOUNTed directory beside
# `ls -l` of the directory itself, `cp -r` of a mounted full kind-3 disc
# beside VTD2DOS of it, and PACK (a quarter purged, an eighth renamed back)
# with its peak memory and its host calls per renamed entry. Runs alternate
# after a warm-up; each figure is the median with its spread, and the
# syscall counts (strace -c) are printed beside the times: they are the
# stable figures on a noisy machine. Exits 1 when a run fails.
# Usage: bench/listing_speed_bench.sh [build directory or kvrutil binary] [entries]
target=${1:-build}
entries=${2:-65000}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "listing_speed_bench: no program at $kvrutil" >&2
  exit 1
fi
exec python3 - "$kvrutil" "$(dirname "$0")" "$entries" <<'PY'
import os, re, shutil, subprocess, sys, tempfile, time

binary = os.path.abspath(sys.argv[1])
sys.path.insert(0, sys.argv[2])
from vtd_images import entry, label, random_disc

COUNT = int(sys.argv[3])
RUNS = 5

def run(command, cwd, env=None, stdin=None):
    pid = os.fork()
    if pid == 0:
        if env is not None:
            os.environ.clear()
            os.environ.update(env)
        os.chdir(cwd)
        null = os.open(os.devnull, os.O_RDWR)
        if stdin is not None:
            os.dup2(os.open(stdin, os.O_RDONLY), 0)
        else:
            os.dup2(null, 0)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.execvp(command[0], command)
    start = time.perf_counter()
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("listing_speed_bench: %s failed (status %d)" % (" ".join(command), status))
    return elapsed, usage.ru_maxrss

def side_by_side(jobs):
    """jobs: name -> (setup, command, cwd, env). One warm-up of each, then RUNS alternating rounds."""
    times = {name: [] for name in jobs}
    for round_ in range(RUNS + 1):
        for name, (setup, command, cwd, env) in jobs.items():
            setup()
            t, _ = run(command, cwd, env)
            if round_ > 0:
                times[name].append(t)
    result = {}
    for name, ts in times.items():
        ts.sort()
        result[name] = (ts[len(ts) // 2], ts[0], ts[-1])
    return result

def syscalls(command, cwd, env=None):
    """All system calls of a run and the counts by name (strace -c -f)."""
    out = os.path.join(cwd, ".strace")
    run(["strace", "-f", "-c", "-o", out] + command, cwd, env)
    counts = {}
    with open(out) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                calls = int(parts[3])
                counts[parts[-1]] = calls
    os.remove(out)
    return sum(counts.values()), counts

# A missed goal is printed as OVER; only a run that fails ends the script
# with exit code 1 (make bench fails on that, not on a figure).
def show(label_, figure, reference, goal):
    ratio = figure[0] / reference[0]
    verdict = "ok" if ratio <= goal else "OVER"
    print("  %-44s %.3f s (%.3f-%.3f)  %.2fx  goal <= %.1fx  %s" % (label_, figure[0], figure[1], figure[2], ratio, goal, verdict))

def nothing():
    pass

def write_directory(path, count, host_name, purged=lambda i: False, renamed=lambda i: False):
    """A KVR directory of count one-sector files; renamed entries carry a generated name."""
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    dir_length = (count + 8) // 8
    table = (dir_length + 1) // 2
    first = 2 + dir_length
    directory = bytearray()
    names = bytearray()
    block = bytes(256)
    for i in range(count):
        name = "F%05d" % i
        gone = purged(i)
        directory += entry(name, 0 if gone else 0xE950, first + i, 1)
        record = bytes(16)
        dos = name
        if renamed(i) and not gone:
            dos = name + "__." + ("%03X" % (i & 0xFFF))
            record = dos.encode().ljust(15, b"\0") + b"\x01"
        names += record
        if not gone:
            with open(os.path.join(path, host_name(dos)), "wb") as f:
                f.write(block)
    directory += b"          \xff\xff" + bytes(20)
    with open(os.path.join(path, "KVRVTD.DIR"), "wb") as f:
        f.write(label(dir_length, 1 << 20) + bytes(256) + bytes(directory.ljust(dir_length * 256, b"\x00"))
                + bytes(names.ljust(table * 256, b"\x00")))

work = tempfile.mkdtemp(prefix="listing_speed.")
try:
    keys = os.path.join(work, "keys")
    with open(keys, "w") as f:
        f.write("\n" * 16)
    print("%d entries" % COUNT)
    for case, host_name in (("exact", lambda n: n), ("lower-case", lambda n: n.lower())):
        lib = os.path.join(work, "LIB")
        write_directory(lib, COUNT, host_name)
        jobs = {
            "ls": (nothing, ["ls", "-l", "LIB"], work, None),
            "verify": (nothing, [binary, "VERIFY", "LIB", "/Q"], work, None),
        }
        if case == "exact":
            for switch in ("", "/J", "/C"):
                jobs["list " + (switch or "table")] = (nothing, [binary, "LIST", "LIB"] + ([switch] if switch else []), work, None)
        t = side_by_side(jobs)
        print("%s host names:" % case)
        print("  %-44s %.3f s (%.3f-%.3f)" % ("ls -l of the folder", *t["ls"]))
        n, _ = syscalls([binary, "VERIFY", "LIB", "/Q"], work)
        show("VERIFY [%.1f calls/entry]" % (n / COUNT), t["verify"], t["ls"], 1.0)
        for name in jobs:
            if name.startswith("list"):
                n, _ = syscalls(jobs[name][1], work)
                show("LIST, %s [%.1f calls/entry]" % (name.split()[1], n / COUNT), t[name], t["ls"], 1.0)

    if os.access("/dev/fuse", os.W_OK) and shutil.which("fusermount3"):
        lib = os.path.join(work, "LIB")
        write_directory(lib, COUNT, lambda n: n)
        point = os.path.join(work, "m")
        os.mkdir(point)
        run([binary, "MOUNT", "LIB", point], work)
        try:
            t = side_by_side({
                "ls": (nothing, ["ls", "-l", "LIB"], work, None),
                "mount": (nothing, ["ls", "-l", point], work, None),
            })
            print("MOUNT of the directory:")
            show("ls -l of the mount", t["mount"], t["ls"], 3.0)
        finally:
            subprocess.run(["fusermount3", "-u", point])
        # A full kind-3 disc: 128 files filling the data area.
        image = os.path.join(work, "full.img")
        disc = random_disc(128)
        with open(image, "wb") as f:
            f.write(disc)
        env = dict(os.environ, KVRUTIL_A=image)
        run([binary, "MOUNT", "A:", point], work, env)
        try:
            def fresh(name):
                def setup():
                    out = os.path.join(work, name)
                    shutil.rmtree(out, ignore_errors=True)
                    if name == "v2d":
                        os.mkdir(out)
                return setup
            t = side_by_side({
                "v2d": (fresh("v2d"), [binary, "VTD2DOS", "A:", "v2d", "/Q"], work, env),
                "cp": (fresh("cp"), ["cp", "-r", point, os.path.join(work, "cp")], work, None),
            })
            print("MOUNT of a full kind-3 disc:")
            print("  %-44s %.3f s (%.3f-%.3f)" % ("VTD2DOS", *t["v2d"]))
            show("cp -r of the mount", t["cp"], t["v2d"], 2.0)
        finally:
            subprocess.run(["fusermount3", "-u", point])
    else:
        print("MOUNT: skipped (no /dev/fuse or fusermount3)")

    lib = os.path.join(work, "PK")
    purged = lambda i: i % 4 == 3
    renamed = lambda i: i % 8 == 0
    renames = sum(1 for i in range(COUNT) if renamed(i) and not purged(i))
    setup = lambda: write_directory(lib, COUNT, lambda n: n, purged, renamed)
    times = []
    for _ in range(3):
        setup()
        t, _ = run([binary, "PACK", "PK", "/Q"], work)
        times.append(t)
    # The resident memory a child of this process reports counts the image of
    # the Python process it was forked from: GNU time forks from a small one.
    setup()
    peak = 0
    if os.access("/usr/bin/time", os.X_OK):
        report = os.path.join(work, "peak")
        run(["/usr/bin/time", "-o", report, "-f", "%M", binary, "PACK", "PK", "/Q"], work)
        peak = int(open(report).read().split()[-1])
    setup()
    n, counts = syscalls([binary, "PACK", "PK", "/Q"], work)
    times.sort()
    print("PACK, a quarter purged, %d renamed back:" % renames)
    print("  %-44s %.3f s (%.3f-%.3f)" % ("time", times[1], times[0], times[-1]))
    over = peak > 6 * 1024 or n / renames > 8
    print("  peak memory %d KB (goal <= 6144); %.1f host calls per renamed entry (goal <= 8), %.1f stats  %s"
          % (peak, n / renames, (counts.get("newfstatat", 0) + counts.get("statx", 0)) / renames, "OVER" if over else "ok"))
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
