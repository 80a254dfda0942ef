#!/usr/bin/env bash
# The Linux build and every test (preset dev), the GTK dialog's on a virtual X server.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${QX_JOBS:-2}
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" cmake --workflow --preset dev
echo "linux-test: done in ${SECONDS} s"
