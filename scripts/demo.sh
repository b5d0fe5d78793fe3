#!/usr/bin/env bash
# The demo: installs what is missing, builds with a private root (the test
# script, the client job, the service manager stand-in, their daemons, sockets
# and the settings file live under the build directory, not in the machine's
# own paths), then, with the tavo-syslog tool:
#   1. starts a syslog-ng receiver on loopback and saves settings for it into
#      the client job's settings file (tavo-syslog set, then show);
#   2. passes the connection test against the receiver (tavo-syslog test);
#   3. fails it against a closed port and shows where and why (tavo-syslog
#      explain);
#   4. starts the client job (tavo-syslog service start), writes local log
#      messages of several facilities and severities into the job's log
#      socket, and shows which of them reached the receiver through the
#      facility and severity filters;
#   5. stops the job.
# Everything it starts is stopped and its temporary directory removed on exit.
# Usage: scripts/demo.sh [build-dir]   (default: build/demo)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/demo}
support=$root/tests/support
# shellcheck source=scripts/lib/stage.sh
source "$root/scripts/lib/stage.sh"

"$root/scripts/install-deps.sh" demo

# A deep build directory gets a short private root, so that every socket path
# below it fits a UNIX socket address.
private_root=$(stage_private_root "$build")
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVO_BUILD_TESTS=OFF \
  -DTAVO_PRIVATE_ROOT="$private_root" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tavo-syslog tavo-syslogng

tool=$build/tools/tavo-syslog
# The client job's settings file and local log socket, below the private root.
cache_value() {
  cmake -N -LA "$build" | sed -n "s|^$1:[A-Z]*=||p"
}
settings=$private_root$(cache_value TAVO_CLIENT_SETTINGS_PATH)
log_socket=$private_root$(cache_value TAVO_CLIENT_LOG_SOCKET)

work=$(mktemp -d)
cleanup() {
  "$tool" service stop >/dev/null 2>&1 || true
  "$support/receiver.sh" stop "$work/receiver" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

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

# run COMMAND...: shows the command line, the build directory shortened, then
# runs it.
run() {
  printf '\n$ %s\n' "${*//$build/build}"
  "$@"
}

port=$(free_port)
closed_port=$(free_port)
"$support/receiver.sh" start "$work/receiver" --port "$port"
messages=$work/receiver/messages
echo "== a syslog-ng receiver listens on 127.0.0.1:$port (TCP, BSD format)"

echo
echo "== 1. save the client's settings: only facility local3, only severities err and warning"
run "$tool" set "$settings" --server 127.0.0.1 --port "$port" --tcp --no-tls --format bsd \
  --facilities local3 --severities err,warning
run "$tool" show "$settings"

echo
echo "== 2. the connection test against the receiver"
run "$tool" test "$settings"
echo "the receiver got:"
sed 's/^/  /' "$messages"

echo
echo "== 3. the same settings against port $closed_port, where nothing listens"
if run "$tool" test "$settings" --port "$closed_port"; then
  echo "a closed port passed the test" >&2
  exit 1
fi
if run "$tool" explain "$settings" --port "$closed_port"; then
  echo "explain found nothing wrong with a closed port" >&2
  exit 1
fi

echo
echo "== 4. the client job forwards local messages through the filters"
run "$tool" service start
run "$tool" show "$settings"
sent=(local3.err local3.warning local3.info local3.debug user.err daemon.warning)
for priority in "${sent[@]}"; do
  logger --socket-errors=on -u "$log_socket" -p "$priority" -t demo -- "a $priority message"
done
echo "wrote ${#sent[@]} local messages: ${sent[*]}"
# The receiver should get local3.err and local3.warning; wait for both.
for _ in $(seq 50); do
  [ "$(grep -c 'PROGRAM=demo' "$messages" || true)" -ge 2 ] && break
  sleep 0.1
done
sleep 0.5 # a moment longer, so that a message the filters let through by mistake shows too
echo "the receiver got:"
grep 'PROGRAM=demo' "$messages" | sed 's/^/  /'
got=$(grep -c 'PROGRAM=demo' "$messages" || true)
if [ "$got" -ne 2 ] || ! grep -q 'MSG=a local3.err message' "$messages" ||
  ! grep -q 'MSG=a local3.warning message' "$messages"; then
  echo "the filters let the wrong messages through" >&2
  exit 1
fi

echo
echo "== 5. stop the job"
run "$tool" service stop
run "$tool" show "$settings"

echo
echo "demo done: the receiver passed the test, the closed port failed it with its reason, and"
echo "the job forwarded only local3 messages of severity err and warning"
