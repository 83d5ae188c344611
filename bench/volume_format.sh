#!/bin/sh
# CPU time of formatting a disc image and of reading all its sectors back, for
# raw and ImageDisk images of two sizes. Usage: bench/volume_format.sh <build directory>
build=${1:-build}
here=$(dirname "$0")
src=$(cd "$here/.." && pwd)
out="$build/volume_format_bench"
libs=""
for sub in platform console shell volume kvrdir catalog copy checkio; do
  libs="$libs $build/libkvr_$sub.a"
done
c++ -std=c++20 -O2 -I"$src" "$here/volume_format_bench.cpp" -o "$out" \
  -Wl,--start-group $libs -Wl,--end-group -lncursesw -ltinfo || exit 1
"$out"
