#!/usr/bin/env bash
# The demo: installs what is missing, builds, and runs the settings flow in a
# private temporary directory (save, show the file, load back, job state).
# Usage: scripts/demo.sh [build-dir]   (default: build/demo)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/demo}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$(nproc)" --target settings_demo

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/examples/settings_demo" "$work/syslog.conf"
echo "the settings file:"
sed 's/^/  /' "$work/syslog.conf"
