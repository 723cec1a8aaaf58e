#!/usr/bin/env bash
# The README's run command. Builds tioconv and its companion tools, writes a
# synthetic data set of 1,000,000 lines into ./demo, converts the lines of
# the window 500-510 nm, and shows what the user gets: tioconv's console
# report, then tiodump's view of the control record and the first records,
# and a plot of the converted lines in demo/spectrum.svg.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build >/dev/null
cmake --build build -j"$jobs" --target tioconv tiogen tiodump >/dev/null

build/tools/tiogen --force --lines 1000000 --range 400:800 --window 500:510 --ifvac 1 --seed 1 demo

echo
echo "== tioconv: console report"
(cd demo && ../build/tioconv)

echo
echo "== tiodump demo/fort.93: the control record after the run"
build/tools/tiodump demo/fort.93

echo
echo "== tiodump --control demo/fort.93 --records 1:8 demo/fort.12: first compact line records"
build/tools/tiodump --control demo/fort.93 --records 1:8 demo/fort.12

echo
echo "== tiodump --records 1 demo/fort.14: first full line record"
build/tools/tiodump --records 1 demo/fort.14

build/tools/tiodump --plot demo/spectrum.svg demo/fort.12
echo
echo "Spectrum of the converted lines: demo/spectrum.svg (open it in a browser, or make a PNG"
echo "of it with rsvg-convert from librsvg2-bin)."
