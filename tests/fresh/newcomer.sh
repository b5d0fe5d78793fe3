#!/usr/bin/env bash
# Runs inside a fresh Debian 12 root, as root: what a newcomer does first.
#   1. a user with sudo clones the project into their home and runs the
#      README's demo command (which installs what it lacks through sudo);
#   2. root clones it into /root and runs the demo command there;
#   3. root builds it for the default prefix, installs it with --prefix
#      /opt/tavo, and runs the installed tool and the client job's generate
#      as they are installed.
# Prints the packages installed and the disk used before and after each demo.
# Usage: newcomer.sh BUNDLE   (a git bundle of the commit to try)
set -euo pipefail

bundle=${1:?usage: newcomer.sh BUNDLE}
readonly user=newcomer

installed_packages() { dpkg-query -W -f '${db:Status-Status}\n' | grep -cx installed; }
used_mib() { du -sxm / 2>/dev/null | cut -f1; }
report() { echo "newcomer: $1: $(installed_packages) packages installed, $(used_mib) MiB used"; }

report "the fresh root"
useradd --create-home --shell /bin/bash "$user"
# sudo with no password: the demo runs with no terminal to type one on.
printf '%s ALL=(ALL) NOPASSWD: ALL\n' "$user" >/etc/sudoers.d/"$user"
chmod 0440 /etc/sudoers.d/"$user"

echo "newcomer: as $user, in its home: git clone, then scripts/demo.sh"
su --login "$user" --command "git clone --quiet '$bundle' tavo && tavo/scripts/demo.sh" </dev/null
report "after the user's demo"

echo "newcomer: as root, in /root: git clone, then scripts/demo.sh"
cd /root
git clone --quiet "$bundle" tavo
tavo/scripts/demo.sh </dev/null
report "after root's demo"

echo "newcomer: cmake --install --prefix /opt/tavo"
build=/root/tavo/build/opt
cmake -S /root/tavo -B "$build" -G Ninja -DTAVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
cmake --install "$build" --prefix /opt/tavo >/dev/null
/opt/tavo/bin/tavo-syslog --help >/dev/null
settings=/root/opt-settings.conf
/opt/tavo/bin/tavo-syslog set "$settings" --server 127.0.0.1 --port 5514 --tcp --no-tls \
  --facilities local3 --severities err >/dev/null
config=$(/var/packages/Orvane/target/service/scripts/syslog_client.sh generate "$settings")
if ! grep -qF 'port(5514)' <<<"$config"; then
  echo "newcomer: the installed job's generate made no destination on port 5514:" >&2
  echo "$config" >&2
  exit 1
fi
echo "newcomer: the installed tool runs, and the installed job generates its configuration"
