#!/usr/bin/env bash
# Tests of the connection test's script (package/testscript/syslog_test.sh.in).
#
# Usage: syslog_test_script_test.sh GROUP ROOT SUPPORT_DIR SYSLOG_NG
#   GROUP        validation | config | lifecycle | delivery | tls | stats | stop |
#                environment
#   ROOT         the private tree of a copy of the script configured for the
#                tests: ROOT/scripts/syslog_test.sh, the input socket in
#                ROOT/run, daemon files and the control socket in ROOT/runtime
#   SUPPORT_DIR  tests/support (make_test_certs.sh, receiver.sh)
#   SYSLOG_NG    the syslog-ng the script runs
# Receivers listen on loopback ports picked at random and retried when taken.

# Backticks and dollar signs in single quotes are meant literally here: they
# are the text that must reach the daemon's configuration as data.
# shellcheck disable=SC2016
set -euo pipefail

group=${1:?usage: syslog_test_script_test.sh GROUP ROOT SUPPORT_DIR SYSLOG_NG}
root=${2:?}
support=${3:?}
syslog_ng=${4:?}

script=$root/scripts/syslog_test.sh
input_socket=$root/run/input
runtime=$root/runtime
control_socket=$runtime/syslog-ng.ctl
config=$runtime/syslog-ng.conf
pid_file=$runtime/syslog-ng.pid

work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-script-test.XXXXXX")
certs=$work/certs
receivers=()

# shellcheck source-path=SCRIPTDIR source=../support/shell_checks.sh
. "$support/shell_checks.sh"

