#!/bin/sh
# MOUNT beside the program's own copy and the host's own listing: cp -r of a
# mounted full 3.5-inch double-sided disc beside VTD2DOS of the same disc, and
# ls -l of a mounted KVR directory of 65000 entries beside ls -l of the
# directory itself; cp of 100 files of 2 KB into an editable mount of a KVR
# directory and of a disc beside PUT of the same files one by one, and cp of
# one 10 MB file into an editable mount of a directory beside cp and sync of
# the same bytes. The best of three runs each; a mount is timed both the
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

    # Writing through an editable mount. An empty disc and an empty KVR
    # directory, made afresh for every run.
    def empty_disc(path):
        disc = bytearray(2464 * 256)
        disc[0:256] = label(16, 2464)
        disc[512:512 + 16 * 256] = END * (16 * 8)
        with open(path, "wb") as f:
            f.write(disc)
    def empty_directory(path):
        shutil.rmtree(path, ignore_errors=True)
        os.mkdir(path)
        with open(os.path.join(path, "KVRVTD.DIR"), "wb") as f:
            f.write(bytes(label(26, 1000000)) + bytes(256) + END * (26 * 8) + bytes(13 * 256))
    small = os.path.join(work, "small")
    os.mkdir(small)
    for i in range(100):
        with open(os.path.join(small, "S%03d" % i), "wb") as f:
            f.write(os.urandom(2048))
    point3 = os.path.join(work, "m3")
    os.mkdir(point3)
    def timed(prepare, fn, after=lambda: None):
        times = []
        for _ in range(RUNS):
            prepare()
            try:
                start = time.perf_counter()
                fn()
                times.append(time.perf_counter() - start)
            finally:
                after()
        return min(times)
    def unmount():
        subprocess.run(["fusermount3", "-u", point3], check=True)
    def put_each(target, env=None):
        def go():
            for i in range(100):
                run("PUT", os.path.join(small, "S%03d" % i), target, "/B", "/NS%03d" % i, "/Q", env=env, cwd=work)
        return go
    names = [os.path.join(small, n) for n in sorted(os.listdir(small))]
    def cp_into():
        subprocess.run(["cp", *names, point3 + "/"], check=True)
    def mounted_afresh(prepare, source, env=None):
        def go():
            prepare()
            run("MOUNT", source, point3, "/E", env=env, cwd=work)
        return go
    lib = os.path.join(work, "LIB")
    disc_image = os.path.join(work, "edit.img")
    disc_env = dict(os.environ, KVRUTIL_A=disc_image)
    for what, prepare, target, target_env in (
            ("directory", lambda: empty_directory(lib), "LIB", None),
            ("disc", lambda: empty_disc(disc_image), "A:", disc_env)):
        put = timed(prepare, put_each(target, target_env))
        mounted = timed(mounted_afresh(prepare, target, target_env), cp_into, unmount)
        print("mount: cp of 100 files of 2 KB into an editable mount of a %s %.3f s (%.2fx); PUT of each %.3f s; goal <= 2x"
              % (what, mounted, mounted / put, put))

    big = os.path.join(work, "big.bin")
    with open(big, "wb") as f:
        f.write(os.urandom(10 * 1024 * 1024))
    plain = os.path.join(work, "plain")
    def plain_prepare():
        shutil.rmtree(plain, ignore_errors=True)
        os.mkdir(plain)
    def plain_copy():
        subprocess.run(["cp", big, plain + "/"], check=True)
        subprocess.run(["sync"], check=True)
    native = timed(plain_prepare, plain_copy)
    def big_into():
        subprocess.run(["cp", big, point3 + "/BIG"], check=True)
    mounted = timed(mounted_afresh(lambda: empty_directory(lib), "LIB"), big_into, unmount)
    print("mount: cp of one 10 MB file into an editable mount of a directory %.3f s (%.2fx); cp and sync %.3f s; goal <= 2x"
          % (mounted, mounted / native, native))
finally:
    shutil.rmtree(work, ignore_errors=True)
PY
