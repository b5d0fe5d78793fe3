#!/usr/bin/env bash
# The README's commands on a fresh machine. Makes a Debian 12 root with
# mmdebstrap that holds nothing but the apt variant's essentials, git and
# sudo (the image is kept in OUT_DIR/image; every run copies it afresh), puts
# a git bundle of the commit checked out here into it, and runs
# tests/fresh/newcomer.sh there with systemd-nspawn: a sudo user and root
# each clone the commit into their home and run the demo command, and root
# installs a build with --prefix /opt/tavo and runs what it installed.
# The root shares the machine's network: its apt-get reaches the Debian
# mirror that mmdebstrap used; the demo's servers listen on loopback.
# Usage: scripts/check-fresh-machine.sh MAIN_BUILD [OUT_DIR]
#   OUT_DIR defaults to MAIN_BUILD/../fresh.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/stage.sh
source "$root/scripts/lib/stage.sh"

out=$(stage_out_dir "${1:?usage: check-fresh-machine.sh MAIN_BUILD [OUT_DIR]}" "${2:-}" fresh)
started=$(date +%s)
readonly RUN_TIMEOUT_S=1800
readonly IMAGE_PACKAGES=git,sudo,passwd

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh machine: skipped (running a container needs root)"
  exit 0
fi
if [ -n "$(git -C "$root" status --porcelain)" ]; then
  echo "fresh machine: note: the tree has uncommitted changes; the root gets the commit only"
fi

mkdir -p "$out"
stage_debian_image "$out/image" "$IMAGE_PACKAGES"
machine=$out/machine
rm -rf "$machine"
cp -a "$out/image" "$machine"
mkdir -p "$machine/srv"
# The commit, with its branch when one is checked out, so that the clone is on it.
refs=(HEAD)
branch=$(git -C "$root" symbolic-ref --quiet --short HEAD || true)
[ -n "$branch" ] && refs+=("$branch")
git -C "$root" bundle create --quiet "$machine/srv/tavo.bundle" "${refs[@]}"
cp "$root/tests/fresh/newcomer.sh" "$machine/srv/"
# The container is named after its directory; a fresh install names its host.
printf '127.0.1.1\t%s\n' "$(basename "$machine")" >>"$machine/etc/hosts"

# The whole run is kept in newcomer.log; its own lines are shown, and the
# log's end when it fails.
status=0
timeout -k 20 "$RUN_TIMEOUT_S" systemd-nspawn -D "$machine" --register=no --keep-unit --quiet \
  --as-pid2 --resolv-conf=copy-host /srv/newcomer.sh /srv/tavo.bundle >"$out/newcomer.log" 2>&1 ||
  status=$?
grep -a '^newcomer:' "$out/newcomer.log" || true
if [ "$status" -ne 0 ]; then
  echo "fresh machine: failed (exit $status); the end of $out/newcomer.log:" >&2
  tail -n 60 "$out/newcomer.log" >&2
fi
stage_report_time "fresh machine" "$started"
exit "$status"
