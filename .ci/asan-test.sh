#!/usr/bin/env bash
# The headless tests under AddressSanitizer and UndefinedBehaviorSanitizer (preset asan): any
# undefined behaviour ends the test that meets it, and leaks fail the run.
#
#   bash .ci/asan-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${QX_JOBS:-2}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cmake --workflow --preset asan
echo "asan-test: done in ${SECONDS} s"
