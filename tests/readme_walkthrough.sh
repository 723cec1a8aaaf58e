#!/usr/bin/env bash
# Runs the README's walk-through ("Your own window, step by step") exactly
# as written, line by line in one shell, with HOME a fresh folder and the
# build's programs first on the PATH, as an installed user would have them.
# Then checks what the walk-through promises: the report counts the lines
# the control record now counts, the records are shown, the plot is drawn,
# and nothing is left beside the unit files but the report and the plot.
#
# usage: readme_walkthrough.sh README.md TIOCONV TIOGEN TIODUMP
set -euo pipefail
readme=$1
tioconv=$2
tiogen=$3
tiodump=$4

fail() { echo "readme walk-through: $*" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/home" "$work/bin"
for program in "$tioconv" "$tiogen" "$tiodump"; do ln -s "$program" "$work/bin/"; done

sed -n '/^## Your own window/,/^## /p' "$readme" | grep '^    ' | sed 's/^    //' >"$work/walkthrough.sh"
[ -s "$work/walkthrough.sh" ] || fail "README.md has no walk-through under \"## Your own window\""
grep -q '^tioconv' "$work/walkthrough.sh" || fail "the walk-through runs no tioconv"

(cd "$work" && env -u FORT11 -u FORT12 -u FORT14 -u FORT48 -u FORT93 -u FORTBUFFERED \
   HOME="$work/home" PATH="$work/bin:$PATH" bash -euo pipefail "$work/walkthrough.sh") >"$work/out.txt" 2>"$work/err.txt" ||
  { cat "$work/out.txt" "$work/err.txt" >&2; fail "a command of the walk-through failed"; }

run=$(find "$work/home/runs" -mindepth 1 -maxdepth 1 -type d | head -n 1)
[ -n "$run" ] || fail "the walk-through made no run folder under ~/runs"
nlines=$("$tiodump" --csv "$run/fort.93" | awk -F, 'NR == 1 { for (i = 1; i <= NF; ++i) if ($i == "NLINES") c = i } NR == 2 { print $c }')
[ "$nlines" -gt 0 ] 2>/dev/null || fail "the control record counts no line after the run: $nlines"
grep -qE "^ +$nlines LINES WRITTEN ON TAPE 12$" "$run/report.txt" || fail "report.txt does not count the $nlines lines"
grep -qE "^ +$nlines LINES WRITTEN ON TAPE 12$" "$work/out.txt" || fail "the walk-through did not show the summary"
grep -q "REC     IGRID" "$work/out.txt" || fail "the walk-through did not show the first records"
grep -q "<svg" "$run/spectrum.svg" || fail "no plot in spectrum.svg"
left=$(cd "$run" && ls | sort | tr '\n' ' ')
[ "$left" = "fort.12 fort.14 fort.93 fort.93-lastrun report.txt spectrum.svg " ] || fail "the run folder holds: $left"
echo "readme walk-through: ran as written; $nlines lines converted and plotted"
