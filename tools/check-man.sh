#!/bin/sh
# Checks a manual page: groff formats it for the terminal devices and for its
# default device without a single warning, mandoc -Tlint finds nothing, and the
# text as a reader sees it holds no control byte (other than the line end) and
# no words run together (a run of more than 20 letters without a blank, as a
# request that drops the blanks between its arguments leaves).
# Usage: check-man.sh PAGE; exit code 1 with what was found.
page=${1:?usage: check-man.sh PAGE}
found=""
report() { found="$found$1
"; }

for device in "" -Tutf8 -Tascii -Tlatin1; do
  out=$(groff -ww -z -man $device "$page" 2>&1) || report "groff ${device:-(default device)} failed"
  [ -z "$out" ] || report "groff ${device:-(default device)}: $out"
done

out=$(mandoc -Tlint "$page" 2>&1)
[ -z "$out" ] || report "mandoc -Tlint: $out"

text=$(groff -man -Tutf8 -P-cbou "$page" 2>/dev/null)
control=$(printf '%s\n' "$text" | LC_ALL=C grep -n "$(printf '[\001-\010\013-\037\177]')")
[ -z "$control" ] || report "control bytes in the text: $control"
runs=$(printf '%s\n' "$text" | LC_ALL=C grep -noE '[A-Za-z]{21,}')
[ -z "$runs" ] || report "words run together: $runs"

[ -z "$found" ] && exit 0
printf '%s has formatting problems:\n%s' "$page" "$found"
exit 1
