#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and UndefinedBehaviorSanitizer
# on) and runs each for its share of the given seconds, starting from the corpus in
# fuzz/corpus/<target>/. New inputs go to the build directory, never into the repository; a crash
# leaves its input in <build>/artifacts/ and fails the script.
#
#   bash .ci/fuzz.sh [SECONDS] [build-dir]      (default: 60 seconds in all, build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
jobs=${QX_JOBS:-2}

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DQX_WERROR=ON -DQX_FUZZ=ON -DQX_GTK=OFF \
  -DQX_BUILD_TESTS=OFF -DQX_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=undefined"
targets=(fuzz_input_reports fuzz_workers fuzz_descriptor fuzz_hidraw_names fuzz_usb_location
  fuzz_locale fuzz_string_block fuzz_uevent fuzz_recording)
cmake --build "$build" -j"$jobs" --target "${targets[@]}"

share=$((seconds / ${#targets[@]}))
[ "$share" -ge 1 ] || share=1
mkdir -p "$build/artifacts"
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  mkdir -p "$work"
  echo "== $target: $share s"
  if ! "$build/fuzz/$target" -max_total_time="$share" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$work" "fuzz/corpus/$target" 2>"$build/$target.log"; then
    echo "!! $target failed; its log: $build/$target.log" >&2
    tail -40 "$build/$target.log" >&2
    status=1
  fi
  grep -E "^stat::number_of_executed_units|^stat::new_units_added" "$build/$target.log" || true
done
echo "fuzz: $([ "$status" = 0 ] && echo done || echo FAILED) in ${SECONDS} s"
exit $status
