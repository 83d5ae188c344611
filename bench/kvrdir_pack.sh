#!/bin/sh
# File calls and time of Pack for a full directory file and for a tenfold
# larger one. Usage: bench/kvrdir_pack.sh <build directory>
build=${1:-build}
here=$(dirname "$0")
src=$(cd "$here/.." && pwd)
out="$build/kvrdir_pack_bench"
libs=""
for sub in platform console shell volume kvrdir catalog copy checkio; do
  libs="$libs $build/libkvr_$sub.a"
done
c++ -std=c++20 -O2 -I"$src" "$here/kvrdir_pack_bench.cpp" -o "$out" \
  -Wl,--start-group $libs -Wl,--end-group -lncursesw -ltinfo || exit 1
"$out"
