#!/bin/sh
# Prints the program's speed figures. Usage: bench/run.sh <build directory>
build=${1:-build}
here=$(dirname "$0")
python3 "$here/startup.py" "$build/kvrutil"
for extra in "$here"/volume_*.sh "$here"/kvrdir_*.sh "$here"/catalog_*.sh; do
  [ -f "$extra" ] && sh "$extra" "$build"
done
exit 0
