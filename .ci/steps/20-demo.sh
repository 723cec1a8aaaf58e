#!/usr/bin/env bash
# Runs the README's run command exactly as the quick start gives it, from the
# top of the clone, and checks that it reaches tiodump's view of the records
# and that every line of the excerpt under "What the demo shows" is printed.
set -euo pipefail
cd "$(dirname "$0")/../.."

command=$(sed -n '/^## Quick start/,/^## /p' README.md | grep -m1 '^    tools/' | sed 's/^    //')
if [ -z "$command" ]; then
  echo "20-demo: README.md's quick start names no run command" >&2
  exit 1
fi
echo "20-demo: $command"
start=$(date +%s)
output=$(bash -c "$command")
seconds=$(( $(date +%s) - start ))
printf '%s\n' "$output" | sed -n '1,3p;/LINES WRITTEN ON TAPE 12/p;/== tiodump/p'

for expected in "LINES WRITTEN ON TAPE 12" "IGRIDBEG" "REC     IGRID" "full line record 1 at offset 0" "demo/spectrum.svg"; do
  if ! grep -qF "$expected" <<<"$output"; then
    echo "20-demo: the run command's output lacks \"$expected\"" >&2
    exit 1
  fi
done
# The excerpt the README shows must still be what the user sees.
excerpt=$(sed -n '/^### What the demo shows/,/^## /p' README.md | sed -n '/^```$/,/^```$/p' | grep -v '^```$' | grep -vx ' *\.\.\.' || true)
[ -n "$excerpt" ] || { echo "20-demo: README.md shows no excerpt under \"What the demo shows\"" >&2; exit 1; }
while IFS= read -r line; do
  [ -z "$line" ] && continue
  if ! grep -qxF -- "$line" <<<"$output"; then
    echo "20-demo: README.md's Demo excerpt shows a line the run command no longer prints:" >&2
    echo "$line" >&2
    exit 1
  fi
done <<<"$excerpt"
[ -s demo/spectrum.svg ] || { echo "20-demo: no demo/spectrum.svg" >&2; exit 1; }
echo "20-demo: passed in ${seconds} s"
