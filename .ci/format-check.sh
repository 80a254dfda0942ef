#!/usr/bin/env bash
# Every tracked C++ file is formatted as .clang-format says (clang-format --dry-run -Werror).
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files -z '*.cpp' '*.hpp' '*.h' '*.cc' | xargs -0 clang-format --dry-run -Werror
echo "format-check: every tracked C++ file is formatted (${SECONDS} s)"
