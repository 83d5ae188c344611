#!/bin/sh
# MOUNT beside the program's own copy and the host's own listing: cp -r of a
# mounted full 3.5-inch double-sided disc beside VTD2DOS of the same disc, and
# ls -l of a mounted KVR directory of 65000 entries beside ls -l of the
# directory itself. The best of three runs each; a mount is timed both the
# first time it serves the work (nothing kept by the kernel yet) and again. Needs /dev/fuse and
# fusermount3; says so and passes without them.
# Usage: bench/mount_bench.sh [build directory or kvrutil binary]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "mount_bench: no program at $kvrutil" >&2
  exit 1
fi
if [ ! -w /dev/fuse ] || ! command -v fusermount3 >/dev/null 2>&1; then
  echo "mount_bench: skipped (no /dev/fuse or fusermount3)"
  exit 0
fi
exec python3 - "$kvrutil" "$(dirname "$0")" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, sys.argv[2])
from vtd_images import be32, entry, label, random_disc

binary = os.path.abspath(sys.argv[1])
RUNS = 3

END = b" " * 10 + b"\xff\xff" + bytes(20)


def best(fn):
    times = []
    for _ in range(RUNS):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times)

def on_fresh_mounts(args, point, fn, env=None, cwd=None):
    """The best time of fn first after mounting, over RUNS mounts, and the best
    of fn run again on a mount that has served it once."""
    cold, warm = [], []
    for _ in range(RUNS):
        run("MOUNT", *args, env=env, cwd=cwd)
        try:
            for times in (cold, warm):
                start = time.perf_counter()
                fn()
                times.append(time.perf_counter() - start)
        finally:
            subprocess.run(["fusermount3", "-u", point], check=True)
    return min(cold), min(warm)

def run(*args, env=None, cwd=None):
    subprocess.run([binary, *args], check=True, env=env, cwd=cwd, stdout=subprocess.DEVNULL)

work = tempfile.mkdtemp(prefix="mount_bench.")
try:
    # A full kind-3 disc: 16 directory sectors, 128 files filling 2446 sectors.
    image = os.path.join(work, "full.img")
    disc = random_disc(128)
    with open(image, "wb") as f:
        f.write(disc)
    env = dict(os.environ, KVRUTIL_A=image)

    def copy_program():
        out = os.path.join(work, "v2d")
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)
        run("VTD2DOS", "A:", "v2d", "/Q", env=env, cwd=work)

    point = os.path.join(work, "m")
    os.mkdir(point)
    def copy_mount():
        out = os.path.join(work, "cp")
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run(["cp", "-r", point, out], check=True)
    program = best(copy_program)
    cold, warm = on_fresh_mounts(["A:", point], point, copy_mount, env=env, cwd=work)
    print("mount: cp -r of a mounted full kind-3 disc, first after mounting %.3f s (%.2fx), again %.3f s (%.2fx); VTD2DOS %.3f s; goal <= 2x"
          % (cold, cold / program, warm, warm / program, program))

    # A KVR directory of 65000 one-sector files.
    count = 65000
    dir_length = (count + 7) // 8 + ((count + 7) // 8) % 2
    kvr = os.path.join(work, "BIG")
    os.mkdir(kvr)
    body = bytearray(label(dir_length, 1000000))
    body += bytes(256)
    entries = b"".join(entry("F%05d" % i, 0xE971, 2 + dir_length + dir_length // 2 + i, 1) for i in range(count))
    entries += END * (dir_length * 8 - count)
    body += entries + bytes(dir_length // 2 * 256)
    with open(os.path.join(kvr, "KVRVTD.DIR"), "wb") as f:
        f.write(body)
    block = bytes(256)
    for i in range(count):
        with open(os.path.join(kvr, "F%05d" % i), "wb") as f:
            f.write(block)
    point2 = os.path.join(work, "m2")
    os.mkdir(point2)
    def ls(path):
        return lambda: subprocess.run(["ls", "-l", path], check=True, stdout=subprocess.DEVNULL)
    native = best(ls(kvr))
    cold, warm = on_fresh_mounts(["BIG", point2], point2, ls(point2), cwd=work)
    print("mount: ls -l of a mounted 65000-entry directory, first after mounting %.3f s (%.2fx), again %.3f s (%.2fx); of the directory itself %.3f s; goal <= 3x"
          % (cold, cold / native, warm, warm / native, native))
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
