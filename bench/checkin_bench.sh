#!/bin/sh
# Check in of a 10 MB text file (converted, /T) and of a 10 MB binary file
# (/B), each timed side by side with cp of the same file in the same run; the
# best of several rounds, and the ratio to cp. Check in makes its file durable
# before it writes the entry; cp does not, so the ratio to cp followed by a
# sync of the copied file is printed as well.
# Usage: bench/checkin_bench.sh [build directory or kvrutil binary]
target=${1:-build}
if [ -d "$target" ]; then kvrutil="$target/kvrutil"; else kvrutil="$target"; fi
if [ ! -x "$kvrutil" ]; then
  echo "checkin_bench: no program at $kvrutil" >&2
  exit 1
fi
kvrutil=$(cd "$(dirname "$kvrutil")" && pwd)/$(basename "$kvrutil")
rounds=5
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT INT TERM
cd "$work" || exit 1

# 10 MB of text: lines of varying length with CR LF ends.
awk 'BEGIN { for (i = 0; n < 10485760; i++) { s = sprintf("%07d %s\r", i, substr("The quick brown fox jumps over the lazy dog and keeps on running", 1, 20 + i % 45)); print s; n += length(s) + 1 } }' > TEXT.TXT
head -c 10485760 /dev/urandom > DATA.BIN

now_ns() { date +%s%N; }

# Best time in ns of a command over the rounds; the output directory is
# emptied before each round.
best() {
  best_ns=
  i=0
  while [ $i -lt $rounds ]; do
    chmod -R u+w OUT 2>/dev/null
    rm -rf OUT && mkdir OUT
    start=$(now_ns)
    "$@" >/dev/null || { echo "checkin_bench: failed: $*" >&2; exit 1; }
    end=$(now_ns)
    t=$((end - start))
    if [ -z "$best_ns" ] || [ $t -lt $best_ns ]; then best_ns=$t; fi
    i=$((i + 1))
  done
  echo $best_ns
}

copy_and_sync() { cp "$1" OUT/ && sync "OUT/$1"; }

report() {
  name=$1 ours=$2 theirs=$3 synced=$4
  awk -v n="$name" -v a="$ours" -v b="$theirs" -v c="$synced" 'BEGIN {
    printf "%-26s kvrutil %7.2f ms  cp %7.2f ms  ratio %5.2f (goal <= 2)  cp+sync %7.2f ms  ratio %5.2f\n",
      n, a / 1e6, b / 1e6, a / b, c / 1e6, a / c }'
}

for pass in text binary; do
  if [ $pass = text ]; then file=TEXT.TXT; switch=/T; else file=DATA.BIN; switch=/B; fi
  ours=$(best "$kvrutil" CHECKIN "$file" OUT "$switch" /Q) || exit 1
  theirs=$(best cp "$file" OUT/) || exit 1
  synced=$(best copy_and_sync "$file") || exit 1
  report "CHECKIN $switch 10 MB $pass" "$ours" "$theirs" "$synced"
done
exit 0
