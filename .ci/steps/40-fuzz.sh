#!/usr/bin/env bash
# Fuzzing: build the libFuzzer targets, replay every seed corpus under
# fuzz/corpus/<target>/, then run each target for a bounded time
# (TIOCONV_FUZZ_SECONDS, default 20). A crash, a sanitizer report or a broken
# invariant fails the step and leaves its input in build-fuzz/findings/.
# The converter's own report and warnings are discarded (-close_fd_mask=3);
# libFuzzer's and the sanitizers' messages, and broken invariants, still show.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${TIOCONV_FUZZ_SECONDS:-20}"

cmake -S . -B build-fuzz -DTIOCONV_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DTIOCONV_BENCH=OFF -DTIOCONV_WERROR=ON
cmake --build build-fuzz --target fuzz_targets -j4

# Longest input each target reads.
max_len() {
  case "$1" in
    fuzz_sequential_reader) echo 4096 ;;
    fuzz_control_record) echo 2848 ;;
    fuzz_packed_line) echo 17 ;;
    fuzz_console_format) echo 17 ;;
    fuzz_window_search) echo 4105 ;;
    fuzz_journal_text) echo 4096 ;;
    *) echo 4096 ;;
  esac
}

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  binary=build-fuzz/fuzz/$target
  work=build-fuzz/fuzz-work/$target
  findings=build-fuzz/findings/$target
  mkdir -p "$work" "$findings"

  echo "-- $target: replay of $(ls "$corpus" | wc -l) seeds"
  "$binary" -close_fd_mask=3 "$corpus"* >"$findings/replay.log" 2>&1 || { cat "$findings/replay.log"; exit 1; }

  echo "-- $target: ${seconds} s"
  "$binary" -max_total_time="$seconds" -max_len="$(max_len "$target")" -close_fd_mask=3 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" "$corpus" >"$findings/run.log" 2>&1 ||
    { tail -n 60 "$findings/run.log"; exit 1; }
  grep -E '^#[0-9]+[[:space:]]+DONE' "$findings/run.log" || true
  grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$findings/run.log" || true
done
