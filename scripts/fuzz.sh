#!/usr/bin/env bash
# Builds the libFuzzer targets in fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on), in a build directory of their own, and runs
# each one for a bounded time from its seed corpus in fuzz/corpus/. Prints
# each target's executions (libFuzzer's closing "DONE" line) and fails on any
# crash, broken property, leak or timeout, leaving the input that caused it in
# OUT_DIR/artifacts/.
# Usage: scripts/fuzz.sh MAIN_BUILD [OUT_DIR]
#   OUT_DIR defaults to MAIN_BUILD/../fuzz.
# Bounds (environment): TAVO_FUZZ_SECONDS per target (default 30).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

absolute() {
  case $1 in
  /*) printf '%s\n' "$1" ;;
  *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

main_build=$(absolute "${1:?usage: fuzz.sh MAIN_BUILD [OUT_DIR]}")
out=$(absolute "${2:-$(dirname "$main_build")/fuzz}")
seconds=${TAVO_FUZZ_SECONDS:-30}
readonly TARGETS=(text keyvalue stats destination)

echo "Fuzzing: clang build in $out"
# The settings load asks the service manager whether the client job runs; here
# a program that touches nothing answers, always "cannot tell".
CXX=clang++ cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVO_WERROR=ON -DTAVO_FUZZ=ON -DTAVO_BUILD_TESTS=OFF -DTAVO_SYSTEMCTL_PATH=/usr/bin/false
cmake --build "$out" -j "$(nproc)" --target "${TARGETS[@]/%/_fuzzer}"

# run_target NAME LIBFUZZER_OPTION...: runs NAME's fuzzer on a working corpus
# (new inputs go there, the seeds stay as they are) and prints its totals.
run_target() {
  local name=$1
  shift
  local corpus=$out/corpus/$name log=$out/logs/$name.log status=0
  mkdir -p "$corpus" "$out/artifacts" "$out/logs"
  "$out/fuzz/${name}_fuzzer" "$@" -timeout=30 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/$name-" "$corpus" "$root/fuzz/corpus/$name" \
    >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 40 "$log" >&2
    echo "Fuzzing: $name FAILED (exit $status); input in $out/artifacts/, log $log" >&2
    return 1
  fi
  printf '%s: %s\n' "$name" "$(grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1)"
  printf '%s: %s\n' "$name" "$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1)"
}

# The targets' private directories: a target stopped by a finding cannot
# remove its own, so they stay in the build directory, not in /tmp.
export TMPDIR=$out/tmp
mkdir -p "$TMPDIR"

failed=0
for name in "${TARGETS[@]}"; do
  run_target "$name" -max_total_time="$seconds" || failed=1
done

if [ "$failed" -ne 0 ]; then
  echo "Fuzzing: a target failed" >&2
  exit 1
fi
echo "Fuzzing: every target ran clean"
