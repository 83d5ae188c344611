#!/bin/sh
# Teledisk images and CONVERT as a user runs them: LIST and GET A: "*" of a
# full 3.5-inch double-sided disc as a Teledisk image beside the same disc as
# an ImageDisk image, and CONVERT of the disc to a new raw image beside `cp`
# of the raw image's bytes and a sync of the copy. The best of seven runs each.
# Usage: bench/teledisk_bench.sh [build directory or kvrutil binary]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "teledisk_bench: no program at $kvrutil" >&2
  exit 1
fi
exec python3 - "$kvrutil" "$(dirname "$0")" <<'PY'
import os, shutil, subprocess, sys, tempfile, time

binary = os.path.abspath(sys.argv[1])
sys.path.insert(0, sys.argv[2])
from vtd_images import full_disc

def crc(data, c=0):
    for b in data:
        c ^= b << 8
        for _ in range(8):
            c = ((c << 1) ^ 0xA097) & 0xFFFF if c & 0x8000 else (c << 1) & 0xFFFF
    return c

def imd(raw):
    out = bytearray(b"IMD 1.18: 01/01/2027 12:00:00\r\nbench\x1a")
    for t in range(len(raw) // 4096):
        out += bytes([5, t // 2, t % 2, 16, 1]) + bytes(range(1, 17))
        for s in range(16):
            out += b"\x01" + raw[(t * 16 + s) * 256:(t * 16 + s + 1) * 256]
    return bytes(out)

def td0(raw):
    head = bytearray(b"TD\x00\x59\x15\x00\x04\x00\x00\x02")
    head += crc(head).to_bytes(2, "little")
    out = bytearray(head)
    for t in range(len(raw) // 4096):
        h = bytes([16, t // 2, t % 2])
        out += h + bytes([crc(h) & 0xFF])
        for s in range(16):
            data = raw[(t * 16 + s) * 256:(t * 16 + s + 1) * 256]
            out += bytes([t // 2, t % 2, s + 1, 1, 0, crc(data) & 0xFF])
            if data == data[:2] * 128:
                out += (5).to_bytes(2, "little") + b"\x01" + (128).to_bytes(2, "little") + data[:2]
            else:
                out += (257).to_bytes(2, "little") + b"\x00" + data
    return bytes(out + b"\xff")

def best(runs, setup, command, cwd, env=None):
    times = []
    for _ in range(runs):
        setup()
        start = time.perf_counter()
        for part in command:
            result = subprocess.run(part, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if result.returncode != 0:
                sys.exit("teledisk_bench: %s failed: %s" % (part, result.stderr.decode(errors="replace")))
        times.append(time.perf_counter() - start)
    return min(times)

with tempfile.TemporaryDirectory() as work:
    raw, _ = full_disc(127, 2464, 16)
    paths = {}
    for name, data in (("full.img", raw), ("full.imd", imd(raw)), ("full.td0", td0(raw))):
        paths[name] = os.path.join(work, name)
        with open(paths[name], "wb") as f:
            f.write(data)
    out = os.path.join(work, "OUT")

    def fresh():
        shutil.rmtree(out, ignore_errors=True)
        os.mkdir(out)

    def nothing():
        pass

    for label, command in (("LIST", ["LIST", "A:"]), ("GET \"*\"", ["GET", "A:", "*", "OUT", "/Q"])):
        times = {}
        for name in ("full.imd", "full.td0"):
            env = dict(os.environ, KVRUTIL_A=paths[name])
            times[name] = best(7, fresh, [[binary] + command], work, env)
        print("%s of a full kind-3 disc: Teledisk %.3f s, ImageDisk %.3f s, ratio %.2f (goal 1.5)"
              % (label, times["full.td0"], times["full.imd"], times["full.td0"] / times["full.imd"]))

    copy = os.path.join(work, "copy.img")

    def no_copy():
        if os.path.exists(copy):
            os.remove(copy)

    cp = best(7, no_copy, [["cp", paths["full.img"], copy], ["sync", copy]], work)
    for name in ("full.td0", "full.imd"):
        t = best(7, no_copy, [[binary, "CONVERT", name, "copy.img", "/Q"]], work)
        print("CONVERT of a full kind-3 disc from %s to raw: %.3f s, cp + sync %.3f s, ratio %.2f (goal 2.0)"
              % (name, t, cp, t / cp))
PY
