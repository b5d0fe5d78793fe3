#!/usr/bin/env bash
# Builds the library, the stand-in platform and the tests for 32-bit x86
# (-m32, Debian's g++-multilib), the device's word size, checks that what it
# built is ELF32, and runs every test with CTest on the 32-bit binaries: the
# 32-byte SyslogSocketRecord and every other test on a 32-bit target.
# GoogleTest for i386 is built from the sources Debian's libgtest-dev ships in
# /usr/src/googletest, into the stage's own directory; the scripts' helper
# links Debian's i386 OpenSSL (libssl-dev:i386) for its TLS check. The
# benchmarks (Google Benchmark and Abseil have no i386 packages here), the
# command-line tool (its tests run in the main build) and the install test (it
# builds a 64-bit tree of its own) are left out.
# Usage: scripts/check-32bit.sh MAIN_BUILD [OUT_DIR]
#   OUT_DIR defaults to MAIN_BUILD/../i386.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/stage.sh
source "$root/scripts/lib/stage.sh"

out=$(stage_out_dir "${1:?usage: check-32bit.sh MAIN_BUILD [OUT_DIR]}" "${2:-}" i386)
toolchain=$root/cmake/toolchain-i386.cmake
gtest_source=/usr/src/googletest
gtest_prefix=$out/googletest
started=$(date +%s)

# require_elf32 FILE...: fails unless every file is a 32-bit x86 ELF object.
require_elf32() {
  local file header
  for file in "$@"; do
    header=$(readelf --file-header "$file")
    if ! grep -Eq '^ +Class: +ELF32$' <<<"$header" ||
      ! grep -Eq '^ +Machine: +Intel 80386$' <<<"$header"; then
      echo "32-bit: $file is not a 32-bit x86 ELF file:" >&2
      grep -E '^ +(Class|Machine):' <<<"$header" >&2
      return 1
    fi
    echo "32-bit: ELF32 i386: ${file#"$out"/}"
  done
}

echo "32-bit: GoogleTest from $gtest_source into $gtest_prefix"
cmake -S "$gtest_source" -B "$out/googletest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$gtest_prefix" \
  -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >/dev/null
cmake --build "$out/googletest-build" -j "$(nproc)"
cmake --install "$out/googletest-build" >/dev/null
require_elf32 "$gtest_prefix"/lib/libgtest.a "$gtest_prefix"/lib/libgtest_main.a

echo "32-bit: project build in $out/build"
cmake -S "$root" -B "$out/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$gtest_prefix" \
  -DTAVO_BUILD_BENCHMARKS=OFF -DTAVO_BUILD_TOOLS=OFF \
  -DTAVO_PRIVATE_ROOT="$(stage_private_root "$out/build")"
cmake --build "$out/build" -j "$(nproc)"

# Every program and shared library the build made, the tests among them.
mapfile -t binaries < <(find "$out/build" -path "$out/build/CMakeFiles" -prune -o -type f \
  \( -name '*.so*' -o -perm -u+x \) -print | while read -r file; do
  if [ "$(head -c 4 "$file" | od -An -c | tr -d ' ')" = '177ELF' ]; then
    printf '%s\n' "$file"
  fi
done | sort)
if [ "${#binaries[@]}" -eq 0 ]; then
  echo "32-bit: the build made no ELF file" >&2
  exit 1
fi
require_elf32 "${binaries[@]}"

ctest --test-dir "$out/build" --output-on-failure -j "$(nproc)" --label-exclude install
stage_report_time "32-bit" "$started"
