#!/usr/bin/env bash
# Checks that the shared library exports exactly the public interface: the
# names in exports.txt, each under the library's version node, and nothing else.
# Usage: check_exports.sh LIBRARY EXPECTED_LIST
set -euo pipefail

library=${1:?usage: check_exports.sh LIBRARY EXPECTED_LIST}
expected=${2:?usage: check_exports.sh LIBRARY EXPECTED_LIST}

# "T TavoSyslogSetting::PortGet()@@TAVOSYSLOGCLIENT_1" -> "TavoSyslogSetting::PortGet@@TAVOSYSLOGCLIENT_1"
actual=$(nm -D --defined-only -C "$library" |
  sed -E 's/^[0-9a-f]+ [A-Za-z] //; s/\[abi:cxx11\]//; s/\(.*\)//' |
  grep -vx 'TAVOSYSLOGCLIENT_1' | sort)

if ! diff -u <(sort "$expected") <(printf '%s\n' "$actual"); then
  echo "exported symbols of $library differ from $expected (- expected, + exported)" >&2
  exit 1
fi
echo "$(printf '%s\n' "$actual" | wc -l) symbols exported, as expected"
