#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test and check:
# the unit, API, platform, script and end-to-end tests (CTest), clang-format,
# clang-tidy and shellcheck, then prints the benchmarks' figures.
# The build has a private root (build-dir/root): the test script, its syslog-ng
# daemon, their sockets and the test lock live there, not in the machine's
# own paths.
# Usage: scripts/test.sh [build-dir]   (default: build/ci)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/ci}
jobs=$(nproc)
# shellcheck source=scripts/lib/stage.sh
source "$root/scripts/lib/stage.sh"

"$root/scripts/install-deps.sh"

# A UNIX socket path holds at most 107 bytes; a deep build directory gets a
# short private root of its own instead.
private_root=$(stage_private_root "$build")

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_WERROR=ON \
  -DTAVO_PRIVATE_ROOT="$private_root"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

"$root/scripts/lint.sh" "$build"

# Further stages, each a script of its own that takes the main build directory.
# (One line a stage.)
"$root/scripts/fuzz.sh" "$build"
"$root/scripts/check-sanitizers.sh" "$build"
"$root/scripts/check-valgrind.sh" "$build"
"$root/scripts/check-32bit.sh" "$build"
"$root/scripts/check-systemd.sh" "$build"
"$root/scripts/check-fresh-machine.sh" "$build"
# end of further stages

echo "Benchmarks (figures only, nothing asserted):"
"$build/bench/text_bench" --benchmark_min_time=0.2
"$build/bench/setting_file_bench" --benchmark_min_time=0.2 --benchmark_counters_tabular=true
"$build/bench/connection_test_bench" 3
"$build/bench/connection_floor_bench" --pairs 12 --idle 500
echo "All tests and checks passed."
