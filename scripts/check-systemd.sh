#!/usr/bin/env bash
# The client job under a real systemd. Builds the Debian packages as the
# README says, boots a Debian 12 container with systemd-nspawn -b
# --private-network (loopback only) from an image this script makes with
# mmdebstrap (kept in OUT_DIR/image and made again when its package list
# changes), installs the packages there with apt and runs the live checks of
# tests/systemd/checks.sh, one phase a boot: the unit's verification and
# security score, refused settings, apply, the filters, status, a stop, a
# SIGKILL, another user's process, a reboot with messages waiting, a stopped
# job across a reboot, remove and purge. A last run of the container without
# systemd checks the job and status with no service manager to ask.
# Every boot is bounded (BOOT_TIMEOUT_S), and so is the whole stage.
# Usage: scripts/check-systemd.sh MAIN_BUILD [OUT_DIR]
#   OUT_DIR defaults to MAIN_BUILD/../systemd.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/lib/stage.sh
source "$root/scripts/lib/stage.sh"

out=$(stage_out_dir "${1:?usage: check-systemd.sh MAIN_BUILD [OUT_DIR]}" "${2:-}" systemd)
started=$(date +%s)
readonly BOOT_TIMEOUT_S=300 MAX_BOOTS=6
# What the image holds besides the apt variant's essentials: systemd as init,
# what the packages depend on (so that apt installs them with no network),
# man-db, with which systemd-analyze verify finds the unit's man pages, and
# socat, with which a check sends a datagram with a line feed.
readonly IMAGE_PACKAGES=systemd,systemd-sysv,dbus,syslog-ng-core,openssl,adduser,man-db,socat
# Inside the container: the checks and their support files, and their state,
# which outlives the container's reboots.
readonly CHECKS_DIR=/opt/tavo-checks STATE_DIR=/var/tmp/tavo-checks

if [ "$(id -u)" -ne 0 ]; then
  echo "systemd: skipped (booting a container needs root)"
  exit 0
fi

echo "systemd: Debian packages in $out/pkg"
cmake -S "$root" -B "$out/pkg" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr -DTAVO_SYSLOG_NG_CTL_PATH=/usr/sbin/syslog-ng-ctl >/dev/null
cmake --build "$out/pkg" -j "$(nproc)"
rm -rf "$out/pkg/deb"
cpack -G DEB --config "$out/pkg/CPackConfig.cmake" -B "$out/pkg/deb" >/dev/null

image=$out/image
stage_debian_image "$image" "$IMAGE_PACKAGES"
# A persistent journal: what is logged while the job is down outlives a
# reboot.
mkdir -p "$image/var/log/journal"

machine=$out/machine
rm -rf "$machine"
cp -a "$image" "$machine"
mkdir -p "$machine/var/tmp/tavo-debs" "$machine$CHECKS_DIR/tests" "$machine$CHECKS_DIR/package" \
  "$machine$STATE_DIR"
cp "$out"/pkg/deb/*.deb "$machine/var/tmp/tavo-debs/"
cp -r "$root/tests/systemd" "$root/tests/support" "$machine$CHECKS_DIR/tests/"
cp -r "$root/package/common" "$machine$CHECKS_DIR/package/"
echo install >"$machine$STATE_DIR/phase"
cat >"$machine/etc/systemd/system/tavo-checks.service" <<UNIT
[Unit]
Description=The client job's live checks, one phase a boot
After=multi-user.target

[Service]
Type=oneshot
ExecStart=$CHECKS_DIR/tests/systemd/checks.sh boot
TimeoutStartSec=infinity

[Install]
WantedBy=multi-user.target
UNIT
ln -sf /etc/systemd/system/tavo-checks.service \
  "$machine/etc/systemd/system/multi-user.target.wants/tavo-checks.service"

nspawn=(systemd-nspawn -D "$machine" --private-network --register=no --keep-unit --quiet)
status=0
boots=0
while phase=$(cat "$machine$STATE_DIR/phase") && [ "$phase" != end ]; do
  boots=$((boots + 1))
  if [ "$boots" -gt "$MAX_BOOTS" ]; then
    echo "systemd: more than $MAX_BOOTS boots; phase $phase never ended" >&2
    exit 1
  fi
  boot_started=$(date +%s%N)
  timeout -k 20 "$BOOT_TIMEOUT_S" "${nspawn[@]}" --boot >"$out/boot-$phase.log" 2>&1 || true
  echo "systemd: phase $phase (boot $boots, $((($(date +%s%N) - boot_started) / 1000000)) ms):"
  cat "$machine$STATE_DIR/log-$phase" 2>/dev/null || true
  phase_status=$(cat "$machine$STATE_DIR/status-$phase" 2>/dev/null || echo "none (see $out/boot-$phase.log)")
  if [ "$phase_status" != 0 ]; then
    echo "systemd: phase $phase failed: $phase_status" >&2
    tail -n 40 "$out/boot-$phase.log" >&2
    status=1
    break
  fi
done

if [ "$status" -eq 0 ]; then
  echo "systemd: phase no-service-manager (the container without systemd):"
  timeout -k 20 "$BOOT_TIMEOUT_S" "${nspawn[@]}" "$CHECKS_DIR/tests/systemd/checks.sh" \
    no-service-manager || status=$?
fi

stage_report_time systemd "$started"
exit "$status"
