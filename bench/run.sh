#!/bin/sh
# Prints the program's speed figures: start-up, the program beside the host's
# own tools for the same work, and every benchmark program (bench/*_bench,
# built by CMake) and script (bench/*_bench.sh, given the build directory).
# Fails when any of them fails. Usage: bench/run.sh <build directory>
build=${1:-build}
here=$(dirname "$0")
status=0

run() {
  "$@"
  code=$?
  if [ "$code" -ne 0 ]; then
    echo "bench: $* failed with exit code $code" >&2
    status=1
  fi
}

run python3 "$here/startup.py" "$build/kvrutil"
run python3 "$here/side_by_side.py" "$build/kvrutil"
for program in "$build"/bench/*_bench; do
  [ -x "$program" ] && run "$program"
done
for script in "$here"/*_bench.sh; do
  [ -f "$script" ] && run sh "$script" "$build"
done
exit $status
