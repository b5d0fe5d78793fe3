#!/usr/bin/env bash
# Checks that SyslogSocketRecord has the device's layout on a 32-bit target:
# 32 bytes, eight 32-bit words at offsets 0, 4, ..., 28. Builds a small program
# with -m32 (Debian's g++-multilib), runs it and compares what it prints; the
# header's own compile-time checks must pass for it to build at all.
# Usage: check_record_layout.sh CXX SOURCE_DIR WORK_DIR
set -euo pipefail

cxx=${1:?usage: check_record_layout.sh CXX SOURCE_DIR WORK_DIR}
source_dir=${2:?usage: check_record_layout.sh CXX SOURCE_DIR WORK_DIR}
work=${3:?usage: check_record_layout.sh CXX SOURCE_DIR WORK_DIR}

mkdir -p "$work"
"$cxx" -m32 -std=c++17 -Wall -Werror -I"$source_dir/platform/include" \
  "$source_dir/tests/abi/record_layout.cpp" -o "$work/record_layout_32"
expected="32 0 4 8 12 16 20 24 28"
actual=$("$work/record_layout_32")
if [ "$actual" != "$expected" ]; then
  echo "32-bit SyslogSocketRecord layout: got '$actual', want '$expected'" >&2
  exit 1
fi
echo "32-bit SyslogSocketRecord layout: $actual"
