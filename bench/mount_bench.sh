#!/bin/sh
# MOUNT beside the program's own copy and the host's own listing: cp -r of a
# mounted full 3.5-inch double-sided disc beside VTD2DOS of the same disc, and
# ls -l of a mounted KVR directory of 65000 entries beside ls -l of the
# directory itself. The best of three runs each. Needs /dev/fuse and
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
    run("MOUNT", "A:", point, env=env, cwd=work)
    def copy_mount():
        out = os.path.join(work, "cp")
        shutil.rmtree(out, ignore_errors=True)
        subprocess.run(["cp", "-r", point, out], check=True)
    try:
        program, mounted = best(copy_program), best(copy_mount)
    finally:
        subprocess.run(["fusermount3", "-u", point], check=True)
    print("mount: cp -r of a mounted full kind-3 disc %.3f s, VTD2DOS %.3f s: %.2fx" % (mounted, program, mounted / program))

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
    run("MOUNT", "BIG", point2, cwd=work)
    try:
        mounted = best(ls(point2))
    finally:
        subprocess.run(["fusermount3", "-u", point2], check=True)
    print("mount: ls -l of a mounted 65000-entry directory %.3f s, of the directory itself %.3f s: %.2fx" % (mounted, native, mounted / native))
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
