#!/bin/sh
# PUT and PACK of a disc as a user runs them: PUT of a 100 KB file onto a
# 3.5-inch double-sided disc image beside `cp` and a sync of the same bytes,
# PACK of a full disc of that kind (every other file purged) beside `cp` and
# a sync of the image, raw and ImageDisk; and the memory of each beside the
# number of files on the disc. The best of five runs each.
# Usage: bench/put_pack_bench.sh [build directory or kvrutil binary]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "put_pack_bench: no program at $kvrutil" >&2
  exit 1
fi
exec python3 - "$kvrutil" "$(dirname "$0")" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

binary = os.path.abspath(sys.argv[1])

sys.path.insert(0, sys.argv[2])
from vtd_images import entry, label

def disc(files, used):
    """A kind-3 raw image: files files sharing used sectors, every other one purged."""
    capacity, dir_length = 2464, 16
    data_start = 2 + dir_length
    per_file = used // files if files else 0
    image = bytearray(label(dir_length, capacity)) + bytes(256)
    directory = bytearray()
    for i in range(files):
        directory += entry("FILE%03d" % i, 0xE950 if i % 2 == 0 else 0, data_start + i * per_file, per_file)
    directory += b"          \xff\xff" + bytes(20)
    image += directory.ljust(dir_length * 256, b"\x00")
    for s in range(data_start, capacity):
        image += bytes([s & 0xFF]) * 256
    return bytes(image)

def run(command, cwd, env=None):
    pid = os.fork()
    if pid == 0:
        if env is not None:
            os.environ.clear()
            os.environ.update(env)
        os.chdir(cwd)
        fd = os.open(os.devnull, os.O_RDWR)
        os.dup2(fd, 0); os.dup2(fd, 1)
        os.execvp(command[0], command)
    start = time.perf_counter()
    _, status, usage = os.wait4(pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("put_pack_bench: %s failed" % command)
    return elapsed, usage.ru_maxrss

def best(runs, setup, command, cwd, env=None):
    results = []
    for _ in range(runs):
        setup()
        results.append(run(command, cwd, env))
    return min(r[0] for r in results), max(r[1] for r in results)

with tempfile.TemporaryDirectory() as work:
    payload = os.path.join(work, "prog.bin")
    with open(payload, "wb") as f:
        f.write(os.urandom(100 * 1024))
    copy = os.path.join(work, "copy.bin")

    def no_copy():
        if os.path.exists(copy):
            os.remove(copy)

    cp_file, _ = best(5, no_copy, ["sh", "-c", "cp prog.bin copy.bin && sync copy.bin"], work)
    print("cp + sync of 100 KB: %.4f s" % cp_file)
    for suffix in (".img", ".imd"):
        image = os.path.join(work, "disc" + suffix)
        env = dict(os.environ, KVRUTIL_A=image)
        # A disc with room for the file: 64 files in 1600 sectors.
        raw = disc(64, 1600)

        def fresh():
            if os.path.exists(image):
                os.remove(image)
            if suffix == ".img":
                with open(image, "wb") as f:
                    f.write(raw)
            else:
                subprocess.run([binary, "INIT", "A", "/3"], input=b"\n", cwd=work, env=env,
                               stdout=subprocess.DEVNULL, check=True)

        put, put_rss = best(5, fresh, [binary, "PUT", "prog.bin", "A:", "/B", "/Q"], work, env)
        print("PUT of 100 KB onto a kind-3 %s image: %.4f s, ratio %.2f (limit 2), max RSS %d KB"
              % (suffix, put, put / cp_file, put_rss))

    image = os.path.join(work, "full.img")
    env = dict(os.environ, KVRUTIL_A=image)
    copy_image = os.path.join(work, "copy.img")
    for files in (2, 126):
        full = disc(files, 2464 - 18)

        def fresh_full():
            with open(image, "wb") as f:
                f.write(full)
            if os.path.exists(copy_image):
                os.remove(copy_image)

        cp_image, _ = best(5, fresh_full, ["sh", "-c", "cp full.img copy.img && sync copy.img"], work)
        pack, pack_rss = best(5, fresh_full, [binary, "PACK", "A:", "/Q"], work, env)
        print("PACK of a full kind-3 disc of %d files: %.4f s, cp + sync of the image %.4f s, ratio %.2f (limit 2), "
              "max RSS %d KB" % (files, pack, cp_image, pack / cp_image, pack_rss))
PY
