#!/usr/bin/env bash
# The tests' optional tools (strace, GNU parallel, numpy and pytest for
# /usr/bin/python3): CI's machine has every one, so its test command ran
# every part; hidden, the configure names each with its Debian package and
# the Python module's tests are skipped, not failed. Configures only, in
# throwaway build directories: the build of the tests with tools hidden is
# what a developer checks by hand (HACKING.md).
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "18-optional-test-tools: $*" >&2; exit 1; }
notices='strace not found|GNU parallel not found|python3 not found|has no numpy|has no pytest'

found=$(cmake -S . -B "$work/found" -DTIOCONV_BENCH=OFF)
if grep -E "$notices" <<<"$found"; then fail "CI's machine lacks a tool of the tests (above)"; fi

printf '#!/bin/sh\nexec /usr/bin/python3 -S "$@"\n' > "$work/python3"
chmod +x "$work/python3"
hidden=$(cmake -S . -B "$work/hidden" -DTIOCONV_BENCH=OFF -DTIOCONV_STRACE=no -DTIOCONV_GNU_PARALLEL=no \
           -DTIOCONV_TEST_PYTHON="$work/python3")
for notice in 'strace not found (Debian: strace)' 'GNU parallel not found (Debian: parallel)' \
              'has no numpy (Debian: python3-numpy) and pytest (Debian: python3-pytest)'; do
  grep -qF "$notice" <<<"$hidden" || { printf '%s\n' "$hidden" >&2; fail "the configure did not say: $notice"; }
done
skipped=$(ctest --test-dir "$work/hidden" -R '^Python\.ModuleTests$' --output-on-failure 2>&1) ||
  { printf '%s\n' "$skipped" >&2; fail "Python.ModuleTests failed without pytest"; }
grep -qE 'Python\.ModuleTests \.+\*\*\*Skipped' <<<"$skipped" || { printf '%s\n' "$skipped" >&2; fail "Python.ModuleTests was not skipped"; }
echo "18-optional-test-tools: every tool found here; hidden, each is named and Python.ModuleTests is skipped"
