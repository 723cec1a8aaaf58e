#!/usr/bin/env bash
# tiopack against bzcat on the same files: ExoMol-format data sets of N
# lines in all (five isotopologues, .bz2, made by build/tools/pack/exomolfixture
# once into $TIOPACK_BENCH_DIR, default /tmp/tiopack-bench; beyond 10^7 lines
# an isotopologue, its trans file is given more than once, as a data set
# split into several trans files is), each packed and
# decompressed REPEAT times in alternating order (ABBA); prints the median
# wall time of each, their ratio's median and range, and tiopack's largest
# resident memory.
#   bench/tiopack_bench.sh BUILD N [REPEAT]      e.g. bench/tiopack_bench.sh build 10000000 4
set -euo pipefail
build=${1:?build directory}
lines=${2:?lines in all}
repeat=${3:-4}
root=${TIOPACK_BENCH_DIR:-/tmp/tiopack-bench}
data=$root/set-$lines
out=$root/out-$lines
fixture=$build/tools/pack/exomolfixture
tiopack=$build/tools/tiopack

# Levels up to J 300, v 60 and 40,000 cm-1: about 216,000 levels an
# isotopologue (all five within the tables' 269,300) and 11.9 million lines
# at most each, 59.5 million in all. The five are made in parallel, two at
# a time.
per=$(( (lines + 4) / 5 ))
passes=$(( (per + 9999999) / 10000000 ))
if [ ! -e "$data/done" ]; then
  rm -rf "$data"
  printf '%s\n' 46 47 48 49 50 | xargs -P 2 -I{} "$fixture" --masses {} --j-max 300 --v-max 60 \
    --energy-max 40000 --lines "$(( per / passes ))" --bz2 "$data" >/dev/null
  touch "$data/done"
fi
inputs=() files=("$data"/*.states.bz2)
for ((pass = 0; pass < passes; pass++)); do files+=("$data"/*.trans.bz2); done
for f in "${files[@]}"; do inputs+=(--input "$f"); done

time_of() {  # wall seconds of a command, its output dropped
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
run_bzcat() { bzcat "${files[@]}" >/dev/null; }
run_tiopack() { "$tiopack" "${inputs[@]}" --force "$out"; }

mkdir -p "$out"
run_tiopack >/dev/null  # untimed: the first big writer after a large cut pays for it
packs=() cats=() ratios=()
for ((i = 0; i < repeat; i++)); do
  if ((i % 2 == 0)); then
    p=$(time_of run_tiopack); c=$(time_of run_bzcat)
  else
    c=$(time_of run_bzcat); p=$(time_of run_tiopack)
  fi
  packs+=("$p") cats+=("$c") ratios+=("$(echo "$p / $c" | bc -l)")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR==1 {lo=$1} {hi=$1} END {printf "%.3f..%.3f", lo, hi}'; }
rss=$( { /usr/bin/time -f '%M' "$tiopack" "${inputs[@]}" --force "$out" >/dev/null; } 2>&1 | tail -1)
bytes=$(cat "${files[@]}" | wc -c)
printf 'lines %s  bz2 %.0f MB  tiopack %.2f s  bzcat %.2f s  ratio %.3f (%s)  tiopack max RSS %.0f MB\n' \
  "$lines" "$(echo "$bytes / 1000000" | bc -l)" "$(median "${packs[@]}")" "$(median "${cats[@]}")" \
  "$(median "${ratios[@]}")" "$(range "${ratios[@]}")" "$(echo "$rss / 1024" | bc -l)"
"$tiopack" "${inputs[@]}" --force "$out" | grep -E 'lines read|left out =|distance|runs'
rm -rf "$out"
