#!/usr/bin/env bash
# The floor check finds what it is for: on a copy of the tree's floors with
# one bad line planted at a time (an include of a higher floor, a system
# header above os/, a tool reaching into run/), it fails and names the line.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
check() { python3 "$source_dir/tools/floorcheck.py" "$work/tree"; }
fresh() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree"
  for folder in "$source_dir"/*/; do
    [ -f "$folder/CMakeLists.txt" ] && cp -r "$folder" "$work/tree/"
  done
}
planted=(
  'records/compactline.cpp|#include "units/unitfile.h"|records/ does not stand on units/'
  'kernel/lineconversion.cpp|#include <unistd.h>|<unistd.h> above os/'
  'units/unitfile.cpp|#include <thread>|<thread> above os/'
  'tools/dumpfile.cpp|#include "run/signals.h"|not its internals'
)
for row in "${planted[@]}"; do
  IFS='|' read -r file line expected <<<"$row"
  fresh
  printf '%s\n' "$line" >>"$work/tree/$file"
  if output=$(check); then
    echo "planted in $file: $line; the check passed"
    exit 1
  fi
  grep -F "$file:" <<<"$output" | grep -qF "$expected" || { echo "planted in $file: $line; the check said:"; echo "$output"; exit 1; }
done
# A build tree of any name holds generated sources that stand on nothing:
# it is the build's, not a floor.
fresh
mkdir -p "$work/tree/build-release/generated"
touch "$work/tree/build-release/CMakeCache.txt"
printf '#include <unistd.h>\n' >"$work/tree/build-release/generated/made.cpp"
output=$(check) || { echo "a build tree named build-release was checked:"; echo "$output"; exit 1; }
echo "the floor check found all ${#planted[@]} planted lines"
