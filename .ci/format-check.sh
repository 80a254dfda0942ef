#!/usr/bin/env bash
# Every tracked C++ file is formatted as .clang-format says (clang-format --dry-run -Werror), and
# no file of the program includes what its layer must not see, nor, outside platform/ and the
# mains, an operating-system header or a _WIN32 test (QuibexUpdateAP/layers.txt, read by
# .ci/include-graph.py).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 clang-format --dry-run -Werror
python3 .ci/include-graph.py --check
echo "format-check: every tracked C++ file is formatted (${SECONDS} s)"
