#!/usr/bin/env bash
# Cross-builds the Windows program and its tests with mingw-w64 and runs the tests under wine on
# a virtual X server. Installs its packages with apt-get, through sudo unless run as root
# (skipped with QX_SKIP_INSTALL=1).
#
#   bash .ci/win32-cross-test.sh [build-dir]      (default: build-win)
#
# Builds the 64-bit program, demo and tests in build-dir (preset windows-x64) and runs every test
# there under wine64 (the Win32 dialog's tests on Xvfb); then builds the 32-bit release program
# and demo in build-dir-i686 (preset windows-i686; not run: that would need a 32-bit wine), which
# the release checks package.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
jobs=${QX_JOBS:-2}
# Tests mostly wait (on the hub's answers, on timeouts): twice as many at once as cores.
test_jobs=${QX_TEST_JOBS:-4}

if [ "${QX_SKIP_INSTALL:-0}" != 1 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    cmake ninja-build googletest g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix \
    wine wine64 xvfb xauth >/dev/null
fi

# One wine prefix for the whole run (.ci/wine-run.sh makes it); its server is stopped at the
# end rather than left to linger.
export QX_WINEPREFIX=${QX_WINEPREFIX:-$HOME/.cache/quibexupdateap-wine}
# The servers of the prefix and of the text-fit runs' prefixes at other DPIs (.ci/wine-dpi-run.sh)
# stay until stopped (.ci/wine-run.sh): stop them at the end.
stop_servers() {
  local prefix
  for prefix in "$QX_WINEPREFIX" "$QX_WINEPREFIX"-dpi*; do
    [ -d "$prefix" ] && QX_WINEPREFIX=$prefix sh .ci/wine-run.sh --stop-server || true
  done
}
trap stop_servers EXIT

cmake --preset windows-x64 -B "$build"
cmake --build "$build" -j"$jobs"

cmake --preset windows-i686 -B "$build-i686"
cmake --build "$build-i686" -j"$jobs"

xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
  ctest --test-dir "$build" --output-on-failure --no-tests=error -j"$test_jobs"
echo "win32-cross-test: done in ${SECONDS} s"
