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
git -C "$root" bundle create --quiet "$machine/srv/tavo.bundle" HEAD
cp "$root/tests/fresh/newcomer.sh" "$machine/srv/"

status=0
timeout -k 20 "$RUN_TIMEOUT_S" systemd-nspawn -D "$machine" --register=no --keep-unit --quiet \
  --as-pid2 --resolv-conf=copy-host /srv/newcomer.sh /srv/tavo.bundle || status=$?
if [ "$status" -ne 0 ]; then
  echo "fresh machine: failed (exit $status)" >&2
fi
stage_report_time "fresh machine" "$started"
exit "$status"
