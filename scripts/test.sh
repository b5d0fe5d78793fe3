#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test and check:
# the unit and API tests (CTest), clang-format, clang-tidy and shellcheck.
# Usage: scripts/test.sh [build-dir]   (default: build/ci)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/ci}
jobs=$(nproc)

"$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_WERROR=ON
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

"$root/scripts/lint.sh" "$build"
echo "All tests and checks passed."
