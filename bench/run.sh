#!/bin/sh
# Prints the program's speed figures. Usage: bench/run.sh <build directory>
build=${1:-build}
here=$(dirname "$0")
python3 "$here/startup.py" "$build/kvrutil"
for program in "$build"/bench/*_bench; do
  [ -x "$program" ] && "$program"
done
exit 0
