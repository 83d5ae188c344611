#!/usr/bin/env python3
"""The built program beside the host's own tool for the same bytes, in one run,
timed on the wall clock with every flush included:
  copies (VTD2DOS of a full disc, DOS2DOS of 2000 and 20000 small files) beside
    `cp -r` + `sync -f` (one flush);
  DOS2VTD onto an existing raw and ImageDisk image beside `cp` of the image's
    bytes + `sync`;
  VTD2DOS of a full disc in an HFE image beside the same on the raw image,
    DOS2VTD onto an HFE image and CONVERT of a raw disc to HFE beside `cp` +
    `sync` of the HFE image's bytes;
  VERIFY and VTDCAT of 8000 and 65000 entries (lower-case and exact host
    names) beside `ls -l` of the folder;
  PACK of 8000 and 65000 entries (a quarter purged, an eighth renamed back)
    beside the same renames and directory file written directly;
  CHECKIN /T and CHECKOUT (converted) of 100 MB beside `cp` + `sync` of the
    file;
  INITIALIZE beside `dd` of the image's bytes with conv=fsync.
Each pair runs alternately (the order swapped every round) after a warm-up
round; every round is prepared and then settled (the host's dirty data
flushed) before it is timed. The figure is the median of the ratios, with
the lowest and highest beside it, and the goal. The stable figures of a noisy
machine follow on the next line: host calls of one run (strace -c), as
transfers (reads and writes), flushes and stats, per entry where there are
entries, and the largest resident memory of a run. Exits 1 when any
benchmark fails to run (the others still run).
Usage: side_by_side.py <kvrutil> [runs]"""

import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from vtd_images import be32  # noqa: E402

KVRUTIL = os.path.abspath(sys.argv[1])
RUNS = int(sys.argv[2]) if len(sys.argv) > 2 else int(os.environ.get("BENCH_RUNS", "5"))
MEMORY_LIMIT_KB = 8 * 1024
STRACE = shutil.which("strace")
TIME = "/usr/bin/time" if os.access("/usr/bin/time", os.X_OK) else None

# The runs see no drive settings of the caller's own.
ENV = {k: v for k, v in os.environ.items() if not k.startswith("KVRUTIL_")}
ENV["LC_ALL"] = "C"

largest_rss_kb = 0
summary = []  # (label, ratio, goal text, verdict)


class BenchFailed(Exception):
    pass


