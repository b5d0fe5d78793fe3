#!/usr/bin/env bash
# Compares the symbols a built shared library exports with its Debian symbols
# file (package/debian/PACKAGE.symbols, or a package's DEBIAN/symbols) with
# dpkg-gensymbols -c4: a symbol the library exports that the file lacks, or
# one the file names that the library lacks, fails, and dpkg-gensymbols shows
# the difference. cpack writes each library package's DEBIAN/symbols the same
# way (cmake/DebControlFiles.cmake).
#
# VERSION is the package's (default: the newest of package/debian/changelog):
# dpkg-gensymbols counts a symbol of the file as gone only when the version is
# later than the one the file gives the symbol.
#
# After an intended addition, a developer adds the symbol to the file with the
# upstream version that first ships it (no Debian revision), as the record of
# check_abi.sh is written again. A removed symbol breaks the ABI: the SONAME
# is raised and the library package renamed with it (see check_abi.sh).
#
# Usage: check_symbols.sh LIBRARY SYMBOLS_FILE [VERSION]
set -euo pipefail

library=${1:?usage: check_symbols.sh LIBRARY SYMBOLS_FILE [VERSION]}
symbols=${2:?usage: check_symbols.sh LIBRARY SYMBOLS_FILE [VERSION]}
changelog=$(dirname "${BASH_SOURCE[0]}")/../../package/debian/changelog
version=${3:-$(dpkg-parsechangelog -l "$changelog" -S Version)}
# The package the file is for: the second word of its first line that names a
# library ("libfoo.so.1 libfoo1 #MINVER#").
package=$(awk '/^[^#*| ]/ { print $2; exit }' "$symbols")
[ -n "$package" ] || { echo "FAIL: $symbols names no library" >&2 && exit 1; }

out=$(mktemp -d "${TMPDIR:-/tmp}/check-symbols.XXXXXX")
trap 'rm -rf "$out"' EXIT
status=0
dpkg-gensymbols -c4 -p"$package" -v"$version" -e"$library" -I"$symbols" -O"$out/symbols" \
  >"$out/report" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the symbols $library exports differ from $symbols (dpkg-gensymbols, status $status):" >&2
  cat "$out/report" >&2
  exit 1
fi
echo "$library exports the symbols of $symbols ($(grep -c '^ ' "$out/symbols") symbols, package $package $version)."
