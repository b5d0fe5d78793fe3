#!/usr/bin/env bash
# A syslog-ng receiver on a loopback address, for tests that send to a server.
#
# Usage:
#   receiver.sh start DIR --port PORT [--ip ADDRESS] [--transport tcp|udp|tls]
#                         [--format bsd|ietf] [--certs CERTDIR] [--cert NAME]
#                         [--peer-verify MODE] [--show-pid yes]
#   receiver.sh stop DIR
#
# start runs a syslog-ng daemon whose files (configuration, control socket,
# pid, persist file, its own log: the package's layout, package/common/
# daemon.sh) are all in DIR, and returns once it listens.
#   --port       the port to listen on (the caller picks a free one)
#   --ip         a loopback literal: 127.0.0.1 (default), another 127.x.y.z,
#                or ::1
#   --transport  tcp (default), udp, or tls
#   --format     bsd (default): RFC 3164 lines through network();
#                ietf: RFC 5424 through syslog() (octet-counted over tcp/tls)
#   --certs      with tls: the directory of make_test_certs.sh
#   --cert       with tls: the certificate to serve, CERTDIR/NAME.pem with
#                CERTDIR/NAME.key (default: server); "expired" serves the
#                expired one
#   --peer-verify  with tls: what the receiver asks of a client's
#                certificate, optional-untrusted (default: asks, takes a
#                client without one) or required-trusted (refuses a client
#                without a certificate of CERTDIR/ca.pem)
# Each message received is appended to DIR/messages as one line:
#   HOST=<host> PROGRAM=<program> FACILITY=<facility> LEVEL=<severity> MSG=<text>
# With --show-pid yes the line begins with PID=<pid> (empty for none).
# DIR/control is the receiver's control socket (syslog-ng-ctl --control=...).
#
# stop ends the receiver started in DIR and returns once it has exited (0 when
# none runs). A start in a DIR whose receiver runs stops that one first.
set -euo pipefail

readonly SYSLOG_NG=/usr/sbin/syslog-ng

# shellcheck source-path=SCRIPTDIR source=../../package/common/daemon.sh
. "${BASH_SOURCE[0]%/*}/../../package/common/daemon.sh"

fail() {
  printf 'receiver.sh: %s\n' "$*" >&2
  exit 1
}

usage() {
  fail "usage: receiver.sh start DIR --port PORT [--ip ADDRESS] [--transport tcp|udp|tls]" \
    "[--format bsd|ietf] [--certs CERTDIR] [--cert NAME] [--peer-verify MODE]" \
    "[--show-pid yes]" \
    "| receiver.sh stop DIR"
}

# A path written into the configuration between double quotes.
plain_path() {
  [[ $1 == /* && $1 != *[!A-Za-z0-9_./-]* ]] ||
    fail "$1: use an absolute path of letters, digits, '_', '.', '/' and '-'"
}

# stop_receiver: ends the receiver of this DIR with SIGTERM (it writes what it
# has received before it exits), SIGKILL after the package's bound.
stop_receiver() {
  local -a pids
  daemon_find pids "$SYSLOG_NG" "${files[pid]}" "$dir/control"
  daemon_stop "" "$DAEMON_TERM_TIMEOUT_MS" "$DAEMON_KILL_TIMEOUT_MS" "$SYSLOG_NG" "${files[pid]}" \
    "${pids[@]}" || fail "$daemon_error"
  rm -f "${files[pid]}" "$dir/control"
}

[ "$#" -ge 2 ] || usage
command=$1
dir=$2
shift 2
plain_path "$dir"
declare -A files
daemon_layout files "$dir"

case $command in
stop)
  [ "$#" -eq 0 ] || usage
  stop_receiver
  exit 0
  ;;
start) ;;
*) usage ;;
esac

port='' ip=127.0.0.1 transport=tcp format=bsd certs='' cert=server peer_verify=optional-untrusted
show_pid=no
while [ "$#" -gt 0 ]; do
  [ "$#" -ge 2 ] || usage
  case $1 in
  --port) port=$2 ;;
  --ip) ip=$2 ;;
  --transport) transport=$2 ;;
  --format) format=$2 ;;
  --certs) certs=$2 ;;
  --cert) cert=$2 ;;
  --peer-verify) peer_verify=$2 ;;
  --show-pid) show_pid=$2 ;;
  *) usage ;;
  esac
  shift 2
done

if ! [[ $port =~ ^[1-9][0-9]{0,4}$ ]] || [ "$port" -gt 65535 ]; then
  fail "--port: 1..65535"
fi
[[ $ip =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ || $ip == ::1 ]] ||
  fail "--ip: a loopback address (127.x.y.z or ::1)"
case $transport in tcp | udp | tls) ;; *) fail "--transport: tcp, udp or tls" ;; esac
case $format in bsd | ietf) ;; *) fail "--format: bsd or ietf" ;; esac
[[ $cert =~ ^[A-Za-z0-9_-]+$ ]] || fail "--cert: a name such as server or expired"
case $peer_verify in optional-untrusted | required-trusted) ;;
*) fail "--peer-verify: optional-untrusted or required-trusted" ;; esac

ip_protocol=
[ "$ip" = ::1 ] && ip_protocol=' ip-protocol(6)'
tls=
if [ "$transport" = tls ]; then
  [ -n "$certs" ] || fail "--certs is needed with --transport tls"
  plain_path "$certs"
  if [ ! -r "$certs/$cert.pem" ] || [ ! -r "$certs/$cert.key" ]; then
    fail "no $cert.pem and $cert.key in $certs"
  fi
  tls=" tls(key-file(\"$certs/$cert.key\") cert-file(\"$certs/$cert.pem\")"
  # A CA file only where client certificates are verified: with one, the
  # receiver sends its CA along in its chain.
  [ "$peer_verify" = optional-untrusted ] || tls+=" ca-file(\"$certs/ca.pem\")"
  tls+=" peer-verify($peer_verify))"
fi
case $show_pid in yes | no) ;; *) fail "--show-pid: yes or no" ;; esac
driver=network
[ "$format" = ietf ] && driver=syslog
line="HOST=\$HOST PROGRAM=\$PROGRAM FACILITY=\$FACILITY LEVEL=\$LEVEL MSG=\$MSG"
[ "$show_pid" = no ] || line="PID=\$PID $line"

mkdir -p "$dir"
stop_receiver
cat >"${files[config]}" <<EOF
@version: 3.38
options { keep-hostname(yes); chain-hostnames(no); use-dns(no); dns-cache(no); stats-level(1); };
source s_net { $driver(ip("$ip") port($port) transport("$transport")$ip_protocol$tls); };
destination d_messages {
  file("$dir/messages" flush-lines(1)
       template("$line\n"));
};
log { source(s_net); destination(d_messages); };
EOF

# Without a supervisor process; the parent returns once the daemon listens.
# The daemon keeps none of the caller's descriptors, so no pipe of a test
# runner stays open.
daemon_launch "$SYSLOG_NG" files "$dir/control" || fail "$daemon_error"
