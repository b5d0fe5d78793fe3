#!/usr/bin/env bash
# Installs the Debian packages that a build needs, when missing. Runs apt-get
# only for what is absent, so a ready machine is left alone.
# Usage: scripts/install-deps.sh [demo|all]   (default: all)
#   demo  what the demo needs: the compiler, the library's build, syslog-ng
#   all   the demo's and what the tests and every check stage need
set -euo pipefail

set_name=${1:-all}

# The demo: builds the tool and the helper, runs a syslog-ng receiver, the
# connection test's script (openssl for its TLS check, ss from iproute2 for
# the job's queues) and the client job.
demo_packages=(
  build-essential cmake ninja-build pkg-config
  libssl-dev
  syslog-ng-core openssl iproute2
)

test_packages=(
  libgtest-dev libgmock-dev
  clang-format clang-tidy shellcheck
  # The tests' clients for the daemon's UNIX input socket.
  socat
  # 32-bit builds: the platform record's layout on the device is checked with -m32.
  g++-multilib
  # The TLS check of the tool, the helper and the test script in the 32-bit
  # build (Debian's multiarch, i386 added below when missing).
  libssl-dev:i386
  # The tool's man page: checked with groff, rendered with man -l.
  groff-base man-db
  # Sanitizers, memcheck and fuzzing (clang's libFuzzer and runtimes).
  valgrind clang libclang-rt-14-dev
  # Benchmarks, and the library the text functions are compared with.
  libbenchmark-dev libabsl-dev
  # Packaging: the .deb and its install into a private root (cpack finds the
  # package's binaries for dpkg-shlibdeps with file).
  dpkg-dev file
  # The packages' checks: lintian; systemd-analyze verify for the unit (the
  # systemd package, which need not run); the library's ABI record (abidw,
  # abidiff).
  lintian systemd abigail-tools
  # The client job under a real systemd, and the README's commands on a fresh
  # machine: Debian 12 roots made with mmdebstrap, run with systemd-nspawn.
  mmdebstrap systemd-container
)

case $set_name in
demo) packages=("${demo_packages[@]}") ;;
all) packages=("${demo_packages[@]}" "${test_packages[@]}") ;;
*)
  echo "usage: install-deps.sh [demo|all]" >&2
  exit 2
  ;;
esac

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
if [[ " ${missing[*]} " == *:i386\ * ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${sudo[@]}" dpkg --add-architecture i386
fi
"${sudo[@]}" apt-get update -q
# The variable goes through env: sudo's env_reset drops one set before sudo,
# and debconf would then ask its questions on the terminal.
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
  "${missing[@]}"

# syslog-ng-core's postinst asks invoke-rc.d to start the system's daemon;
# where policy-rc.d denies that, none runs. The tests' daemons use only
# private sockets, pid and persist files, so a system daemon would not disturb
# them; it is named here so that nobody mistakes it for one of theirs.
if [ -s /run/syslog-ng.pid ] && kill -0 "$(cat /run/syslog-ng.pid)" 2>/dev/null; then
  echo "Note: the system's syslog-ng runs (pid $(cat /run/syslog-ng.pid)); the tests leave it alone."
fi
