#!/usr/bin/env bash
# The headless tests once more under ThreadSanitizer (preset tsan).
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${QX_JOBS:-2}
cmake --workflow --preset tsan
echo "tsan-test: done in ${SECONDS} s"
