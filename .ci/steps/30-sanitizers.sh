#!/usr/bin/env bash
# The whole test suite once more, built with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang, whose UBSan also checks float-to-integer
# conversions). Any report stops the test that caused it, and so the step.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build-e -DTIOCONV_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ -DTIOCONV_BENCH=OFF -DTIOCONV_WERROR=ON
cmake --build build-e -j4
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir build-e --output-on-failure -j2
