#!/usr/bin/env bash
# Builds the library, the stand-in platform and every test a second time with
# AddressSanitizer (leak checks included) and UndefinedBehaviorSanitizer, in a
# build directory and private root of its own, and runs the tests with CTest:
# unit, API, platform, script and end-to-end. Any finding stops the test that
# made it, and that test fails. The benchmarks are left out: they replace
# operator new to count allocations, and only print figures.
# Usage: scripts/check-sanitizers.sh MAIN_BUILD [OUT_DIR]
#   OUT_DIR defaults to MAIN_BUILD/../asan.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/stage.sh
source "$root/scripts/lib/stage.sh"

out=$(stage_out_dir "${1:?usage: check-sanitizers.sh MAIN_BUILD [OUT_DIR]}" "${2:-}" asan)
started=$(date +%s)

echo "Sanitizers: address,undefined build in $out"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_WERROR=ON \
  -DTAVO_SANITIZE=address,undefined -DTAVO_BUILD_BENCHMARKS=OFF \
  -DTAVO_PRIVATE_ROOT="$(stage_private_root "$out")"
cmake --build "$out" -j "$(nproc)"

# halt_on_error stops at the first report; the leak check runs at exit.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:strict_init_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
echo "Sanitizers: ASAN_OPTIONS=$ASAN_OPTIONS"
echo "Sanitizers: UBSAN_OPTIONS=$UBSAN_OPTIONS"
# The install test (label install) builds and installs a tree of its own,
# without sanitizers, the same as in the main build: it is not run again.
ctest --test-dir "$out" --output-on-failure -j "$(nproc)" --label-exclude install
stage_report_time "Sanitizers" "$started"
