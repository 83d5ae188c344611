#!/bin/sh
# The summary lines of the fault sweep, its power cuts and the fuzz corpus run, from the log
# of the last ctest run in the build folder given: ctest shows the output of
# failed tests only.
log="$1/Testing/Temporary/LastTest.log"
[ -f "$log" ] || exit 0
awk '
/^fault sweep: [0-9]+ runs, [0-9]+ failed checks$/ { runs += $3; failed += $5; parts++ }
/^power cuts: [0-9]+ states, [0-9]+ failed checks$/ { states += $3; states_failed += $5; cut_parts++ }
/^[0-9]+ inputs passed$/ { inputs += $1; targets++ }
END {
  if (parts) printf "fault sweep: %d runs, %d failed checks (%d operations)\n", runs, failed, parts
  if (cut_parts) printf "power cuts: %d states, %d failed checks (%d operations)\n", states, states_failed, cut_parts
  if (targets) printf "fuzz corpus: %d inputs passed (%d targets)\n", inputs, targets
}' "$log"
