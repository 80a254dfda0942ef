#!/usr/bin/env bash
# Builds the headless tests (no GTK) with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs them. Any undefined behaviour ends the test that hit it (-fno-sanitize-recover), so it
# cannot scroll by unnoticed; leaks are reported at the exit of each test program.
#
#   bash cmake/asan-test.sh [build-dir]      (default: build-asan)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-asan}
jobs=${QX_JOBS:-2}

cmake -S . -B "$build" -G Ninja -DQX_WERROR=ON -DQX_GTK=OFF -DQX_SANITIZE=address,undefined \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=undefined"
cmake --build "$build" -j"$jobs"

# Workers are detached threads that may still be blocked when a test program exits; what they
# hold is not a leak of the program's, so only real leaks at exit are worth failing on.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$jobs"
