#!/usr/bin/env bash
# Static checks: formatting, clang-tidy on the product's sources, shellcheck.
# Usage: scripts/lint.sh BUILD_DIR   (a configured build with compile_commands.json)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:?usage: lint.sh BUILD_DIR}
cd "$root"

mapfile -t cxx < <(git ls-files -co --exclude-standard -- '*.cpp' '*.h')
mapfile -t product < <(git ls-files -co --exclude-standard -- 'src/*.cpp' 'platform/*.cpp' 'examples/*.cpp' 'bench/*.cpp' 'package/*.cpp' 'tools/*.cpp')
mapfile -t shell < <(git ls-files -co --exclude-standard -- '*.sh' '.ci/run' 'package/debian/*.in')

echo "clang-format: ${#cxx[@]} files"
clang-format --dry-run --Werror "${cxx[@]}"

echo "clang-tidy: ${#product[@]} files"
# clang-tidy counts the warnings it suppressed in system headers on stderr;
# only its findings are shown.
if ! findings=$(printf '%s\n' "${product[@]}" |
  xargs -P "$(nproc)" -n 4 clang-tidy -quiet -p "$build" 2>&1); then
  grep -v 'warnings generated' <<<"$findings" >&2
  exit 1
fi

echo "shellcheck: ${#shell[@]} files"
shellcheck "${shell[@]}"
# The package's scripts are configured from .in files; check the build's
# copies (each beside the library it sources): every .sh that package/'s
# folders of the build hold.
mapfile -t configured < <(find "$build/package" -name '*.sh' -type f | sort)
[ "${#configured[@]}" -gt 0 ] || {
  echo "lint.sh: no configured scripts below $build/package" >&2
  exit 1
}
echo "shellcheck: ${#configured[@]} configured scripts"
shellcheck -x "${configured[@]}"
