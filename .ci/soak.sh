#!/usr/bin/env bash
# The long fault soak: RUNS whole updates against the simulated hub, run i with seed SEED + i,
# every fault kind included (the known-failing ones too), and the table per kind at the end.
# A failing run is repeated alone with:
#   <build>/tests/qx_soak --runs 1 --seed <its seed> --known-failing include --verbose
#
#   bash .ci/soak.sh [RUNS] [SEED] [build-dir]      (default: 1000 runs from seed 1, build-soak)
#
# Exits non-zero when a run of a kind that is not marked known-failing found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-1000}
seed=${2:-1}
build=${3:-build-soak}
jobs=${QX_JOBS:-2}

cmake -S . -B "$build" -G Ninja -DQX_WERROR=ON -DQX_GTK=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$jobs" --target qx_soak
"$build/tests/qx_soak" --runs "$runs" --seed "$seed" --known-failing include
