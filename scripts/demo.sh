#!/usr/bin/env bash
# The demo: installs what is missing, builds with a private root (so the test
# script, its daemon and their sockets live under the build directory, not in
# the machine's own paths), then
#   1. saves a settings record, shows the file, loads it back;
#   2. starts a syslog-ng receiver on loopback and runs the connection test
#      against it: TCP/BSD passes and the receiver shows the message, a closed
#      port fails with the library's reason, TLS/IETF with the right CA passes
#      and with a CA that did not sign the receiver's certificate fails.
# Everything it starts is stopped and its temporary directory removed on exit.
# Usage: scripts/demo.sh [build-dir]   (default: build/demo)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/demo}
support=$root/tests/support

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_TESTS=OFF \
  -DTAVO_PRIVATE_ROOT="$build/root" >/dev/null
cmake --build "$build" -j "$(nproc)" --target settings_demo connection_test_demo

work=$(mktemp -d)
cleanup() {
  "$support/receiver.sh" stop "$work/tcp" >/dev/null 2>&1 || true
  "$support/receiver.sh" stop "$work/tls" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

echo "== settings"
"$build/examples/settings_demo" "$work/syslog.conf"
echo "the settings file:"
sed 's/^/  /' "$work/syslog.conf"

# A loopback port nothing listens on.
free_port() {
  local port
  while :; do
    port=$((20000 + RANDOM % 40000))
    if ! (: <"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

echo
echo "== connection test"
"$support/make_test_certs.sh" "$work/certs"
tcp_port=$(free_port)
tls_port=$(free_port)
closed_port=$(free_port)
"$support/receiver.sh" start "$work/tcp" --port "$tcp_port"
"$support/receiver.sh" start "$work/tls" --port "$tls_port" --transport tls --format ietf \
  --certs "$work/certs"

demo=$build/examples/connection_test_demo
"$demo" 127.0.0.1 "$tcp_port" tcp bsd
echo "the receiver got:"
sed 's/^/  /' "$work/tcp/messages"
if "$demo" 127.0.0.1 "$closed_port" tcp bsd; then
  echo "a closed port passed the test" >&2
  exit 1
fi
echo "  (port $closed_port is closed: the daemon queued the message and never wrote it;"
echo "   five checks found nothing sent, a path on which the library logs no line)"
"$demo" localhost "$tls_port" tls ietf "$work/certs/ca.pem"
if "$demo" localhost "$tls_port" tls ietf "$work/certs/other-ca.pem"; then
  echo "a CA that did not sign the server passed the test" >&2
  exit 1
fi
echo
echo "demo done: the reachable servers passed, the closed port and the wrong CA failed"
