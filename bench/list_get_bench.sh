#!/bin/sh
# LIST and GET as a user runs them: GET A: "*" of a full 3.5-inch
# double-sided disc image beside VTD2DOS of the same disc, and LIST of a KVR
# directory of 65000 files in each format beside `ls -l` of the folder. The
# best of five runs (three for the large directory) each.
# Usage: bench/list_get_bench.sh [build directory or kvrutil binary]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "list_get_bench: no program at $kvrutil" >&2
  exit 1
fi
exec python3 - "$kvrutil" "$(dirname "$0")" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

binary = os.path.abspath(sys.argv[1])

sys.path.insert(0, sys.argv[2])
from vtd_images import entry, full_disc, label

def best(runs, setup, command, cwd, env=None):
    times = []
    for _ in range(runs):
        setup()
        start = time.perf_counter()
        result = subprocess.run(command, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        times.append(time.perf_counter() - start)
        if result.returncode != 0:
            sys.exit("list_get_bench: %s failed: %s" % (command, result.stderr.decode(errors="replace")))
    return min(times)

def nothing():
    pass

with tempfile.TemporaryDirectory() as work:
    # A full kind-3 disc: 2464 sectors, 16 directory sectors of 128 entries,
    # the data area filled by 127 files.
    files, capacity, dir_length, data_start = 127, 2464, 16, 18
    image, per_file = full_disc(files, capacity, dir_length)
    disc = os.path.join(work, "full.img")
    with open(disc, "wb") as f:
        f.write(image)
    env = dict(os.environ, KVRUTIL_A=disc)
    out = os.path.join(work, "OUT")

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)

    get = best(5, fresh, [binary, "GET", "A:", "*", "OUT", "/Q"], work, env)
    v2d = best(5, fresh, [binary, "VTD2DOS", "A:", "OUT", "/Q"], work, env)
    print("GET A: \"*\" of a full kind-3 disc: %.3f s, VTD2DOS: %.3f s, ratio %.2f (limit 1.2)" % (get, v2d, get / v2d))

    # A KVR directory of 65000 files of one sector each.
    count = 65000
    dir_length = (count + 8) // 8
    table = dir_length // 2 + 1
    lib = os.path.join(work, "LIB")
    os.mkdir(lib)
    first = 2 + dir_length
    directory = bytearray()
    for i in range(count):
        directory += entry("F%05d" % i, 0xE950, first + i, 1)
    directory += b"          \xff\xff" + bytes(20)
    with open(os.path.join(lib, "KVRVTD.DIR"), "wb") as f:
        f.write(label(dir_length, 1 << 20) + bytes(256) + directory.ljust(dir_length * 256, b"\x00") + bytes(table * 256))
    block = bytes(256)
    for i in range(count):
        with open(os.path.join(lib, "F%05d" % i), "wb") as f:
            f.write(block)
    ls = best(3, nothing, ["ls", "-l", "LIB"], work)
    print("ls -l of a folder of 65000 files: %.3f s" % ls)
    for switch, name in (([], "table"), (["/J"], "JSON"), (["/C"], "CSV")):
        t = best(3, nothing, [binary, "LIST", "LIB"] + switch, work)
        print("LIST of a 65000-entry directory, %s: %.3f s, ratio %.2f (limit 1.0)" % (name, t, t / ls))
PY
