#!/usr/bin/env bash
# Every tracked C++ file is formatted as .clang-format says (clang-format --dry-run -Werror), and
# no folder of the program includes one that its layer must not see (.ci/include-graph.py).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 clang-format --dry-run -Werror
python3 .ci/include-graph.py --check
echo "format-check: every tracked C++ file is formatted (${SECONDS} s)"
