#!/usr/bin/env bash
# Runs the test binaries of the main build under valgrind's memcheck, each
# binary whole, in its own directory as CTest runs it: the unit, API and
# platform tests, and those of the tool, the client job, the fault tests, the
# end-to-end tests and the concurrent connection test where the build has them
# (some need a private root or the tool). The settings soak is left out: its
# thousands of synced saves take minutes under memcheck, and it checks that
# descriptors and heap stay flat itself. Any memcheck error, any definite or
# indirect leak, or any failed test fails the stage. The programs the tests
# start (fake_systemctl, the test script, syslog-ng) run natively: their own
# checks are not this stage's concern, and tracing them would only slow it.
# Usage: scripts/check-valgrind.sh MAIN_BUILD
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/stage.sh
source "$root/scripts/lib/stage.sh"

build=$(stage_absolute "${1:?usage: check-valgrind.sh MAIN_BUILD}")
started=$(date +%s)
readonly MEMCHECK_ERROR=99

# Under valgrind, glibc's posix_spawn cannot report a failed exec: valgrind
# runs its vfork-style clone as a plain fork, so the child's exec error never
# reaches the parent, which sees a child that exited with 127 instead. The
# platform tests that expect a program that cannot run to be refused at spawn
# are left out here; the main and sanitizer builds run them.
readonly PLATFORM_SPAWN_ERROR_TESTS=-PopenTest.RefusedCallsReturnNullAndLeaveNothingBehind:PopenTest.ManyRunsLeaveNoDescriptorAndNoChild:ProcessTest.ProgramThatCannotRunIsNegative

readonly LEAK_KINDS=definite,indirect
memcheck=(valgrind --tool=memcheck --error-exitcode="$MEMCHECK_ERROR" --leak-check=full
  --show-leak-kinds="$LEAK_KINDS" --errors-for-leak-kinds="$LEAK_KINDS"
  --trace-children=no --track-origins=yes --num-callers=30)

# run_under_memcheck DIR BINARY [GTEST_FILTER]
run_under_memcheck() {
  local dir=$1 binary=$2 filter=${3:-*}
  local path=$build/$dir/$binary
  if [ ! -x "$path" ]; then
    echo "Memcheck: $path is missing; build $build first" >&2
    return 1
  fi
  echo "Memcheck: $dir/$binary --gtest_filter=$filter"
  local status=0
  (cd "$build/$dir" && "${memcheck[@]}" "./$binary" --gtest_filter="$filter") || status=$?
  if [ "$status" -eq "$MEMCHECK_ERROR" ]; then
    echo "Memcheck: $dir/$binary has memory errors or leaks (see above)" >&2
  elif [ "$status" -ne 0 ]; then
    echo "Memcheck: $dir/$binary failed tests under valgrind (exit $status)" >&2
  fi
  return "$status"
}

# run_if_built DIR BINARY: runs it when the build made it.
run_if_built() {
  if [ -x "$build/$1/$2" ]; then
    run_under_memcheck "$1" "$2"
  else
    echo "Memcheck: no $1/$2 in $build (not part of this build); skipped"
  fi
}

# One binary at a time: those that use the main build's private root must not
# overlap, as under CTest.
run_under_memcheck tests/unit unit_test
run_under_memcheck tests/api api_test
run_under_memcheck tests/platform platform_test "$PLATFORM_SPAWN_ERROR_TESTS"
run_if_built tests/tool tool_unit_test
run_if_built tests/tool tool_cli_test
run_if_built tests/tool tool_live_test
run_if_built tests/job service_job_test
run_if_built tests/fault fault_test
run_if_built tests/e2e e2e_test
run_if_built tests/load concurrent_connection_test
stage_report_time "Memcheck" "$started"
