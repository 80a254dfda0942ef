#!/usr/bin/env bash
# The flake hunt: a preset's tests run again and again while other processes keep the cores
# busy, so that a test that depends on timing, or a race in the program, shows itself before it
# reaches the test command. Run it before submitting a change to threads or timing.
#
#   bash .ci/flake-hunt.sh PRESET [REPEATS] [LOAD] [ctest options...]
#
#   PRESET   dev (every test; the GTK ones on a virtual X server), tsan, asan, or windows-x64
#            (the Windows tests under wine on a virtual X server)
#   REPEATS  how many runs in a row each test must pass (ctest --repeat until-fail; default 10)
#   LOAD     how many processes keep the cores busy meanwhile (default 2, 0 for none):
#            stress-ng --cpu LOAD where it is installed, busy shell loops otherwise
#   ctest options narrow the hunt, for instance -R 'HeadlessDialog|HubTest'.
#   QX_TEST_JOBS tests run at once (default 4, as in the test command).
#
# Builds the preset first, stops the load at the end however the run ends, and prints a summary:
# the tests run, how many runs each had to pass, the ones that failed, and the time taken. The
# full ctest output is in <build>/flake-hunt.log. Exits non-zero when a test failed.
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?usage: bash .ci/flake-hunt.sh PRESET [REPEATS] [LOAD] [ctest options...]}
repeats=${2:-10}
load=${3:-2}
shift $(($# < 3 ? $# : 3))
jobs=${QX_JOBS:-2}
# Tests mostly wait (on the hub's answers, on timeouts): twice as many at once as cores.
test_jobs=${QX_TEST_JOBS:-4}
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

case $preset in
  dev) build=build ;;
  tsan | asan) build=build-$preset ;;
  windows-x64) build=build-win ;;
  *)
    echo "flake-hunt: no tests in preset '$preset' (dev, tsan, asan, windows-x64)" >&2
    exit 2
    ;;
esac

load_pids=()
stop_load() {
  local pid
  for pid in "${load_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${load_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  load_pids=()
  if [ "$preset" = windows-x64 ]; then
    local prefix
    for prefix in "$QX_WINEPREFIX" "$QX_WINEPREFIX"-dpi*; do
      [ -d "$prefix" ] && QX_WINEPREFIX=$prefix sh .ci/wine-run.sh --stop-server || true
    done
  fi
}
trap stop_load EXIT

if [ "$preset" = windows-x64 ]; then
  # The prefix .ci/win32-cross-test.sh uses (.ci/wine-run.sh makes it on first use).
  export QX_WINEPREFIX=${QX_WINEPREFIX:-$HOME/.cache/quibexupdateap-wine}
fi
if [ "$preset" = asan ]; then
  # As .ci/asan-test.sh runs them.
  export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}
  export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
fi

cmake --preset "$preset"
cmake --build --preset "$preset"

if [ "$load" -gt 0 ]; then
  if command -v stress-ng >/dev/null; then
    stress-ng --cpu "$load" --quiet &
    load_pids+=($!)
  else
    for _ in $(seq "$load"); do
      bash -c 'while :; do :; done' &
      load_pids+=($!)
    done
  fi
  echo "flake-hunt: $load processes keep the cores busy (pids ${load_pids[*]})"
fi

runner=()
if [ "$preset" = dev ] || [ "$preset" = windows-x64 ]; then
  runner=(xvfb-run -a -s "-screen 0 1280x1024x24 -noreset")
fi
log=$build/flake-hunt.log
start=$SECONDS
status=0
"${runner[@]}" ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$test_jobs" \
  --repeat until-fail:"$repeats" "$@" >"$log" 2>&1 || status=$?
elapsed=$((SECONDS - start))
stop_load

tests=$(grep -cE '^ *[0-9]+/[0-9]+ Test +#' "$log" || true)
echo
echo "flake-hunt: $preset, $tests tests, each $repeats runs in a row, load $load, ${elapsed} s of tests"
grep -E '^[0-9]+% tests passed' "$log" || true
# Read from each run's line, so that a hunt cut short still names what failed so far.
# (A skipped test, one that needs what the machine lacks, is not a failure.)
failed=$(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) \.+ *\*\*\*(.*)$/  \1: \2/p' "$log" |
  grep -v ': Skipped ' | sort -u || true)
if [ -n "$failed" ]; then
  echo "flake-hunt: failed (each stops at its first failing run; the output is in $log):"
  echo "$failed"
elif [ "$status" != 0 ]; then
  echo "flake-hunt: ctest failed ($status) without naming a test; see $log"
  tail -20 "$log"
fi
echo "flake-hunt: done in ${SECONDS} s"
exit "$status"
