#!/bin/sh
# VTD2DOS of a full kind-3 disc and DOS2DOS of 2000 and 20000 files of 2 KB, each side by
# side with cp -r + sync -f of the same bytes (one flush), in alternating runs;
# prints the medians, their ratio and the flushes the program made.
# Usage: bench/copy_flush_bench.sh [build directory or kvrutil binary]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
exec python3 - "$(realpath "$kvrutil")" "$(dirname "$(realpath "$0")")" <<'PY'
import os, shutil, statistics, subprocess, sys, tempfile, time

binary = sys.argv[1]
sys.path.insert(0, sys.argv[2])
from vtd_images import be32, entry, full_disc, label

RUNS = int(os.environ.get("RUNS", "7"))

def timed(command, cwd, env):
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if result.returncode != 0:
        sys.exit("copy_flush_bench: %s failed: %s" % (command, result.stderr.decode(errors="replace")))
    return time.perf_counter() - start

def side_by_side(name, program, reference, fresh, cwd, env, goal):
    ours, theirs = [], []
    fresh(); timed(program, cwd, env)  # warm-up
    for _ in range(RUNS):
        fresh(); ours.append(timed(program, cwd, env))
        fresh(); theirs.append(timed(reference, cwd, env))
    a, b = statistics.median(ours), statistics.median(theirs)
    fresh()
    trace = os.path.join(cwd, "trace")
    subprocess.run(["strace", "-f", "-c", "-o", trace, "-e", "trace=fsync,fdatasync,syncfs"] + program,
                   cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    flushes = sum(int(l.split()[3]) for l in open(trace) if l.split()[-1:] and l.split()[-1] in ("fsync", "fdatasync", "syncfs") and len(l.split()) >= 5)
    print("%s: %.3f s (spread %.3f), cp -r + sync -f %.3f s (spread %.3f): %.2fx (goal <= %.2fx: %s); %d flushes"
          % (name, a, max(ours) - min(ours), b, max(theirs) - min(theirs), a / b, goal,
             "met" if a / b <= goal else "MISSED", flushes))

with tempfile.TemporaryDirectory(dir=os.environ.get("BENCH_DIR", os.getcwd())) as work:
    # A full kind-3 disc: 127 files fill its data area.
    files, capacity, dir_length, data_start = 127, 2464, 16, 18
    image, per_file = full_disc(files, capacity, dir_length)
    disc = os.path.join(work, "full.img")
    with open(disc, "wb") as f:
        f.write(image)
    # The same bytes as DOS files, for cp -r.
    plain = os.path.join(work, "PLAIN")
    os.mkdir(plain)
    for i in range(files):
        with open(os.path.join(plain, "FILE%03d" % i), "wb") as f:
            f.write(image[(data_start + i * per_file) * 256:(data_start + (i + 1) * per_file) * 256])
    env = dict(os.environ, KVRUTIL_A=disc)
    out = os.path.join(work, "OUT")

    empty_dir_file = None

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        if empty_dir_file is not None:
            # a destination directory file with room for every entry
            with open(os.path.join(out, "KVRVTD.DIR"), "wb") as f:
                f.write(empty_dir_file)
        subprocess.run(["sync", "-f", work])

    side_by_side("VTD2DOS of a full kind-3 disc", [binary, "VTD2DOS", "A:", "OUT", "/Q"],
                 ["sh", "-c", "cp -r PLAIN/. OUT && sync -f OUT"], fresh, work, env, 1.5)

    for count, goal in ((2000, 2.0), (20000, 1.05)):
        # A KVR directory of count files of 2 KB.
        shutil.rmtree(os.path.join(work, "SRC"), ignore_errors=True)
        dir_length = (count + 1 + 7) // 8
        table = 2 + dir_length
        table_sectors = (dir_length * 8 * 16 + 255) // 256
        src = os.path.join(work, "SRC")
        os.mkdir(src)
        directory = bytearray()
        start = table + table_sectors
        for i in range(count):
            directory += entry("F%04d" % i, 0xE950, start + 8 * i, 8)
            with open(os.path.join(src, "F%04d" % i), "wb") as f:
                f.write(bytes([i & 0xFF]) * 2048)
        directory += b"          \xff\xff" + bytes(20)
        with open(os.path.join(src, "KVRVTD.DIR"), "wb") as f:
            f.write(label(dir_length, 65535) + bytes(256) + bytes(directory.ljust(dir_length * 256, b"\x00")) + bytes(table_sectors * 256))
        empty_dir_file = (label(dir_length, 65535) + bytes(256) + (b"          \xff\xff" + bytes(20)).ljust(dir_length * 256, b"\x00")
                          + bytes(table_sectors * 256))
        side_by_side("DOS2DOS of %d files of 2 KB" % count, [binary, "DOS2DOS", "SRC", "OUT", "/Q"],
                     ["sh", "-c", "cp -r SRC/. OUT && sync -f OUT"], fresh, work, env, goal)
PY
