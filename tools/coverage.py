#!/usr/bin/env python3
"""Line coverage of the program's own sources, from a build made with
gcc --coverage: tools/coverage.py BUILD_DIR SOURCE_DIR [--sweep-first].

With --sweep-first the counters are cleared, the fault sweep runs alone and
the lines it executes in the image-file writer and the repairs are shown;
then every test (the terminal tests aside) runs and the coverage of each
folder is shown. Uses plain gcov (its JSON output): nothing to install.
"""
import gzip
import json
import os
import subprocess
import sys
from collections import defaultdict

# The files whose error paths the sweep is there to execute.
SWEEP_FILES = ["volume/image_file.cpp", "volume/image_file_io.cpp", "volume/image_drive.cpp",
               "catalog/resolve_problem.cpp"]


def gcda_files(build):
    for root, _, names in os.walk(build):
        for name in names:
            if name.endswith(".gcda"):
                yield os.path.join(root, name)


def clear_counters(build):
    for path in gcda_files(build):
        os.remove(path)


def line_counts(build, source):
    """{relative source path: {line: executed count}} over every object."""
    source = os.path.realpath(source)
    lines = defaultdict(dict)
    for gcda in gcda_files(build):
        out = subprocess.run(["gcov", "--json-format", "--stdout", "--object-directory",
                              os.path.dirname(gcda), gcda],
                             cwd=build, capture_output=True, check=False)
        for text in out.stdout.decode(errors="replace").splitlines():
            text = text.strip()
            if not text.startswith("{"):
                continue
            data = json.loads(text)
            for f in data.get("files", []):
                path = os.path.realpath(os.path.join(data.get("current_working_directory", build), f["file"]))
                if not path.startswith(source + os.sep):
                    continue
                rel = os.path.relpath(path, source)
                if rel.startswith(("tests" + os.sep, "bench" + os.sep, "fuzz" + os.sep)) or rel.startswith("build"):
                    continue
                seen = lines[rel]
                for line in f.get("lines", []):
                    n = line["line_number"]
                    seen[n] = seen.get(n, 0) + line["count"]
    return lines


def percent(done, total):
    return 100.0 * done / total if total else 100.0


def show_files(lines, files):
    for rel in files:
        seen = lines.get(rel, {})
        done = sum(1 for c in seen.values() if c > 0)
        missed = sorted(n for n, c in seen.items() if c == 0)
        print(f"  {rel:32s} {done:5d} of {len(seen):5d} lines  {percent(done, len(seen)):5.1f}%"
              + (f"  not executed: {compress(missed)}" if missed else ""))


def compress(numbers):
    """1 2 3 7 8 -> 1-3 7-8"""
    runs, start, prev = [], None, None
    for n in numbers:
        if start is None:
            start = prev = n
        elif n == prev + 1:
            prev = n
        else:
            runs.append(f"{start}-{prev}" if start != prev else f"{start}")
            start = prev = n
    if start is not None:
        runs.append(f"{start}-{prev}" if start != prev else f"{start}")
    return " ".join(runs)


def show_folders(lines):
    folders = defaultdict(lambda: [0, 0])
    for rel, seen in lines.items():
        folder = rel.split(os.sep)[0] if os.sep in rel else "."
        folders[folder][0] += sum(1 for c in seen.values() if c > 0)
        folders[folder][1] += len(seen)
    total = [0, 0]
    for folder in sorted(folders):
        done, all_lines = folders[folder]
        total[0] += done
        total[1] += all_lines
        print(f"  {folder + '/':12s} {done:6d} of {all_lines:6d} lines  {percent(done, all_lines):5.1f}%")
    print(f"  {'all':12s} {total[0]:6d} of {total[1]:6d} lines  {percent(total[0], total[1]):5.1f}%")


def run(command, cwd, env=None):
    result = subprocess.run(command, cwd=cwd, env=env, check=False)
    if result.returncode != 0:
        print(f"coverage: {' '.join(command)} failed with {result.returncode}", file=sys.stderr)
    return result.returncode


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    build, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    jobs = os.environ.get("JOBS", "4")
    failed = 0
    if "--sweep-first" in sys.argv[3:]:
        clear_counters(build)
        failed |= run([os.path.join(build, "tests", "test_sweep")], build) != 0
        print("Line coverage of the fault sweep alone:")
        show_files(line_counts(build, source), SWEEP_FILES)
    clear_counters(build)
    failed |= run(["ctest", "-j", jobs, "-E", "^terminal$", "--output-on-failure"], build) != 0
    lines = line_counts(build, source)
    print("Line coverage of every test (the terminal tests aside), per folder:")
    show_folders(lines)
    print("Files the sweep is there for, under every test:")
    show_files(lines, SWEEP_FILES)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
