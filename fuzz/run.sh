#!/bin/sh
# Runs the fuzz targets of a libFuzzer build (all unless named) for a number
# of seconds each:
#   sh fuzz/run.sh <build folder> <seconds> [targets at once] [target...]
# Each target starts from its checked-in corpus (fuzz/corpus/<target>) and
# keeps what it finds new in <build folder>/fuzz-work/<target>/corpus; inputs
# that fail land in <build folder>/fuzz-work/<target>/findings. One line per
# target: "fuzz NAME: R runs, F findings". Exit code 1 when any target found
# something or could not run.
build=${1:?build folder}
seconds=${2:-60}
jobs=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
shift 3 2>/dev/null || shift $#
all_targets="catalog_listing verify_answers pack_directory pack_faults imd_image hfe_image raw_image checkin_convert checkout_convert text_roundtrip command_line"
targets=${*:-$all_targets}

# Longest input of each target: room for what it reads, and no more.
max_len() {
  case $1 in
    command_line) echo 512 ;;
    hfe_image) echo 65536 ;;
    imd_image|raw_image|checkin_convert|text_roundtrip) echo 8192 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  name=$1
  if [ ! -x "$build/fuzz/fuzz_$name" ]; then
    echo "fuzz $name: no such target in $build"
    return 1
  fi
  work="$build/fuzz-work/$name"
  rm -rf "$work/findings"
  mkdir -p "$work/corpus" "$work/findings"
  # The target's sandbox drive, taken away after the run however it ended.
  base=/dev/shm
  [ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
  tmp=$(mktemp -d "$base/kvrfuzz-run.XXXXXX") || return 1
  KVRFUZZ_TMP=$tmp "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
    -rss_limit_mb=2048 -max_len="$(max_len "$name")" -artifact_prefix="$work/findings/" \
    "$work/corpus" "$here/corpus/$name" >"$work/log" 2>&1
  status=$?
  rm -rf "$tmp"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/log" | tail -n 1)
  findings=$(find "$work/findings" -type f | wc -l)
  # A run that ended badly without leaving an input is a finding too.
  if [ "$status" -ne 0 ] && [ "$findings" -eq 0 ]; then findings=1; fi
  echo "fuzz $name: ${runs:-0} runs, $findings findings"
  [ "$findings" -eq 0 ]
}

# In batches of $jobs targets at once; each line is printed when its batch ends.
failed=0
batch=""
finish_batch() {
  [ -n "$batch" ] || return 0
  wait
  for name in $batch; do
    cat "$build/fuzz-work/$name/result"
    grep -q ' 0 findings$' "$build/fuzz-work/$name/result" || failed=1
  done
  batch=""
}
count=0
for name in $targets; do
  mkdir -p "$build/fuzz-work/$name"
  run_one "$name" >"$build/fuzz-work/$name/result" &
  batch="$batch $name"
  count=$((count + 1))
  if [ "$count" -ge "$jobs" ]; then
    finish_batch
    count=0
  fi
done
finish_batch
exit $failed
