#!/usr/bin/env bash
# Checks the client job's systemd unit with systemd-analyze verify, without a
# running systemd: in a root of its own that holds the unit, the system's
# targets it orders itself against and the program its ExecStart names (a
# copy of the job script), so that verify checks the unit as it is installed.
# A copy of the unit whose ExecStart program is missing must fail the same
# verify: the check reads the unit in that root.
# Usage: verify_unit.sh UNIT_FILE JOB_SCRIPT [STAGED_ROOT]
#   STAGED_ROOT: an install staged with DESTDIR; its files are copied into the
#   root first.
set -euo pipefail

unit=${1:?usage: verify_unit.sh UNIT_FILE JOB_SCRIPT [STAGED_ROOT]}
script=${2:?usage: verify_unit.sh UNIT_FILE JOB_SCRIPT [STAGED_ROOT]}
staged=${3:-}
name=$(basename "$unit")

# systemd-analyze verify starts a manager of its own, which marks its start
# in /run/systemd as the machine's would. As root the script runs it with a
# /run of its own (a tmpfs in a mount namespace of the script's), so that the
# machine's stays as it was; where no such namespace can be made (a chroot),
# the verify runs as it is.
if [ "$(id -u)" -eq 0 ] && [ -z "${TAVO_VERIFY_OWN_RUN:-}" ] &&
  unshare --mount --propagation private true 2>/dev/null; then
  exec env TAVO_VERIFY_OWN_RUN=1 unshare --mount --propagation private -- "$0" "$@"
fi
if [ -n "${TAVO_VERIFY_OWN_RUN:-}" ]; then
  mount -t tmpfs -o mode=0755 tmpfs /run
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-unit.XXXXXX")
trap 'rm -rf "$work"' EXIT

# make_root ROOT WITH_PROGRAM: the unit, the system's targets and, when
# WITH_PROGRAM is 1, the program of ExecStart.
make_root() {
  local root=$1 with_program=$2
  mkdir -p "$root/lib/systemd/system"
  if [ -n "$staged" ]; then
    cp -a "$staged/." "$root/"
  fi
  cp /lib/systemd/system/*.target "$root/lib/systemd/system/"
  cp "$unit" "$root/lib/systemd/system/$name"
  local program
  program=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
  [ -n "$program" ] || { echo "$unit has no ExecStart" >&2 && exit 1; }
  if [ "$with_program" = 1 ]; then
    mkdir -p "$root$(dirname "$program")"
    install -m 0755 "$script" "$root$program"
  else
    rm -f "$root$program"
  fi
}

make_root "$work/root" 1
if ! systemd-analyze verify --root="$work/root" --man=no "$name" >"$work/verify.log" 2>&1; then
  echo "FAIL: systemd-analyze verify finds faults in $unit:" >&2
  cat "$work/verify.log" >&2
  exit 1
fi
if [ -s "$work/verify.log" ]; then
  echo "FAIL: systemd-analyze verify warns about $unit:" >&2
  cat "$work/verify.log" >&2
  exit 1
fi
echo "ok:   systemd-analyze verify accepts $name"

make_root "$work/without-program" 0
if systemd-analyze verify --root="$work/without-program" --man=no "$name" >"$work/missing.log" 2>&1 ||
  ! grep -qF 'is not executable' "$work/missing.log"; then
  echo "FAIL: verify accepts $name in a root without its ExecStart program:" >&2
  cat "$work/missing.log" >&2
  exit 1
fi
echo "ok:   verify refuses $name without its ExecStart program"