def run(cmd, cwd, env=None, stdin=b""):
    """Wall seconds, exit code, standard output and error of one run; the
    output is read through a pipe as a reader would."""
    start = time.perf_counter()
    p = subprocess.run(cmd, cwd=cwd, env=env or ENV, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return time.perf_counter() - start, p.returncode, p.stdout, p.stderr.decode(errors="replace")


def settle():
    """The writeback of what preparing a round left (a deletion of 100k files
    among it) is not charged to the run that follows."""
    os.sync()
    time.sleep(0.05)


def sh(text):
    return ["sh", "-c", text]


SYSCALL_KINDS = {
    "transfers": ("read", "write", "pread64", "pwrite64", "readv", "writev", "copy_file_range", "sendfile"),
    "flushes": ("fsync", "fdatasync", "syncfs", "sync_file_range", "sync"),
    "stats": ("newfstatat", "fstat", "statx", "stat", "lstat", "fstatat64"),
}


def host_calls(cmd, cwd, env, stdin):
    """Host calls of one run by kind, and all of them."""
    if STRACE is None:
        return None
    with tempfile.NamedTemporaryFile() as out:
        _, code, _, message = run([STRACE, "-f", "-c", "-o", out.name] + cmd, cwd, env=env, stdin=stdin)
        if code != 0:
            raise BenchFailed("%s under strace failed (exit %d): %s" % (" ".join(cmd[1:]), code, message.strip()))
        counts = {}
        for line in out.read().decode().splitlines():
            tokens = line.split()
            if len(tokens) >= 5 and tokens[3].isdigit() and tokens[-1] != "total":
                counts[tokens[-1]] = int(tokens[3])
    figures = {kind: sum(counts.get(n, 0) for n in names) for kind, names in SYSCALL_KINDS.items()}
    figures["all"] = sum(counts.values())
    return figures


def peak_memory_kb(cmd, cwd, env, stdin):
    global largest_rss_kb
    if TIME is None:
        return None
    with tempfile.NamedTemporaryFile() as figure:
        _, code, _, message = run([TIME, "-f", "%M", "-o", figure.name] + cmd, cwd, env=env, stdin=stdin)
        if code != 0:
            raise BenchFailed("%s failed (exit %d): %s" % (" ".join(cmd[1:]), code, message.strip()))
        kb = int(figure.read().split()[-1])
    largest_rss_kb = max(largest_rss_kb, kb)
    return kb


def compare(label, program, reference, cwd, check=lambda out: True, goal=None, prepare=None, stdin=b"", env=None,
            entries=None, per=None, memory_goal_kb=None, calls_goal=None):
    """Runs program and reference alternately and prints the ratio of their
    wall times with the program's host calls. per: (name, count) that the
    calls are given per (entries unless given); calls_goal: the most host
    calls of all kinds per one of them."""
    env = env or ENV

    def one(cmd, is_program):
        if prepare:
            prepare()
        settle()
        t, code, out, message = run(cmd, cwd, env=env if is_program else ENV, stdin=stdin if is_program else b"")
        if code != 0 or (is_program and not check(out)):
            raise BenchFailed("%s: %s failed (exit %d): %s %r" % (label, " ".join(cmd), code, message.strip(),
                                                                 out[-200:]))
        return t

    one(program, True)  # warm-up
    one(reference, False)
    ratios, own, ref = [], [], []
    for i in range(RUNS):
        if i % 2 == 0:
            t = one(program, True)
            r = one(reference, False)
        else:
            r = one(reference, False)
            t = one(program, True)
        own.append(t)
        ref.append(r)
        ratios.append(t / max(r, 1e-6))
    median = statistics.median(ratios)
    verdict = ""
    if goal is not None:
        verdict = "met" if median <= goal else "MISSED"
    print("%-50s %6.2fx %-7s (%8.1f ms against %8.1f ms; spread %.2fx-%.2fx)%s"
          % (label, median, os.path.basename(reference[2].split()[0] if reference[0] == "sh" else reference[0]),
             statistics.median(own) * 1000, statistics.median(ref) * 1000, min(ratios), max(ratios),
             "  goal <= %gx: %s" % (goal, verdict) if goal is not None else ""))
    if prepare:
        prepare()
    calls = host_calls(program, cwd, env, stdin)
    if prepare:
        prepare()
    kb = peak_memory_kb(program, cwd, env, stdin)
    notes = []
    if calls is not None:
        name, count = per if per else ("entry", entries)
        if count:
            notes.append("per %s: %.2f transfers, %.3f flushes, %.2f stats, %.2f calls in all (%d flushes)"
                         % (name, calls["transfers"] / count, calls["flushes"] / count, calls["stats"] / count,
                            calls["all"] / count, calls["flushes"]))
        else:
            notes.append("%d transfers, %d flushes, %d stats, %d calls in all"
                         % (calls["transfers"], calls["flushes"], calls["stats"], calls["all"]))
    if kb is not None:
        notes.append("peak %.1f MB" % (kb / 1024))
    goals = []
    if calls_goal is not None and calls is not None and per:
        value = calls["all"] / per[1]
        goals.append("calls per %s <= %g: %s" % (per[0], calls_goal, "met" if value <= calls_goal else "MISSED"))
        summary.append((label + ", calls per " + per[0], value, "<= %g" % calls_goal,
                        "met" if value <= calls_goal else "MISSED"))
    if memory_goal_kb is not None and kb is not None:
        goals.append("memory <= %g MB: %s" % (memory_goal_kb / 1024, "met" if kb <= memory_goal_kb else "MISSED"))
        summary.append((label + ", peak MB", kb / 1024, "<= %g" % (memory_goal_kb / 1024),
                        "met" if kb <= memory_goal_kb else "MISSED"))
    print("%-50s %s%s" % ("", "; ".join(notes), ("  " + "; ".join(goals)) if goals else ""))
    summary.append((label, median, "<= %gx" % goal if goal is not None else "-", verdict or "-"))
    return median


# --- volumes ---------------------------------------------------------------

def directory_file(names, sectors=1, purged=()):
    """A directory file listing one PROG entry of sectors sectors for each
    name (the indexes in purged are purged entries)."""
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
        data[e + 10:e + 12] = b"\x00\x00" if i in purged else b"\xE9\x50"
        data[e + 12:e + 16] = be32(table_sector + i * sectors)
        data[e + 16:e + 20] = be32(sectors)
        data[e + 20:e + 23] = b"\x89\x03\x05"
        data[e + 26:e + 28] = b"\x80\x01"
        data[e + 28:e + 30] = b"  "
        data[e + 31] = 64
    return data


def empty_directory_file(capacity):
    """A directory file without entries whose directory holds capacity of
    them: the destination of a copy of that many files (a new directory file
    has room for fewer)."""
    dir_length = (capacity + 1 + 7) // 8
    table_sector = 2 + dir_length
    data = bytearray((table_sector + (dir_length + 1) // 2) * 256)
    data[0] = 0x80
    data[2:8] = b"KVR_C "
    data[8:12] = be32(2)
    data[16:20] = be32(dir_length)
    data[512:522] = b" " * 10
    data[522:524] = b"\xFF\xFF"  # the end of the directory
    return data


def make_kvr_directory(path, count, host_name=str.lower, extra=None, sectors=1, purged=frozenset()):
    """A KVR directory of count entries F00000...; each live entry's host file
    named host_name(entry name), read-only as the program keeps it."""
    os.makedirs(path)
    names = ["F%05d" % i for i in range(count)]
    data = directory_file(names, sectors, purged)
    if extra:
        extra(data, names)
    for i, name in enumerate(names):
        if i in purged:
            continue
        file_path = os.path.join(path, host_name(name))
        with open(file_path, "wb") as f:
            f.write(bytes([0x41 + i % 26]) * (256 * sectors))
        os.chmod(file_path, 0o444)
    dir_path = os.path.join(path, "KVRVTD.DIR")
    with open(dir_path, "wb") as f:
        f.write(data)
    os.chmod(dir_path, 0o444)


def writable(path):
    for root, dirs, files in os.walk(path):
        for n in dirs + files:
            try:
                os.chmod(os.path.join(root, n), 0o755, follow_symlinks=False)
            except OSError:
                pass
    try:
        os.chmod(path, 0o755)
    except OSError:
        pass


def remove(path):
    if os.path.isdir(path):
        writable(path)
        shutil.rmtree(path)
    elif os.path.lexists(path):
        os.remove(path)


def fresh_copy(template, path):
    remove(path)
    shutil.copytree(template, path, symlinks=True)


def lines_with(text, count):
    return lambda out: out.count(text.encode()) == count


def entry_lines(count):
    return lambda out: out.count(b" PROG ") == count


# --- benchmarks ----------------------------------------------------------

def bench_verify_and_list(work):
    for count in (8000, 65000):
        for style, host_name in (("lower-case", str.lower), ("exact", str)):
            d = os.path.join(work, "%s%d" % (style, count))
            make_kvr_directory(d, count, host_name=host_name)
            compare("VERIFY, %d entries, %s host names" % (count, style), [KVRUTIL, "VERIFY", "."], ["ls", "-l"], d,
                    lines_with("< OK >", count), goal=1, entries=count)
        compare("VTDCAT into a pipe, %d entries" % count, [KVRUTIL, "VTDCAT", "."], ["ls", "-l"],
                os.path.join(work, "exact%d" % count), entry_lines(count), goal=1, entries=count)
        for style in ("lower-case", "exact"):
            remove(os.path.join(work, "%s%d" % (style, count)))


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


# The renames of a pack done directly: each file of a generated name takes
# its derived name, the directory file is kept as KVRVTD.OLD and a new one of
# the same size written and made durable, and the folder with it.
DIRECT_RENAMES = r"""
import os
names = os.listdir(".")
for n in names:
    stem, dot, ext = n.partition("__.")
    if dot:
        os.rename(n, stem)
data = open("KVRVTD.DIR", "rb").read()
fd = os.open("KVRVTD.NEW", os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o444)
os.write(fd, data)
os.fsync(fd)
os.close(fd)
os.rename("KVRVTD.DIR", "KVRVTD.OLD")
os.rename("KVRVTD.NEW", "KVRVTD.DIR")
d = os.open(".", os.O_RDONLY)
os.fsync(d)
os.close(d)
"""


def bench_pack(work):
    for count in (8000, 65000):
        template = os.path.join(work, "pack-template%d" % count)
        purged = frozenset(i for i in range(count) if i % 4 == 1)
        make_kvr_directory(template, count, host_name=str, extra=generated_names, purged=purged)
        d = os.path.join(work, "pack%d" % count)
        renamed = len(range(0, count, 8))
        compare("PACK, %d entries, 1/4 purged, 1/8 renamed back" % count, [KVRUTIL, "PACK", ".", "/Q"],
                ["python3", "-c", DIRECT_RENAMES], d, prepare=lambda: fresh_copy(template, d),
                goal=1.0 if count == 65000 else None, per=("renamed entry", renamed), calls_goal=8 if count == 65000 else None,
                memory_goal_kb=6 * 1024 if count == 65000 else None)
        remove(d)
        remove(template)


def vtd_source(path, files, sectors):
    make_kvr_directory(path, files, host_name=str, sectors=sectors)


def bench_disc_copies(work):
    for name in ("disc.img", "disc.imd"):
        kind = "ImageDisk" if name.endswith("imd") else "raw"
        formatted = os.path.join(work, "formatted-" + name)
        env = dict(ENV, KVRUTIL_A=formatted)
        _, code, _, message = run([KVRUTIL, "INITIALIZE", "A:", "/3"], work, env=env, stdin=b"\n")
        if code != 0:
            raise BenchFailed("INITIALIZE %s failed: %s" % (name, message.strip()))
        source = os.path.join(work, "d2v-source")
        remove(source)
        vtd_source(source, 100, 22)  # 2200 of the disc's 2464 sectors
        image = os.path.join(work, name)
        copy = os.path.join(work, "copy-" + name)
        env = dict(ENV, KVRUTIL_A=image)

        def prepare(image=image, formatted=formatted, copy=copy):
            remove(copy)
            shutil.copyfile(formatted, image)

        compare("DOS2VTD of 100 files onto a %s image" % kind, [KVRUTIL, "DOS2VTD", source, "A:", "/Q"],
                sh("cp %s %s && sync %s" % (formatted, copy, copy)), work, goal=1.3, prepare=prepare,
                stdin=b"Y\n" * 4, env=env, per=("file", 100))

        # The full disc back out.
        _, code, _, message = run([KVRUTIL, "DOS2VTD", source, "A:", "/Q"], work, env=env, stdin=b"Y\n" * 4)
        if code != 0:
            raise BenchFailed("DOS2VTD %s failed: %s" % (name, message.strip()))
        out = os.path.join(work, "v2d-out")
        ref_out = os.path.join(work, "v2d-ref")
        template = os.path.join(work, "v2d-template")
        remove(template)
        os.makedirs(template)
        _, code, _, message = run([KVRUTIL, "VTD2DOS", "A:", template, "/Q"], work, env=env)
        if code != 0:
            raise BenchFailed("VTD2DOS %s failed: %s" % (name, message.strip()))

        def prepare_out(out=out, ref_out=ref_out):
            remove(out)
            remove(ref_out)
            os.makedirs(out)

        compare("VTD2DOS of a full disc, 100 files, %s image" % kind, [KVRUTIL, "VTD2DOS", "A:", out, "/Q"],
                sh("cp -r %s %s && sync -f %s" % (template, ref_out, ref_out)), work, goal=1.5, prepare=prepare_out,
                env=env, per=("file", 100))
        for p in (out, ref_out, template, image, copy, formatted, source):
            remove(p)


def bench_hfe(work):
    """An HFE image beside the same disc as a raw image: reading a whole disc
    (VTD2DOS) against the raw image's VTD2DOS, writing one (DOS2VTD, and
    CONVERT of the raw disc) against `cp` + `sync` of the HFE file's bytes."""
    source = os.path.join(work, "hfe-source")
    vtd_source(source, 100, 22)
    discs = {}
    for name in ("disc.img", "disc.hfe"):
        image = os.path.join(work, name)
        env = dict(ENV, KVRUTIL_A=image)
        for cmd, stdin in (([KVRUTIL, "INITIALIZE", "A:", "/3"], b"\n"), ([KVRUTIL, "DOS2VTD", source, "A:", "/Q"],
                                                                          b"Y\n" * 4)):
            _, code, _, message = run(cmd, work, env=env, stdin=stdin)
            if code != 0:
                raise BenchFailed("%s %s failed: %s" % (cmd[1], name, message.strip()))
        discs[name] = (image, env)
    out = os.path.join(work, "hfe-out")

    def prepare_out():
        remove(out)
        os.makedirs(out)

    raw_image, raw_env = discs["disc.img"]
    hfe_image, hfe_env = discs["disc.hfe"]
    compare("VTD2DOS of a full disc, 100 files, HFE image", [KVRUTIL, "VTD2DOS", "A:", out, "/Q"],
            ["env", "KVRUTIL_A=" + raw_image, KVRUTIL, "VTD2DOS", "A:", out, "/Q"], work, goal=2,
            prepare=prepare_out, env=hfe_env, per=("file", 100), memory_goal_kb=MEMORY_LIMIT_KB)

    formatted = os.path.join(work, "formatted.hfe")
    run([KVRUTIL, "INITIALIZE", "A:", "/3"], work, env=dict(ENV, KVRUTIL_A=formatted), stdin=b"\n")
    copy = os.path.join(work, "copy.hfe")

    def prepare_in():
        remove(copy)
        shutil.copyfile(formatted, hfe_image)

    compare("DOS2VTD of 100 files onto an HFE image", [KVRUTIL, "DOS2VTD", source, "A:", "/Q"],
            sh("cp %s %s && sync %s" % (hfe_image, copy, copy)), work, goal=2, prepare=prepare_in,
            stdin=b"Y\n" * 4, env=hfe_env, per=("file", 100), memory_goal_kb=MEMORY_LIMIT_KB)
    converted = os.path.join(work, "converted.hfe")

    def prepare_convert():
        remove(converted)
        remove(copy)

    compare("CONVERT of a full raw disc to a new HFE image", [KVRUTIL, "CONVERT", raw_image, converted, "/Q"],
            sh("cp %s %s && sync %s" % (formatted, copy, copy)), work, goal=2, prepare=prepare_convert,
            memory_goal_kb=MEMORY_LIMIT_KB)
    for p in (out, copy, formatted, raw_image, hfe_image, source, converted):
        remove(p)


def bench_dos2dos(work):
    for count, goal in ((2000, 2), (20000, 1.05)):
        source = os.path.join(work, "d2d-source")
        make_kvr_directory(source, count, host_name=str, sectors=8)
        out = os.path.join(work, "d2d-out")
        ref_out = os.path.join(work, "d2d-ref")

        destination = empty_directory_file(count)

        def prepare(out=out, ref_out=ref_out, destination=destination):
            remove(out)
            remove(ref_out)
            os.makedirs(out)
            with open(os.path.join(out, "KVRVTD.DIR"), "wb") as f:
                f.write(destination)

        compare("DOS2DOS of %d files of 2 KB" % count, [KVRUTIL, "DOS2DOS", source, out, "/Q"],
                sh("cp -r %s %s && sync -f %s" % (source, ref_out, ref_out)), work, goal=goal, prepare=prepare,
                per=("file", count))
        for p in (out, ref_out, source):
            remove(p)


def bench_check_in_out(work):
    text = os.path.join(work, "TEXT.TXT")
    size = 100 * 1024 * 1024
    with open(text, "wb") as f:
        lines, n, i = [], 0, 0
        while n < size:
            line = (b"%07d The quick brown fox jumps over the lazy dog and keeps on running" % i)[:20 + i % 45] + b"\r\n"
            lines.append(line)
            n += len(line)
            i += 1
        f.write(b"".join(lines))
    kvr = os.path.join(work, "ci")
    ref = os.path.join(work, "ci-ref")

    def prepare_in():
        remove(kvr)
        remove(ref)
        os.makedirs(kvr)
        os.makedirs(ref)

    compare("CHECKIN /T of 100 MB", [KVRUTIL, "CHECKIN", text, kvr, "/T", "/Q"],
            sh("cp %s %s/ && sync %s/TEXT.TXT" % (text, ref, ref)), work, goal=1.5, prepare=prepare_in,
            memory_goal_kb=MEMORY_LIMIT_KB)

    # The checked-in file out again as DOS text, kept in its subsystem.
    prepare_in()
    _, code, _, message = run([KVRUTIL, "CHECKIN", text, kvr, "/T", "/Q"], work)
    if code != 0:
        raise BenchFailed("CHECKIN failed: " + message.strip())
    out = os.path.join(work, "co")
    converted = os.path.join(work, "co-template")
    remove(converted)
    os.makedirs(converted)
    _, code, _, message = run([KVRUTIL, "CHECKOUT", kvr, "TEXT", converted, "/S", "/Q"], work)
    if code != 0 or not os.listdir(converted):
        raise BenchFailed("CHECKOUT failed: " + message.strip())
    made = os.path.join(converted, os.listdir(converted)[0])

    def prepare_out():
        remove(out)
        os.makedirs(out)

    compare("CHECKOUT of 100 MB ASCII, converted", [KVRUTIL, "CHECKOUT", kvr, "TEXT", out, "/S", "/Q"],
            sh("cp %s %s/ && sync %s/%s" % (made, out, out, os.path.basename(made))), work, goal=1.3,
            prepare=prepare_out, memory_goal_kb=MEMORY_LIMIT_KB)
    for p in (out, converted, kvr, ref, text):
        remove(p)


def bench_check_in_one_by_one(work):
    """100 check ins of 2 KB files one after another into one directory (the
    first makes its directory file) beside a `cp` and an fsync of each file."""
    files = os.path.join(work, "many")
    os.makedirs(files)
    for i in range(100):
        with open(os.path.join(files, "F%03d.BIN" % i), "wb") as f:
            f.write(os.urandom(2048))
    kvr = os.path.join(work, "one-by-one")
    ref = os.path.join(work, "one-by-one-ref")

    def prepare():
        remove(kvr)
        remove(ref)
        os.makedirs(kvr)
        os.makedirs(ref)

    names = " ".join("F%03d.BIN" % i for i in range(100))
    compare("100 CHECKINs of 2 KB one after another",
            sh("for f in %s; do %s CHECKIN many/$f one-by-one /B /Q || exit 1; done" % (names, KVRUTIL)),
            sh("for f in %s; do cp many/$f one-by-one-ref/ && sync one-by-one-ref/$f || exit 1; done" % names),
            work, goal=1.2, prepare=prepare, per=("file", 100))
    for p in (kvr, ref, files):
        remove(p)


def bench_initialize(work):
    for name in ("disc.img", "disc.imd", "disc.hfe"):
        image = os.path.join(work, name)
        copy = os.path.join(work, "dd-" + name)
        env = dict(ENV, KVRUTIL_A=image)
        _, code, _, message = run([KVRUTIL, "INITIALIZE", "A:", "/3"], work, env=env, stdin=b"\n")
        if code != 0:
            raise BenchFailed("INITIALIZE %s failed: %s" % (name, message.strip()))
        made = os.path.join(work, "made-" + name)
        shutil.copyfile(image, made)
        size = os.path.getsize(made)

        def prepare(image=image, copy=copy):
            remove(image)
            remove(copy)

        compare("INITIALIZE A: /3, %s image" % {"imd": "ImageDisk", "hfe": "HFE"}.get(name[-3:], "raw"),
                [KVRUTIL, "INITIALIZE", "A:", "/3"],
                ["dd", "if=" + made, "of=" + copy, "bs=%d" % size, "count=1", "conv=fsync", "status=none"], work,
                goal=2, prepare=prepare, stdin=b"\n", env=env)
        for p in (image, copy, made):
            remove(p)


BENCHMARKS = [bench_disc_copies, bench_hfe, bench_dos2dos, bench_check_in_out, bench_check_in_one_by_one, bench_verify_and_list, bench_pack,
              bench_initialize]


def main():
    failed = False
    only = os.environ.get("BENCH_ONLY")
    print("wall time with flushes, median of %d alternating runs after a warm-up (program / reference)" % RUNS)
    for bench in BENCHMARKS:
        if only and only not in bench.__name__:
            continue
        work = tempfile.mkdtemp(prefix="kvrbench-side-")
        try:
            bench(work)
        except (BenchFailed, OSError, subprocess.SubprocessError) as e:
            print("side_by_side.py: %s: %s" % (bench.__name__, e), file=sys.stderr)
            failed = True
        finally:
            remove(work)
    if TIME is None:
        print("%-50s not measured (no /usr/bin/time)" % "largest resident memory of a run")
    else:
        verdict = "met" if largest_rss_kb < MEMORY_LIMIT_KB else "MISSED"
        print("%-50s %6.1f MB  limit under %d MB: %s" % ("largest resident memory of a run", largest_rss_kb / 1024,
                                                        MEMORY_LIMIT_KB // 1024, verdict))
        summary.append(("largest resident memory of a run, MB", largest_rss_kb / 1024, "< 8", verdict))
    print()
    print("summary: figure, goal, verdict")
    for label, value, goal, verdict in summary:
        print("  %-62s %8.2f  %-8s %s" % (label, value, goal, verdict))
    return 1 if failed else 0


sys.exit(main())
