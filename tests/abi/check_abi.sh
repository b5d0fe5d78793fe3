#!/usr/bin/env bash
# Compares the built shared library's ABI with the record in the repository
# (libtavosyslogclient.abi, written by libabigail's abidw) with abidiff.
#
# Only the public header's types count (--headers-dir): types of the
# library's own headers are not part of its interface, and they are what
# differs between build types (a Debug and a RelWithDebInfo build give the same
# record; the library is built with -g in every build type for this check).
# abidiff's exit status is a bit field: 1 error, 2 usage error, 4 an ABI
# change, 8 an incompatible ABI change. abidiff sets 8 only for removed or
# changed symbols; a changed type (the record's size or member offsets) is a
# 4 alike with an added function. So besides 8, a report whose summaries count
# a removed or changed function or variable, or that names a changed SONAME or
# architecture, fails; one that only adds functions or variables is shown and
# passes.
#
# After an intended change, a developer writes the record again from a
# RelWithDebInfo build and commits it:
#   tests/abi/check_abi.sh --update BUILD/src/libtavosyslogclient.so.1 include
# An incompatible change also needs the SONAME raised (SOVERSION in
# src/CMakeLists.txt) and the library package renamed with it.
#
# Usage: check_abi.sh [--update] LIBRARY PUBLIC_HEADERS_DIR [RECORD]
set -euo pipefail

update=0
if [ "${1:-}" = --update ]; then
  update=1
  shift
fi
library=${1:?usage: check_abi.sh [--update] LIBRARY PUBLIC_HEADERS_DIR [RECORD]}
headers=${2:?usage: check_abi.sh [--update] LIBRARY PUBLIC_HEADERS_DIR [RECORD]}
record=${3:-$(dirname "${BASH_SOURCE[0]}")/libtavosyslogclient.abi}

if [ "$update" = 1 ]; then
  abidw --headers-dir "$headers" --drop-private-types --no-corpus-path --no-comp-dir-path \
    --short-locs --out-file "$record" "$library"
  echo "wrote $record from $library"
  exit 0
fi

# The section list is read whole first: under pipefail, grep -q leaving a
# pipe early would fail readelf with SIGPIPE.
sections=$(readelf -S "$library")
if ! grep -qF '.debug_info' <<<"$sections"; then
  echo "FAIL: $library has no debug information to compare" >&2
  exit 1
fi

status=0
abidiff --headers-dir2 "$headers" "$record" "$library" >"${TMPDIR:-/tmp}/abidiff.$$" 2>&1 || status=$?
report=$(cat "${TMPDIR:-/tmp}/abidiff.$$")
rm -f "${TMPDIR:-/tmp}/abidiff.$$"

if [ $((status & 3)) -ne 0 ]; then
  echo "FAIL: abidiff could not compare (status $status):" >&2
  echo "$report" >&2
  exit 1
fi
if [ $((status & 8)) -ne 0 ]; then
  echo "FAIL: $library breaks the ABI recorded in $record:" >&2
  echo "$report" >&2
  echo "Restore the interface, or raise the SONAME and write the record again (see $0)." >&2
  exit 1
fi
if [ $((status & 4)) -ne 0 ] &&
  grep -E 'summary: .*([1-9][0-9]* Removed|[1-9][0-9]* Changed)|SONAME changed|architecture changed' \
    <<<"$report" >/dev/null; then
  echo "FAIL: $library changes the ABI recorded in $record in a way callers see:" >&2
  echo "$report" >&2
  echo "Restore the interface, or raise the SONAME and write the record again (see $0)." >&2
  exit 1
fi
if [ $((status & 4)) -ne 0 ]; then
  echo "Compatible ABI changes against $record (record them with --update):"
  echo "$report"
fi
echo "The ABI of $library is compatible with $record."
