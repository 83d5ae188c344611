#!/bin/sh
# Check out of a 10 MB file, as a user runs it (the built program, CHECKOUT),
# beside cp of the same file in the same run: an ASCII file and a TEXT file
# converted into DOS text, and a PROG file exported unchanged. Check out makes
# its file durable before it touches the subsystem, so the figure of cp
# followed by sync of the copy is printed as well. The best of five runs each.
# Usage: bench/checkout_bench.sh [build directory or kvrutil binary]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "checkout_bench: no program at $kvrutil" >&2
  exit 1
fi
exec python3 - "$kvrutil" "$(dirname "$0")" <<'PY'
import os, random, shutil, subprocess, sys, tempfile, time

sys.path.insert(0, sys.argv[2])
from vtd_images import be32, entry

binary = os.path.abspath(sys.argv[1])
RUNS = 5
SIZE = 10 * 1024 * 1024

def directory_file(entries):
    dir_length = 2
    label = bytearray(256)
    label[0] = 0x80
    label[2:8] = b"KVR_C "
    label[8:12] = be32(2)
    label[12] = 0x10
    label[16:20] = be32(dir_length)
    label[21] = 1
    directory = bytearray()
    for e in entries:
        directory += e
    end = b" " * 10 + b"\xff\xff" + bytes(20)
    while len(directory) < dir_length * 256:
        directory += end
    names = bytearray(256)
    for i, e in enumerate(entries):
        name = e[:10].decode().rstrip().encode()
        names[i * 16:i * 16 + len(name)] = name
    return bytes(label) + bytes(256) + bytes(directory) + bytes(names)

def pad(data):
    return data + b"\xff" * (-len(data) % 256)

def ascii_file(rng):
    out = bytearray()
    while len(out) < SIZE:
        line = bytes(rng.choice(b"abcdefghij klmnop") for _ in range(rng.randrange(0, 120)))
        out += len(line).to_bytes(2, "big") + line + (b" " if len(line) % 2 else b"")
    return pad(bytes(out) + b"\xff\xff")

def text_file(rng):
    out = bytearray(1024)
    while len(out) < SIZE:
        for _ in range(rng.randrange(0, 100)):
            out.append(rng.choice(b"abcdefghijklmnop"))
        if rng.random() < 0.3:
            out += bytes([0x10, 32 + rng.randrange(1, 20)])
        out.append(0x0D)
    return pad(bytes(out))

def best(fn):
    times = []
    for _ in range(RUNS):
        prepare, run = fn()
        prepare()
        begin = time.perf_counter()
        run()
        times.append(time.perf_counter() - begin)
    return min(times)

root = tempfile.mkdtemp(prefix="checkout-bench-")
try:
    rng = random.Random(1)
    files = {
        "BIGA": (0x0001, ascii_file(rng)),
        "BIGT": (0xEA3E, text_file(rng)),
        "BIGP": (0xE950, pad(bytes(rng.getrandbits(8) for _ in range(SIZE)))),
    }
    template = os.path.join(root, "template")
    os.makedirs(template)
    entries, start = [], 6
    for name, (type_code, data) in files.items():
        entries.append(entry(name, type_code, start, len(data) // 256))
        start += len(data) // 256
        with open(os.path.join(template, name), "wb") as f:
            f.write(data)
    with open(os.path.join(template, "KVRVTD.DIR"), "wb") as f:
        f.write(directory_file(entries))
    env = {k: v for k, v in os.environ.items() if not k.startswith("KVRUTIL_")}

    def fresh():
        for d in ("KVR", "OUT", "CP"):
            shutil.rmtree(os.path.join(root, d), ignore_errors=True)
        shutil.copytree(template, os.path.join(root, "KVR"))
        os.makedirs(os.path.join(root, "OUT"))
        os.makedirs(os.path.join(root, "CP"))

    def checkout(name, switches):
        def run():
            r = subprocess.run([binary, "CO", "KVR", name, "OUT", "/Q"] + switches, cwd=root, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            if r.returncode != 0:
                sys.exit("checkout benchmark: CHECKOUT %s failed: %s" % (name, r.stderr.decode()))
        return fresh, run

    def cp(name, sync):
        def run():
            target = os.path.join(root, "CP", name)
            subprocess.run(["cp", os.path.join(root, "KVR", name), target], check=True)
            if sync:
                subprocess.run(["sync", target], check=True)
        return fresh, run

    for label, name, switches in (("ASCII converted", "BIGA", []), ("TEXT converted", "BIGT", []),
                                  ("PROG unchanged", "BIGP", [])):
        ours = best(lambda: checkout(name, switches))
        plain = best(lambda: cp(name, False))
        synced = best(lambda: cp(name, True))
        size = len(files[name][1])
        print("checkout %-15s %5.1f MB: %7.1f ms; cp %6.1f ms (ratio %.2f, goal 2.00); cp + sync %6.1f ms (ratio %.2f)"
              % (label, size / 1e6, ours * 1e3, plain * 1e3, ours / plain, synced * 1e3, ours / synced))
finally:
    shutil.rmtree(root, ignore_errors=True)
PY
