#!/usr/bin/env bash
# Power-loss sweep: the PowerLoss tests with every prefix of every file's
# changes after its last sync (each torn in half or zeroed), against the
# other files all or none, and every prefix of the folder's changes of
# names, in place of the default test's sample. About 75 s on a machine
# with four cores free, some three minutes on two.
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake -S . -B build -DTIOCONV_WERROR=ON >/dev/null
cmake --build build -j4 --target tioconv_tests tioconv tioconv-faults >/dev/null
TIOCONV_POWERLOSS_SWEEP=full build/tests/tioconv_tests --gtest_filter='PowerLoss.*'
