#!/usr/bin/env bash
# Every C and C++ source in the repository is as clang-format leaves it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh clang-format
git ls-files -z '*.cc' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
echo "check-format: every source is formatted"