cleanup() {
  local dir
  "$script" stop >/dev/null 2>&1 || true
  for dir in "${receivers[@]}"; do
    "$support/receiver.sh" stop "$dir" >/dev/null 2>&1 || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers

# The settings of a good run, which a case changes one at a time.
set_settings() {
  export SYSLOGNG_CLIENT_IP=$1 SYSLOGNG_CLIENT_PORT=$2 SYSLOGNG_CLIENT_TRANS_MODE=$3
  export SYSLOGNG_CLIENT_SSL=$4 SYSLOGNG_CLIENT_CA_FILE_PATH=$5 SYSLOGNG_CLIENT_FORMAT=$6
  export SYSLOGNG_CLIENT_IPTYPE=$7
}

# run_script ACTION: runs the script as the library does (no stdin), with its
# output in $work/out and $work/err and its exit status in $status.
run_script() {
  status=0
  "$script" "$1" </dev/null >"$work/out" 2>"$work/err" || status=$?
}

# stat_value CONTROL LINE_PATTERN: the number at the end of the first stats
# line matching the extended regular expression LINE_PATTERN, or empty.
stat_value() {
  syslog-ng-ctl stats "--control=$1" 2>/dev/null | grep -E -m 1 "$2" | sed 's/.*;//' || true
}

processed() {
  stat_value "$control_socket" '^destination;d_tavo_internet;;a;processed;'
}

written() {
  stat_value "$control_socket" '^dst\.[a-z]+;"?d_tavo_internet#[0-9]+"?;.*;a;written;'
}

queued() {
  stat_value "$control_socket" '^dst\.[a-z]+;"?d_tavo_internet#[0-9]+"?;.*;a;queued;'
}

# fails COMMAND...: COMMAND fails.
fails() {
  ! "$@"
}

positive() {
  local value
  value=$("$@")
  [ -n "$value" ] && [ "$value" -gt 0 ]
}

# send_line TEXT: one line to the daemon's input socket, as the library writes it.
send_line() {
  printf '%s\n' "$1" | socat -u - "UNIX-CONNECT:$input_socket"
}

# A test line in the library's format FORMAT with the text TEXT.
test_line() {
  if [ "$1" = ietf ]; then
    printf '<14>1 2026-12-23T16:42:37+00:00 tavohost System - - - %s' "$2"
  else
    printf '<14>Dec 23 16:42:37 tavohost System: %s' "$2"
  fi
}

make_certs() {
  "$support/make_test_certs.sh" "$certs"
}

# ---------------------------------------------------------------- groups

# Every refused value: non-zero exit, one line naming the problem, no daemon,
# the configuration of the run before left as it was.
test_validation() {
  local good_port ca_dir=$work/ca hostile_dir
  good_port=$(free_port)
  make_certs
  mkdir -p "$ca_dir"
  cp "$certs/ca.pem" "$ca_dir/ca.pem"
  mkfifo "$ca_dir/fifo.pem"
  mkdir "$ca_dir/dir.pem"
  cp "$certs/ca.pem" "$ca_dir/new"$'\n'"line.pem"
  # A file that the injected configuration would create.
  hostile_dir=$work/injected

  # A good start first, so that a refused one has a configuration to leave alone.
  set_settings 127.0.0.1 "$good_port" tcp 0 "" bsd 4
  run_script start
  check_eq "good settings start" 0 "$status"
  run_script stop
  rm -f "$control_socket"
  local before
  before=$(sha256sum "$config")

  local long_label long_name
  long_label=$(printf 'a%.0s' {1..64})
  long_name=$(printf 'abcdefghi.%.0s' {1..25})abcd
  # name|server|port|transport|tls|ca file|format|ip type|expected message part
  local -a cases=(
    "empty server||514|tcp|0||bsd|4|no server"
    "quote and brace injection|127.0.0.1\" port(1)); }; destination d_x { file(\"$hostile_dir/x\"); };|514|tcp|0||bsd|4|server:"
    "backticks in server|x\`HOME\`y|514|tcp|0||bsd|4|server:"
    "blank in server|host name|514|tcp|0||bsd|4|server:"
    "newline in server|host"$'\n'"name|514|tcp|0||bsd|4|server:"
    "bracketed IPv6|[::1]|514|tcp|0||bsd|6|server:"
    "IPv6 with zone|fe80::1%lo|514|tcp|0||bsd|6|server:"
    "two :: in IPv6|1::2::3|514|tcp|0||bsd|6|server:"
    "nine IPv6 groups|1:2:3:4:5:6:7:8:9|514|tcp|0||bsd|6|server:"
    "label starts with hyphen|-host.example|514|tcp|0||bsd|4|server:"
    "label ends with hyphen|host-.example|514|tcp|0||bsd|4|server:"
    "underscore in name|my_host.example|514|tcp|0||bsd|4|server:"
    "non-ASCII name|höst.example|514|tcp|0||bsd|4|server:"
    "label of 64|$long_label.example|514|tcp|0||bsd|4|server:"
    "name of 254|$long_name|514|tcp|0||bsd|4|server:"
    "IPv4 octet 256|256.0.0.1|514|tcp|0||bsd|4|server:"
    "IPv4 leading zero|010.0.0.1|514|tcp|0||bsd|4|server:"
    "three-part IPv4|127.1.1|514|tcp|0||bsd|4|server:"
    "hexadecimal number|0x7f000001|514|tcp|0||bsd|4|read as an IPv4 address"
    "hexadecimal parts|0x7f.0x0.0x0.0x1|514|tcp|0||bsd|4|read as an IPv4 address"
    "two-part IPv4|127.1|514|tcp|0||bsd|4|read as an IPv4 address"
    "octal number|017700000001|514|tcp|0||bsd|4|read as an IPv4 address"
    "decimal number|2130706433|514|tcp|0||bsd|4|read as an IPv4 address"
    "hexadecimal number and dot|0x7f000001.|514|tcp|0||bsd|4|server:"
    "unspecified IPv4|0.0.0.0|514|tcp|0||bsd|4|unspecified address"
    "unspecified IPv6|::|514|tcp|0||bsd|6|unspecified address"
    "unspecified IPv6 spelled long|0:0::0|514|tcp|0||bsd|6|unspecified address"
    "unspecified IPv4-mapped|::ffff:0.0.0.0|514|tcp|0||bsd|6|unspecified address"
    "port 0|127.0.0.1|0|tcp|0||bsd|4|port:"
    "port -1|127.0.0.1|-1|tcp|0||bsd|4|port:"
    "port 65536|127.0.0.1|65536|tcp|0||bsd|4|port:"
    "port with trailing blank|127.0.0.1|80 |tcp|0||bsd|4|port:"
    "port with leading plus|127.0.0.1|+80|tcp|0||bsd|4|port:"
    "port 1e3|127.0.0.1|1e3|tcp|0||bsd|4|port:"
    "port hex|127.0.0.1|0x50|tcp|0||bsd|4|port:"
    "port empty|127.0.0.1||tcp|0||bsd|4|port:"
    "port of 20 digits|127.0.0.1|00000000000000000080|tcp|0||bsd|4|port:"
    "transport empty|127.0.0.1|514||0||bsd|4|transport:"
    "transport upper case|127.0.0.1|514|TCP|0||bsd|4|transport:"
    "transport tls|127.0.0.1|514|tls|0||bsd|4|transport:"
    "TLS flag 2|127.0.0.1|514|tcp|2||bsd|4|TLS:"
    "TLS flag empty|127.0.0.1|514|tcp|||bsd|4|TLS:"
    "TLS over udp|127.0.0.1|514|udp|1|$ca_dir/ca.pem|bsd|4|TLS:"
    "TLS without CA|127.0.0.1|514|tcp|1||bsd|4|CA file:"
    "TLS with missing CA|127.0.0.1|514|tcp|1|$ca_dir/missing.pem|bsd|4|CA file:"
    "TLS with CA directory|127.0.0.1|514|tcp|1|$ca_dir/dir.pem|bsd|4|CA file:"
    "TLS with CA fifo|127.0.0.1|514|tcp|1|$ca_dir/fifo.pem|bsd|4|CA file:"
    "TLS with relative CA|127.0.0.1|514|tcp|1|ca.pem|bsd|4|CA file:"
    "TLS with newline in CA path|127.0.0.1|514|tcp|1|$ca_dir/new"$'\n'"line.pem|bsd|4|CA file:"
    "format empty|127.0.0.1|514|tcp|0|||4|format:"
    "format upper case|127.0.0.1|514|tcp|0||BSD|4|format:"
    "format rfc5424|127.0.0.1|514|tcp|0||rfc5424|4|format:"
    "ip type empty|127.0.0.1|514|tcp|0||bsd||IP type:"
    "ip type 5|127.0.0.1|514|tcp|0||bsd|5|IP type:"
    "ip type 6 with IPv4|127.0.0.1|514|tcp|0||bsd|6|IP type:"
    "ip type 6 with a name|localhost|514|tcp|0||bsd|6|IP type:"
    "ip type 4 with IPv6|::1|514|tcp|0||bsd|4|IP type:"
  )
  local row name server port transport tls ca format ip_type expected lines
  for row in "${cases[@]}"; do
    IFS='|' read -r -d '' name server port transport tls ca format ip_type expected <<<"$row" || true
    expected=${expected%$'\n'}
    set_settings "$server" "$port" "$transport" "$tls" "$ca" "$format" "$ip_type"
    run_script start
    lines=$(wc -l <"$work/err")
    if [ "$status" -ne 0 ] && [ "$lines" -eq 1 ] && grep -qF -- "$expected" "$work/err" &&
      [ -z "$(our_pids)" ] && [ ! -e "$control_socket" ] &&
      [ "$(sha256sum "$config")" = "$before" ] && [ ! -e "$hostile_dir/x" ]; then
      pass
    else
      fail_case "refused: $name" "exit $status, stderr: $(cat "$work/err")" \
        "daemons: $(our_pids | tr '\n' ' ')"
      run_script stop
    fi
  done

  # Values that look odd but are good.
  local -a accepted=(
    "::ffff:127.0.0.1|6" "::1|6" "1:2:3:4:5:6:7:8|6" "localhost|4"
    "a.b-c.example|4" "9host.example|4"
  )
  local item
  for item in "${accepted[@]}"; do
    server=${item%|*}
    ip_type=${item##*|}
    set_settings "$server" "$good_port" tcp 0 "" bsd "$ip_type"
    run_script start
    check_eq "accepted: $server" "0 " "$status $(cat "$work/err")"
    run_script stop
  done

  # Port with leading zeros is read as decimal, not octal.
  set_settings 127.0.0.1 0514 tcp 0 "" bsd 4
  run_script start
  check_eq "port 0514 accepted" 0 "$status"
  check "port 0514 written as 514" grep -q 'port(514)' "$config"
  run_script stop
}

# The generated configurations: each pairing passes syslog-ng's own check and
# uses the driver, transport and address family it should.
test_config() {
  make_certs
  local v4_tls v6_tls closed
  start_receiver tls4 --ip 127.0.0.1 --transport tls --certs "$certs"
  v4_tls=$port
  start_receiver tls6 --ip ::1 --transport tls --certs "$certs"
  v6_tls=$port
  closed=$(free_port)

  local transport format family server ip_type driver tls ca port_used
  for transport in tcp udp tls; do
    for format in bsd ietf; do
      for family in 4 6; do
        if [ "$family" = 6 ]; then server=::1; else server=127.0.0.1; fi
        ip_type=$family
        tls=0 ca='' port_used=$closed
        if [ "$transport" = tls ]; then
          tls=1 ca=$certs/ca.pem
          if [ "$family" = 6 ]; then port_used=$v6_tls; else port_used=$v4_tls; fi
        fi
        local mode=$transport
        [ "$mode" != tls ] || mode=tcp
        set_settings "$server" "$port_used" "$mode" "$tls" "$ca" "$format" "$ip_type"
        local case_name="config $transport/$format/IPv$family"
        run_script start
        if [ "$status" -ne 0 ]; then
          fail_case "$case_name" "start failed: $(cat "$work/err")"
          continue
        fi
        if syntax_ok "$config"; then pass; else fail_case "$case_name: syntax" "$(cat "$work/syntax.log")"; fi
        if [ "$format" = ietf ]; then driver=syslog; else driver=network; fi
        check "$case_name: driver" grep -qF "$driver(\"$server\" port($port_used) transport(\"$transport\")" "$config"
        if [ "$family" = 6 ]; then
          check "$case_name: ip-protocol(6)" grep -qF 'ip-protocol(6)' "$config"
        else
          check "$case_name: no ip-protocol(6)" test "$(grep -c 'ip-protocol' "$config")" -eq 0
        fi
        if [ "$format" = ietf ]; then
          check "$case_name: input parsed as RFC 5424" grep -qF 'flags(syslog-protocol)' "$config"
        else
          check "$case_name: input host name parsed" grep -qF 'flags(expect-hostname) keep-hostname(yes)' "$config"
        fi
        check "$case_name: one log path to d_tavo_internet" \
          test "$(grep -c 'destination(d_tavo_internet)' "$config")" -eq 1
        check "$case_name: no system source" test "$(grep -cE 'system\(' "$config")" -eq 0
        # The daemon's own messages go into the runtime directory's
        # internal.log alone, never to the server.
        check "$case_name: one internal source" test "$(grep -cE 'internal\(' "$config")" -eq 1
        check "$case_name: its account into the runtime directory" \
          grep -qF "file(\"$runtime/internal.log\"" "$config"
        check "$case_name: the account's log path" \
          grep -qxF 'log { source(s_tavo_internal); destination(d_tavo_internal); };' "$config"
        run_script stop
      done
    done
  done

  # A CA path holding a double quote, a backslash and backticks around the name
  # of an environment variable stays the literal file name.
  local odd_dir=$work/odd odd_ca
  mkdir -p "$odd_dir"
  odd_ca=$odd_dir/'my "ca" \x `HOME` .pem'
  cp "$certs/ca.pem" "$odd_ca"
  for format in bsd ietf; do
    set_settings 127.0.0.1 "$v4_tls" tcp 1 "$odd_ca" "$format" 4
    run_script start
    check_eq "odd CA path $format: start" "0 " "$status $(cat "$work/err")"
    if syntax_ok "$config"; then pass; else fail_case "odd CA path $format: syntax" "$(cat "$work/syntax.log")"; fi
    check "odd CA path $format: escaped" grep -qF 'ca-file("'"$odd_dir"'/my \"ca\" \\x ``HOME`` .pem")' "$config"
    run_script stop
  done
  # Without the doubled backticks syslog-ng would put $HOME into the name and
  # find no such file: the same configuration with single backticks fails.
  sed 's/``HOME``/`HOME`/' "$config" >"$work/single.conf"
  check "odd CA path: single backticks in the copy" grep -qF '\x `HOME` .pem' "$work/single.conf"
  if syntax_ok "$work/single.conf"; then
    fail_case "odd CA path: single backticks fail the syntax check"
  else
    check "odd CA path: the substituted name is not found" grep -qF 'not found' "$work/syntax.log"
  fi
}

test_lifecycle() {
  local closed pids first second inode_before inode_after
  closed=$(free_port)
  set_settings 127.0.0.1 "$closed" tcp 0 "" bsd 4

  # Whatever the caller's umask, the daemon's control socket is its user's
  # alone, in a directory that is its user's alone.
  umask 000
  run_script start
  umask 022
  check_eq "start" "0 " "$status $(cat "$work/err")"
  check "control socket is a socket" test -S "$control_socket"
  check "input socket is a socket" test -S "$input_socket"
  check "runtime dir is private" test "$(stat -c %a "$runtime")" = 700
  check_eq "control socket is its user's alone, also with the umask 000" 700 \
    "$(stat -c %a "$control_socket")"
  if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null; then
    check "another user cannot reach the control socket" fails setpriv --reuid=nobody \
      --regid=nogroup --clear-groups syslog-ng-ctl stats "--control=$control_socket" 2>/dev/null
  fi
  # The script's check that the daemon bound its control socket: the
  # daemon's own listening socket at the path, nobody else's.
  local daemon other
  daemon=$(cat "$pid_file")
  socat "UNIX-LISTEN:$work/other.ctl" /dev/null &
  other=$!
  wait_for 50 test -S "$work/other.ctl" || true
  check "the daemon listens at its control socket" daemon_listens_at "$daemon" "$control_socket"
  check "the daemon does not listen where another process does" \
    fails daemon_listens_at "$daemon" "$work/other.ctl"
  check "another process does not listen at the daemon's socket" \
    fails daemon_listens_at "$other" "$control_socket"
  check "nothing listens at a missing path" fails daemon_listens_at "$daemon" "$work/none.ctl"
  kill "$other"
  wait "$other" 2>/dev/null || true
  first=$(our_pids)
  check_eq "one daemon after start" 1 "$(wc -w <<<"$first")"
  check_eq "pid file names the daemon" "$first" "$(cat "$pid_file")"

  # A start while a daemon runs replaces it.
  run_script start
  check_eq "second start" 0 "$status"
  second=$(our_pids)
  check_eq "one daemon after second start" 1 "$(wc -w <<<"$second")"
  check "the first daemon is gone" test "$first" != "$second"

  run_script stop
  check_eq "stop" 0 "$status"
  check_eq "no daemon after stop" "" "$(our_pids)"
  check "pid file removed" test ! -e "$pid_file"
  check "input socket removed" test ! -e "$input_socket"
  check "control socket removed" test ! -e "$control_socket"
  run_script stop
  check_eq "stop with none running" 0 "$status"

  # A daemon that died leaves its sockets and its pid file; start replaces the
  # sockets and stop copes with the pid file.
  run_script start
  pids=$(our_pids)
  kill -KILL "$pids"
  wait_for 50 test -z "$(our_pids)" || true
  check "killed daemon left its input socket" test -S "$input_socket"
  run_script stop
  check_eq "stop after the daemon died" 0 "$status"
  check "stop after death removed the pid file" test ! -e "$pid_file"
  check "stop after death removed the control socket" test ! -e "$control_socket"
  run_script start
  kill -KILL "$(our_pids)"
  wait_for 50 test -z "$(our_pids)" || true
  # A second link keeps the old socket's inode in use, so that the file system
  # cannot give its number to the new socket and the comparison means "new".
  ln "$control_socket" "$control_socket.old"
  inode_before=$(stat -c %i "$control_socket")
  run_script start
  check_eq "start over left-behind sockets" 0 "$status"
  inode_after=$(stat -c %i "$control_socket")
  check "control socket is a new one" test "$inode_before" != "$inode_after"
  rm -f "$control_socket.old"
  check "new daemon answers" test -n "$(processed)"
  run_script stop

  # A pid file naming another process: stop leaves that process alone.
  sleep 60 &
  local bystander=$!
  echo "$bystander" >"$pid_file"
  run_script stop
  check_eq "stop with a foreign pid" 0 "$status"
  check "foreign process still runs" kill -0 "$bystander"
  kill "$bystander"
  wait "$bystander" 2>/dev/null || true

  # Something other than a socket at a socket path is not deleted.
  local target=$work/target
  echo keep >"$target"
  echo keep >"$input_socket"
  run_script start
  check "start refused with a file at the input path" test "$status" -ne 0
  check "the file is kept" grep -qx keep "$input_socket"
  check_eq "no daemon with a file at the input path" "" "$(our_pids)"
  rm -f "$input_socket"
  rm -f "$control_socket"
  ln -s "$target" "$control_socket"
  run_script start
  check "start refused with a link at the control path" test "$status" -ne 0
  check "the link is kept" test -L "$control_socket"
  check "the link's target is kept" grep -qx keep "$target"
  rm -f "$control_socket"

  # The daemon holds none of the caller's pipes: reading the script's output
  # to its end returns once the script exits.
  local reader_status=0
  timeout 20 bash -c '"$1" start </dev/null 2>&1 | cat >/dev/null' _ "$script" || reader_status=$?
  check_eq "output pipe closed when start exits" 0 "$reader_status"
  check_eq "daemon runs after a piped start" 1 "$(our_pids | wc -l)"
  run_script stop

  # When syslog-ng itself fails (here: the socket directory is gone), start
  # fails and shows the daemon's own messages.
  mv "$root/run" "$root/run.away"
  run_script start
  mv "$root/run.away" "$root/run"
  check "start fails when the daemon fails" test "$status" -ne 0
  check "the failure is reported" grep -qF 'syslog-ng did not start' "$work/err"
  check "the daemon's own message is shown" grep -qiF 'error' "$work/err"
  check_eq "no daemon after a failed start" "" "$(our_pids)"
}

# Delivery to a receiver, for each transport and format: the counters the
# library reads rise and the receiver gets the message with its fields parsed.
test_delivery() {
  local transport format family server name text
  for transport in tcp udp; do
    for format in bsd ietf; do
      for family in 4 6; do
        if [ "$family" = 6 ]; then server=::1; else server=127.0.0.1; fi
        name="delivery $transport/$format/IPv$family"
        start_receiver "r-$transport-$format-$family" --ip "$server" --transport "$transport" --format "$format"
        set_settings "$server" "$port" "$transport" 0 "" "$format" "$family"
        run_script start
        check_eq "$name: start" "0 " "$status $(cat "$work/err")"
        text="Test message $transport $format $family"
        send_line "$(test_line "$format" "$text")"
        check "$name: processed" wait_for 50 positive processed
        check "$name: written" wait_for 50 positive written
        check "$name: received" wait_for 50 grep -qxF \
          "HOST=tavohost PROGRAM=System FACILITY=user LEVEL=info MSG=$text" \
          "$work/r-$transport-$format-$family/messages"
        run_script stop
      done
    done
  done

  # TCP to a closed port: processed, never written, still queued after a
  # reconnect has been tried.
  local closed
  closed=$(free_port)
  set_settings 127.0.0.1 "$closed" tcp 0 "" bsd 4
  run_script start
  send_line "$(test_line bsd "to nobody")"
  check "refused: processed" wait_for 50 positive processed
  sleep 2
  check_eq "refused: written stays 0" 0 "$(written)"
  check_eq "refused: queued" 1 "$(queued)"
  run_script stop

  # A server that comes up after the daemon: the next attempt gets through
  # within the test because the daemon reconnects after 1 s.
  set_settings 127.0.0.1 "$closed" tcp 0 "" bsd 4
  run_script start
  send_line "$(test_line bsd "early")"
  check "late server: processed" wait_for 50 positive processed
  if "$support/receiver.sh" start "$work/late" --port "$closed" 2>/dev/null; then
    receivers+=("$work/late")
    check "late server: written" wait_for 100 positive written
    check "late server: received" wait_for 50 grep -qF "MSG=early" "$work/late/messages"
  else
    fail_case "late server: receiver on port $closed"
  fi
  run_script stop
}

# TLS: start verifies the server before the daemon runs; a certificate that
# the CA file does not vouch for fails start in both formats.
test_tls() {
  make_certs
  local good expired mismatch v6 format name text
  start_receiver tls-good --transport tls --certs "$certs"
  good=$port
  start_receiver tls-expired --transport tls --certs "$certs" --cert expired
  expired=$port
  start_receiver tls-mismatch --ip 127.0.0.2 --transport tls --certs "$certs"
  mismatch=$port
  start_receiver tls-v6 --ip ::1 --transport tls --format ietf --certs "$certs"
  v6=$port

  # server|port|CA file|expected message part
  local -a refused=(
    "127.0.0.1|$good|$certs/other-ca.pem|unable to get local issuer certificate"
    "127.0.0.1|$expired|$certs/ca.pem|certificate has expired"
    "127.0.0.2|$mismatch|$certs/ca.pem|IP address mismatch"
    "127.0.0.1|$good|$certs/not-pem.pem|CA file: holds no PEM certificate"
    "127.0.0.1|$(free_port)|$certs/ca.pem|no handshake"
  )
  local row server port_used ca expected
  for format in bsd ietf; do
    for row in "${refused[@]}"; do
      IFS='|' read -r server port_used ca expected <<<"$row"
      name="TLS $format refused ($expected)"
      set_settings "$server" "$port_used" tcp 1 "$ca" "$format" 4
      run_script start
      if [ "$status" -ne 0 ] && grep -qF -- "$expected" "$work/err" &&
        [ "$(wc -l <"$work/err")" -eq 1 ] && [ -z "$(our_pids)" ]; then
        pass
      else
        fail_case "$name" "exit $status, stderr: $(cat "$work/err")"
      fi
      run_script stop
    done
  done

  # server|ip type|port|receiver dir|format
  local -a good_cases=(
    "127.0.0.1|4|$good|tls-good|bsd"
    "localhost|4|$good|tls-good|bsd"
    "::1|6|$v6|tls-v6|ietf"
  )
  local ip_type dir
  for row in "${good_cases[@]}"; do
    IFS='|' read -r server ip_type port_used dir format <<<"$row"
    name="TLS $format to $server"
    text="Test message over TLS to $server"
    set_settings "$server" "$port_used" tcp 1 "$certs/ca.pem" "$format" "$ip_type"
    run_script start
    check_eq "$name: start" "0 " "$status $(cat "$work/err")"
    send_line "$(test_line "$format" "$text")"
    check "$name: written" wait_for 50 positive written
    check "$name: received" wait_for 50 grep -qxF \
      "HOST=tavohost PROGRAM=System FACILITY=user LEVEL=info MSG=$text" "$work/$dir/messages"
    run_script stop
  done
}

# stop keeps the daemon's counters in last-stats for callers that read them
# after the daemon has gone; start removes those of an earlier test.
test_stats() {
  local stats=$runtime/last-stats text="counted message"
  start_receiver stats-receiver --transport tcp
  set_settings 127.0.0.1 "$port" tcp 0 "" bsd 4
  run_script start
  check_eq "stats: start" "0 " "$status $(cat "$work/err")"
  send_line "$(test_line bsd "$text")"
  check "stats: written" wait_for 50 positive written
  run_script stop
  check_eq "stats: stop" 0 "$status"
  check "stats: kept after stop" test -f "$stats"
  check_eq "stats: the header comes first" "SourceName;SourceId;SourceInstance;State;Type;Number" \
    "$(head -n 1 "$stats" 2>/dev/null)"
  check_eq "stats: the driver's written count" 1 \
    "$(grep -E '^dst\.network;d_tavo_internet#[0-9]+;.*;a;written;' "$stats" | sed 's/.*;//')"
  check_eq "stats: the driver's queued count" 0 \
    "$(grep -E '^dst\.network;d_tavo_internet#[0-9]+;.*;a;queued;' "$stats" | sed 's/.*;//')"
  check "stats: no temporary file left" test ! -e "$stats.new"

  # A stop with no daemon has no counters to keep and writes none.
  rm -f "$stats"
  run_script stop
  check_eq "stats: stop without a daemon" 0 "$status"
  check "stats: none kept without a daemon" test ! -e "$stats"

  # start removes the counters of the test before, also when it refuses the
  # settings, so that they never pass for those of a new test.
  local closed
  closed=$(free_port)
  echo "old counters" >"$stats"
  set_settings 127.0.0.1 "$closed" tcp 0 "" bsd 4
  run_script start
  check "stats: removed by start" test ! -e "$stats"
  send_line "$(test_line bsd "to nobody")"
  check "stats: processed to a closed port" wait_for 50 positive processed
  run_script stop
  check_eq "stats: a closed port writes nothing" 0 \
    "$(grep -E '^dst\.network;d_tavo_internet#[0-9]+;.*;a;written;' "$stats" | sed 's/.*;//')"
  echo "old counters" >"$stats"
  set_settings "" "$closed" tcp 0 "" bsd 4
  run_script start
  check "stats: a refused start fails" test "$status" -ne 0
  check "stats: removed by a refused start" test ! -e "$stats"
}

# arrived MESSAGES RUN: how many lines of test_stop's run RUN the receiver
# has written to MESSAGES.
arrived() {
  grep -c "MSG=run $2 line " "$1" 2>/dev/null || true
}

arrived_at_least() {
  [ "$(arrived "$2" "$3")" -ge "$1" ]
}

# stop ends the daemon with SIGKILL once closing its connections loses
# nothing: every message that the counters kept in last-stats count as
# written must still reach the server, over TCP and TLS in both formats. Each
# run writes a burst of messages and stops as soon as the first is counted,
# as the library does. Where the test may make a network namespace (root),
# it runs in one whose loopback carries 1 Mbit/s, so that the burst is still
# on its way when the daemon is killed; many runs a pairing meet the race.
test_stop() {
  if [ -z "${TAVO_SLOW_LOOPBACK-}" ] && [ "$(id -u)" -eq 0 ] && unshare -n true 2>/dev/null; then
    rm -rf "$work"
    # shellcheck disable=SC2016
    exec unshare -n bash -c 'ip link set lo mtu 1500 up &&
      tc qdisc add dev lo root tbf rate 1mbit burst 20kb latency 1s &&
      TAVO_SLOW_LOOPBACK=1 exec "$0" "$@"' "$0" stop "$root" "$support" "$syslog_ng"
  fi
  if [ -n "${TAVO_SLOW_LOOPBACK-}" ]; then
    echo "stop: on a loopback of 1 Mbit/s in a network namespace of its own"
  else
    echo "stop: on the machine's loopback (no network namespace for a slow one)"
  fi
  make_certs
  local -r runs=15 burst=100
  local transport format dir messages tls ca run line lines name stats=$runtime/last-stats
  local counted received written look unsent in_flight
  local -a short
  for transport in tcp tls; do
    for format in bsd ietf; do
      name="stop $transport/$format"
      dir=stop-$transport-$format
      messages=$work/$dir/messages
      start_receiver "$dir" --transport "$transport" --format "$format" --certs "$certs"
      tls=0 ca=''
      if [ "$transport" = tls ]; then
        tls=1 ca=$certs/ca.pem
      fi
      set_settings 127.0.0.1 "$port" tcp "$tls" "$ca" "$format" 4
      short=()
      counted=0
      in_flight=0
      for ((run = 1; run <= runs; run++)); do
        run_script start
        if [ "$status" -ne 0 ]; then
          fail_case "$name: start of run $run" "$(cat "$work/err")"
          continue
        fi
        lines=''
        for ((line = 1; line <= burst; line++)); do
          lines+="$(test_line "$format" "run $run line $line")"$'\n'
        done
        printf '%s' "$lines" | socat -u - "UNIX-CONNECT:$input_socket"
        # No pause between the looks: stop follows the first count at once.
        for ((look = 0; look < 1000; look++)); do
          ! positive written || break
        done
        unsent=$(ss -H -t -n state established "dport = :$port" | awk '{ sum += $3 } END { print sum + 0 }')
        [ "$unsent" -eq 0 ] || in_flight=$((in_flight + 1))
        run_script stop
        written=$({ grep -E '^dst\.[a-z]+;"?d_tavo_internet#[0-9]+"?;.*;a;written;' "$stats" \
          2>/dev/null || true; } | sed 's/.*;//')
        written=${written:-0}
        [ "$written" -gt 0 ] || short+=("run $run: nothing counted as written")
        counted=$((counted + written))
        # The receiver writes what arrived at its own pace; wait until it has
        # as many as were counted, or 5 s.
        wait_for 50 arrived_at_least "$written" "$messages" "$run" || true
        received=$(arrived "$messages" "$run")
        [ "$received" -ge "$written" ] ||
          short+=("run $run: $written counted as written, $received arrived")
      done
      if [ "${#short[@]}" -eq 0 ]; then
        pass
        echo "$name: $runs runs ($in_flight with bytes unacknowledged as stop began)," \
          "$counted messages counted as written, all arrived"
      else
        fail_case "$name: every message counted as written arrives" "${short[@]}"
      fi
      # On the slow loopback the runs must have met messages on their way.
      if [ -n "${TAVO_SLOW_LOOPBACK-}" ]; then
        check "$name: messages on their way as stop began" test "$in_flight" -gt 0
      fi
      "$support/receiver.sh" stop "$work/$dir"
    done
  done
}

# A hostile caller: the script, run as the library runs it, must neither run
# nor load anything but its own programs, and must work as always. The
# caller's environment has a PATH whose first directory holds programs of
# the names the script runs (each leaves a mark and fails), BASH_ENV and ENV
# files that leave a mark, exported functions of those names, SHELLOPTS with
# xtrace, FUNCNEST=1, GLOBIGNORE, CDPATH, IFS, variables of names a cleaning
# loop might use (and, in a run of its own, POSIXLY_CORRECT), and
# LD_PRELOAD of a library that leaves a mark in every process it is loaded
# into (TAVO_MARK_PRELOAD, marks in TAVO_PRELOAD_MARKS). Bash itself is
# loaded before the script's first line, so its own mark is expected; no
# other program may carry one.
test_environment() {
  local hostile=$work/hostile marks=$work/marks preload=${TAVO_MARK_PRELOAD-}
  local preload_marks=${TAVO_PRELOAD_MARKS-} program text
  local -a programs=(syslog-ng syslog-ng-ctl tavo-syslogng flock ss rm mv timeout mkdir chmod
    sleep readlink cat env bash sh)
  hostile_programs "$hostile" "$marks" "${programs[@]}"
  printf ': >"%s/bash_env"\n' "$marks" >"$work/bash_env"
  printf ': >"%s/env"\n' "$marks" >"$work/env_file"

  local use_preload=0
  if mark_preload_loads "$preload" "$preload_marks"; then
    use_preload=1
  fi

  start_receiver env-receiver
  set_settings 127.0.0.1 "$port" tcp 0 "" bsd 4
  # hostile_run ACTION: the script with the hostile environment on top of
  # the settings, output in $work/out and $work/err, status in $status.
  hostile_run() {
    local -a variables=("PATH=$hostile:$PATH" "BASH_ENV=$work/bash_env" "ENV=$work/env_file"
      "SHELLOPTS=xtrace" "FUNCNEST=1" "GLOBIGNORE=*" "CDPATH=$hostile" "IFS=/" "keep=TZ"
      "name=LD_PRELOAD")
    [ "$use_preload" -eq 0 ] || variables+=("LD_PRELOAD=$preload")
    # POSIXLY_CORRECT alone: in posix mode bash reads no BASH_ENV, which the
    # other runs must show is not read either.
    [ "${1%-*}" != posix ] || variables=("POSIXLY_CORRECT=1")
    status=0
    (
      for program in flock rm mv timeout mkdir sleep ss cat; do
        eval "$program() { : >\"$marks/function-$program\"; return 1; }"
        export -f "${program?}"
      done
      exec /usr/bin/env "${variables[@]}" "$script" "${1#posix-}"
    ) </dev/null >"$work/out" 2>"$work/err" || status=$?
  }

  hostile_run start
  check_eq "hostile environment: start" "0 " "$status $(cat "$work/err")"
  check "hostile environment: the daemon runs" test -n "$(our_pids)"
  text="Test message in a hostile environment"
  send_line "$(test_line bsd "$text")"
  check "hostile environment: written" wait_for 50 positive written
  check "hostile environment: received" wait_for 50 grep -qF "MSG=$text" \
    "$work/env-receiver/messages"
  hostile_run stop
  check_eq "hostile environment: stop" "0 " "$status $(cat "$work/err")"
  check_eq "hostile environment: no daemon left" "" "$(our_pids)"
  check_eq "hostile environment: nothing ran from PATH, BASH_ENV, ENV or a function" "" \
    "$(ls "$marks")"
  hostile_run posix-start
  check_eq "POSIXLY_CORRECT: start" "0 " "$status $(cat "$work/err")"
  hostile_run posix-stop
  check_eq "POSIXLY_CORRECT: stop" "0 " "$status $(cat "$work/err")"
  if [ "$use_preload" -eq 1 ]; then
    local -a loaded
    preload_loaders loaded "$preload_marks"
    # Bash (once for start, once for stop) is what the caller started.
    check "hostile environment: the script's bash loaded the library" \
      test "${#loaded[@]}" -ge 2
    check_eq "hostile environment: no program the script ran loaded it" "" \
      "$(printf '%s\n' "${loaded[@]}" | grep -vx bash || true)"
  fi
}

case $group in
validation | config | lifecycle | delivery | tls | stats | stop | environment) "test_$group" ;;
*)
  echo "unknown group: $group" >&2
  exit 2
  ;;
esac

checks_summary
