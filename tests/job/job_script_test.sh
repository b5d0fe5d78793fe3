#!/usr/bin/env bash
# Tests of the client job's script (package/clientjob/syslog_client.sh.in) and of the
# stand-in service manager client, in this build's private root.
#
# Usage: job_script_test.sh GROUP ROOT_SCRIPT SETTINGS_FILE LOG_SOCKET RUNTIME_DIR SYSTEMCTL
#                           SUPPORT_DIR SYSLOG_NG STATE_DIR
#   GROUP          generate | servicectl | lifecycle | delivery | forgery | outage | bound |
#                  environment
#   ROOT_SCRIPT    the job script at its path in the private root
#   SETTINGS_FILE  the job's settings file in the private root
#   LOG_SOCKET     the job's local log socket in the private root
#   RUNTIME_DIR    the job's runtime directory in the private root
#   SYSTEMCTL      the stand-in service manager client
#   SUPPORT_DIR    tests/support (make_test_certs.sh, receiver.sh)
#   SYSLOG_NG      the syslog-ng the script runs
#   STATE_DIR      the job's state directory (its disk buffer) in the private root
# Receivers listen on loopback ports picked at random and retried when taken.

# Backticks and dollar signs in single quotes are meant literally here: they
# are the text that must reach the daemon's configuration as data.
# shellcheck disable=SC2016
set -euo pipefail

usage="usage: job_script_test.sh GROUP SCRIPT SETTINGS LOG_SOCKET RUNTIME SYSTEMCTL SUPPORT SYSLOG_NG STATE"
group=${1:?$usage}
script=${2:?$usage}
settings_file=${3:?$usage}
log_socket=${4:?$usage}
runtime=${5:?$usage}
systemctl=${6:?$usage}
support=${7:?$usage}
syslog_ng=${8:?$usage}
state=${9:?$usage}
# Why the last start refused the settings, as the job keeps it for the tool.
refusal_file=$state/start-refused

config=$runtime/syslog-ng.conf
pid_file=$runtime/syslog-ng.pid

work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-job-test.XXXXXX")
certs=$work/certs
receivers=()
background=()

# shellcheck source-path=SCRIPTDIR source=../support/shell_checks.sh
. "$support/shell_checks.sh"

cleanup() {
  local dir pid
  "$script" stop >/dev/null 2>&1 || true
  for pid in "${background[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for dir in "${receivers[@]}"; do
    "$support/receiver.sh" stop "$dir" >/dev/null 2>&1 || true
  done
  rm -f "$settings_file"
  rm -rf "$work"
}
trap cleanup EXIT

# ---------------------------------------------------------------- helpers

# escape TEXT: TEXT as the settings file's writer puts it between quotes.
escape() {
  local text=$1 bs=\\
  text=${text//"$bs"/"$bs$bs"}
  text=${text//'"'/"$bs"'"'}
  text=${text//$'\n'/"$bs"n}
  text=${text//$'\r'/"$bs"r}
  printf '%s' "$text"
}

# write_settings FILE SERVER PORT TRANSPORT TLS FORMAT CA FACILITIES SEVERITIES [OMIT_KEY]:
# a settings file as the library saves it, without the key OMIT_KEY.
write_settings() {
  local file=$1 omit=${10:-} key value
  local -a keys=(server_addr server_port server_trans server_ssl server_format server_ca_path
    server_facfilter server_sevfilter)
  local -a values=("$2" "$3" "$4" "$5" "$6" "$7" "$8" "$9")
  local index
  : >"$file.new"
  for index in "${!keys[@]}"; do
    key=${keys[index]}
    value=${values[index]}
    [ "$key" != "$omit" ] || continue
    printf '%s="%s"\n' "$key" "$(escape "$value")" >>"$file.new"
  done
  printf 'server_addr_type="4"\n' >>"$file.new"
  mv -f "$file.new" "$file"
}

# run_script ARGS...: runs the job script (no stdin), with its output in
# $work/out and $work/err and its exit status in $status.
run_script() {
  status=0
  "$script" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
}

daemon_runs() {
  [ -n "$(our_pids)" ]
}

# ended PID: PID has exited (gone, or a zombie that its parent has not reaped).
ended() {
  [ ! -e "/proc/$1" ] || [ "$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# send_local PRIORITY TEXT: one message to the job's local log socket, as a
# program of the machine logs it.
send_local() {
  logger --socket-errors=on -u "$log_socket" -p "$1" -t tavo-job-test -- "$2"
}

# forwarding_part CONFIG: CONFIG without the statements of the internal log
# (from its source to its log path).
forwarding_part() {
  sed '/^source s_tavo_internal /,/^log { source(s_tavo_internal);/d' "$1"
}

# check_internal_log_block CONFIG: CONFIG routes the daemon's internal()
# messages, once, to the internal log files in the job's runtime directory and
# nowhere else.
check_internal_log_block() {
  [ "$(grep -c '^source s_tavo_internal { internal(); };$' "$1")" -eq 1 ] &&
    [ "$(grep -c 'internal()' "$1")" -eq 1 ] &&
    [ "$(grep -cF "  file(\"$runtime/internal.log.\$(% \$(/ \${R_UNIXTIME} 10) 2)\"" "$1")" -eq 1 ] &&
    [ "$(grep -c '^log { source(s_tavo_internal); filter(f_tavo_internal); destination(d_tavo_internal); };$' "$1")" -eq 1 ] &&
    [ "$(grep -c 's_tavo_internal' "$1")" -eq 2 ] &&
    [ "$(grep -c 'd_tavo_internal' "$1")" -eq 2 ]
}

# ---------------------------------------------------------------- groups

# generate: good settings give a configuration that syslog-ng accepts, with the
# filter the lists ask for; refused settings print nothing and one reason.
test_generate() {
  "$support/make_test_certs.sh" "$certs"
  local odd_ca=$work/'my "ca" \x `HOME` .pem'
  cp "$certs/ca.pem" "$odd_ca"
  local all_facilities all_severities
  all_facilities=kern,user,mail,daemon,auth,syslog,lpr,news,uucp,cron,authpriv,ftp,ntp,security
  all_facilities+=,console,solaris-cron,local0,local1,local2,local3,local4,local5,local6,local7
  all_severities=emerg,alert,crit,err,warning,notice,info,debug

  # name|server|port|transport|tls|format|ca|facilities|severities|expected text|absent text
  local -a accepted=(
    "tcp bsd, no filter|127.0.0.1|514|tcp|0|bsd|||"'|network("127.0.0.1" port(514) transport("tcp") time-reopen(5)|filter'
    "udp ietf, no filter|127.0.0.1|514|udp|0|ietf|||"'|syslog("127.0.0.1" port(514) transport("udp") time-reopen(5)|filter'
    "IPv6 server|::1|514|tcp|0|bsd|||"'|network("::1" port(514) transport("tcp") ip-protocol(6) time-reopen(5)|filter'
    "host name with TLS|localhost|6514|tcp|1|ietf|$certs/ca.pem||"'|syslog("localhost" port(6514) transport("tls")|ip-protocol'
    "odd CA path escaped|localhost|6514|tcp|1|bsd|$odd_ca||"'|'"ca-file(\"$work/my \\\"ca\\\" \\\\x \`\`HOME\`\` .pem\")|filter"
    "facility list only|127.0.0.1|514|tcp|0|bsd||local3,kern|"'|filter f_tavo_select { facility(local3, kern); };|and level('
    "severity list only|127.0.0.1|514|tcp|0|bsd|||err,warning"'|filter f_tavo_select { level(err, warning); };|facility('
    "both lists|127.0.0.1|514|tcp|0|bsd||local3|err,warning"'|filter f_tavo_select { facility(local3) and level(err, warning); };|no such text'
    "every name|127.0.0.1|514|tcp|0|bsd||$all_facilities|$all_severities"'|level(emerg, alert, crit, err, warning, notice, info, debug); };|no such text'
    "duplicates kept|127.0.0.1|514|tcp|0|bsd||local3,local3|info"'|facility(local3, local3) and level(info)|no such text'
  )
  local row name server port transport tls format ca facilities severities expected absent
  local file=$work/settings.conf
  for row in "${accepted[@]}"; do
    IFS='|' read -r name server port transport tls format ca facilities severities expected \
      absent <<<"$row"
    write_settings "$file" "$server" "$port" "$transport" "$tls" "$format" "$ca" "$facilities" \
      "$severities"
    run_script generate "$file"
    if [ "$status" -ne 0 ]; then
      fail_case "generate: $name" "exit $status, stderr: $(cat "$work/err")"
      continue
    fi
    cp "$work/out" "$work/whole.conf"
    if syntax_ok "$work/whole.conf"; then
      pass
    else
      fail_case "generate: $name: syntax" "$(cat "$work/syntax.log")"
    fi
    # The forwarding part: everything but the daemon's own messages, which go
    # to the internal log files in the runtime directory only.
    forwarding_part "$work/whole.conf" >"$work/generated.conf"
    check "generate: $name: internal log to the runtime directory" \
      check_internal_log_block "$work/whole.conf"
    check "generate: $name: has $expected" grep -qF -- "$expected" "$work/generated.conf"
    check "generate: $name: lacks $absent" test "$(grep -cF -- "$absent" "$work/generated.conf")" -eq 0
    check_eq "generate: $name: one log path" 1 "$(grep -c '^log {' "$work/generated.conf")"
    check "generate: $name: the local socket is the only source" \
      test "$(grep -c 'source s_tavo_local { unix-dgram("'"$log_socket"'" perm(0666) flags(no-multi-line)); };' \
        "$work/generated.conf")" -eq 1 -a "$(grep -c '^source' "$work/generated.conf")" -eq 1
  done

  # name|server|port|transport|tls|format|ca|facilities|severities|expected message part|omitted key
  local hostile=$work/injected
  local -a refused=(
    "quote and brace in server|127.0.0.1\" port(1)); }; destination d_x { file(\"$hostile\"); };|514|tcp|0|bsd||||server:|"
    "backticks in server|x\`HOME\`y|514|tcp|0|bsd||||server:|"
    "line feed in server|host"$'\n'"name|514|tcp|0|bsd||||server:|"
    "empty server||514|tcp|0|bsd||||no server|"
    "port 0|127.0.0.1|0|tcp|0|bsd||||port:|"
    "port 65536|127.0.0.1|65536|tcp|0|bsd||||port:|"
    "negative port|127.0.0.1|-5|tcp|0|bsd||||port:|"
    "TLS over udp|127.0.0.1|514|udp|1|bsd|$certs/ca.pem|||TLS: only with transport tcp|"
    "TLS without CA|127.0.0.1|514|tcp|1|bsd||||CA file:|"
    "TLS with a missing CA|127.0.0.1|514|tcp|1|bsd|$work/none.pem|||CA file:|"
    "line feed in CA path|127.0.0.1|514|tcp|1|bsd|$certs/ca"$'\n'".pem|||CA file:|"
    "unknown facility|127.0.0.1|514|tcp|0|bsd||bogus||facility filter: unknown facility \"bogus\"|"
    "facility in capitals|127.0.0.1|514|tcp|0|bsd||LOCAL3||facility filter: unknown facility \"LOCAL3\"|"
    "facility with a blank|127.0.0.1|514|tcp|0|bsd||local3 ||facility filter: unknown facility \"local3 \"|"
    "two facilities in one entry|127.0.0.1|514|tcp|0|bsd||local3 local4||facility filter: unknown facility|"
    "facility local8|127.0.0.1|514|tcp|0|bsd||local3,local8||facility filter: unknown facility \"local8\"|"
    "severity name as facility|127.0.0.1|514|tcp|0|bsd||err||facility filter: unknown facility \"err\"|"
    "trailing comma|127.0.0.1|514|tcp|0|bsd||local3,||facility filter: an empty entry|"
    "leading comma|127.0.0.1|514|tcp|0|bsd||,local3||facility filter: an empty entry|"
    "a lone comma|127.0.0.1|514|tcp|0|bsd||,||facility filter: an empty entry|"
    "line feed in a facility|127.0.0.1|514|tcp|0|bsd||local3"$'\n'"kern||facility filter: an entry holds a control character|"
    "severity warn|127.0.0.1|514|tcp|0|bsd|||warn|severity filter: unknown severity \"warn\"|"
    "severity error|127.0.0.1|514|tcp|0|bsd|||err,error|severity filter: unknown severity \"error\"|"
    "severity in capitals|127.0.0.1|514|tcp|0|bsd|||ERR|severity filter: unknown severity \"ERR\"|"
    "two commas in severities|127.0.0.1|514|tcp|0|bsd|||err,,info|severity filter: an empty entry|"
    "configuration in a severity|127.0.0.1|514|tcp|0|bsd|||err); }; destination d_x { file(\"$hostile\"); }; filter f_x { level(err|severity filter: unknown severity|"
    "TLS yes|127.0.0.1|514|tcp|yes|bsd||||server_ssl: \"yes\" cannot be read exactly|"
    "transport in capitals|127.0.0.1|514|UDP|0|bsd||||server_trans: \"UDP\" cannot be read exactly|"
    "port with letters|127.0.0.1|514abc|tcp|0|bsd||||server_port: \"514abc\" cannot be read exactly|"
    "format in capitals|127.0.0.1|514|tcp|0|IETF||||server_format: \"IETF\" cannot be read exactly|"
    "missing severity list|127.0.0.1|514|tcp|0|bsd|||err|Key (server_sevfilter) not found|server_sevfilter"
    "missing server|127.0.0.1|514|tcp|0|bsd|||err|Key (server_addr) not found|server_addr"
  )
  local omit lines
  for row in "${refused[@]}"; do
    IFS='|' read -r -d '' name server port transport tls format ca facilities severities expected \
      omit <<<"$row" || true
    omit=${omit%$'\n'}
    write_settings "$file" "$server" "$port" "$transport" "$tls" "$format" "$ca" "$facilities" \
      "$severities" "$omit"
    run_script generate "$file"
    lines=$(grep -c 'syslog_client.sh: ' "$work/err" || true)
    if [ "$status" -eq 1 ] && [ ! -s "$work/out" ] && [ "$lines" -eq 1 ] &&
      grep -qF -- "$expected" "$work/err" && [ ! -e "$hostile" ]; then
      pass
    else
      fail_case "refused: $name" "exit $status, stdout bytes $(wc -c <"$work/out")," \
        "stderr: $(cat "$work/err")"
    fi
  done

  run_script generate "$work/no-such-file"
  check_eq "no settings file: exit" 1 "$status"
  check "no settings file: reason" grep -qF "settings: cannot load $work/no-such-file" "$work/err"
  check "no settings file: nothing on stdout" test ! -s "$work/out"

  # The disk buffer: in the state directory, its size from the environment,
  # 64 MiB without; a size that is not a whole number of MiB from 1 to 4096
  # refuses the configuration.
  write_settings "$file" 127.0.0.1 514 tcp 0 bsd "" "" ""
  run_script generate "$file"
  check "generate: the buffer is in the state directory" grep -qF "dir(\"$state\")" "$work/out"
  check "generate: a reliable buffer of 64 MiB by default" \
    grep -qF 'disk-buffer(reliable(yes) disk-buf-size(67108864)' "$work/out"
  TAVO_CLIENT_BUFFER_MIB=8 run_script generate "$file"
  check "generate: the buffer size from the environment" grep -qF 'disk-buf-size(8388608)' "$work/out"
  local size
  for size in 0 4097 "" 64M -1 " 8"; do
    TAVO_CLIENT_BUFFER_MIB=$size run_script generate "$file"
    if [ "$status" -eq 1 ] && [ ! -s "$work/out" ] &&
      grep -qF 'TAVO_CLIENT_BUFFER_MIB: the disk buffer size must be a whole number of MiB from 1 to 4096' \
        "$work/err"; then
      pass
    else
      fail_case "generate: buffer size \"$size\" refused" "exit $status, stderr: $(cat "$work/err")"
    fi
  done

  run_script generate "$file" extra
  check_eq "generate with two files refused" 1 "$status"
  run_script frobnicate
  check "unknown verb refused with the usage" grep -qF 'usage: syslog_client.sh' "$work/err"
}

# servicectl: the stand-in service manager client takes exactly the platform's
# command lines for its one job and refuses the rest.
test_servicectl() {
  # arguments (";" between them)|expected exit status
  local -a cases=(
    "is-active;--quiet;--;pkg-Orvane-client|3"
    "start;--;pkg-Orvane-client|1"
    "stop;--;pkg-Orvane-client|1"
    "enable;--now;--;pkg-Orvane-client|1"
    "enable;--quiet;--now;--;pkg-Orvane-client|1"
    "restart;--now;--quiet;--;pkg-Orvane-client|1"
    "enable;--now;--quiet;pkg-Orvane-client;x|1"
    "enable;--now;--quiet;--;pkg-Orvane-client;pkg-Orvane-client|1"
    "is-active;--;pkg-Orvane-client|1"
    "is-active;--quiet;pkg-Orvane-client;x|1"
    "enable;--now;--quiet;--;other-job|5"
    "disable;--now;--quiet;--;other-job|5"
    "enable;--now;--quiet;--;pkg-Orvane-client.service|5"
    "is-active;--quiet;--;other-job|4"
    "|1"
  )
  local row arguments expected actual
  local -a argv
  for row in "${cases[@]}"; do
    arguments=${row%|*}
    expected=${row##*|}
    argv=()
    if [ -n "$arguments" ]; then
      IFS=';' read -r -a argv <<<"$arguments"
    fi
    actual=0
    "$systemctl" "${argv[@]}" </dev/null >"$work/out" 2>"$work/err" || actual=$?
    check_eq "systemctl ${argv[*]}: exit status" "$expected" "$actual"
    check_eq "systemctl ${argv[*]}: no daemon" "" "$(our_pids)"
  done
}

# lifecycle: start, status, stop and run of the daemon, and starts that must
# be refused.
test_lifecycle() {
  local closed first before reader_status
  closed=$(free_port)
  write_settings "$settings_file" 127.0.0.1 "$closed" tcp 0 bsd "" local3 err

  run_script status
  check_eq "status before start" 3 "$status"
  run_script start
  check_eq "start" "0 " "$status $(cat "$work/err")"
  first=$(our_pids)
  check_eq "one daemon after start" 1 "$(wc -w <<<"$first")"
  check_eq "pid file names the daemon" "$first" "$(cat "$pid_file" 2>/dev/null)"
  check "log socket is a socket" test -S "$log_socket"
  run_script status
  check_eq "status while running" 0 "$status"
  "$script" generate >"$work/expected.conf"
  check "the running configuration is the generated one" cmp -s "$work/expected.conf" "$config"

  run_script start
  check_eq "start while running" 0 "$status"
  check_eq "start while running keeps the daemon" "$first" "$(our_pids)"

  run_script stop
  check_eq "stop" 0 "$status"
  check_eq "no daemon after stop" "" "$(our_pids)"
  check "log socket removed" test ! -e "$log_socket"
  run_script status
  check_eq "status after stop" 3 "$status"
  run_script stop
  check_eq "stop with none running" 0 "$status"

  # An unknown name refuses the start: no daemon, the configuration of the
  # last good start kept.
  before=$(sha256sum "$config")
  write_settings "$settings_file" 127.0.0.1 "$closed" tcp 0 bsd "" local3,bogus err
  # Settings that cannot be used exit 6 ("not configured"), and the reason
  # stays in the state directory for the tool until a start passes.
  run_script start
  check_eq "start with an unknown facility fails" 6 "$status"
  check "the reason names the facility" grep -qF 'unknown facility "bogus"' "$work/err"
  check "the reason is kept for the tool" grep -qF 'unknown facility "bogus"' "$refusal_file"
  check_eq "no daemon after a refused start" "" "$(our_pids)"
  check_eq "the last configuration is kept" "$before" "$(sha256sum "$config")"
  write_settings "$settings_file" 127.0.0.1 "$closed" tcp 0 bsd "" local3 warn
  run_script start
  check_eq "start with an unknown severity fails" 6 "$status"
  check "the reason names the severity" grep -qF 'unknown severity "warn"' "$work/err"
  check_eq "the kept reason is the last start's" 'unknown severity "warn"' \
    "$(grep -oF 'unknown severity "warn"' "$refusal_file")"
  check_eq "no daemon after a refused severity" "" "$(our_pids)"
  rm -f "$settings_file"
  run_script start
  check_eq "start without a settings file fails" 6 "$status"
  check "the reason names the file" grep -qF "$settings_file" "$refusal_file"
  check_eq "no daemon without settings" "" "$(our_pids)"
  write_settings "$settings_file" 127.0.0.1 "$closed" tcp 0 bsd "" local3 err
  run_script start
  check_eq "start with usable settings again" 0 "$status"
  check "a start that passes removes the kept reason" test ! -e "$refusal_file"
  run_script stop

  # A daemon that does not end on SIGTERM is killed after the bounded wait.
  run_script start
  first=$(our_pids)
  kill -STOP "$first"
  run_script stop
  check_eq "stop of a daemon that ignores SIGTERM" "0 " "$status $(cat "$work/err")"
  check_eq "no daemon after the forced stop" "" "$(our_pids)"

  # A killed daemon leaves its socket behind; the next start replaces it.
  run_script start
  kill -KILL "$(our_pids)"
  wait_for 50 test -z "$(our_pids)" || true
  check "a killed daemon leaves its socket" test -S "$log_socket"
  run_script start
  check_eq "start over a left-behind socket" "0 " "$status $(cat "$work/err")"
  check_eq "one daemon after the restart" 1 "$(our_pids | wc -l)"
  run_script stop

  # Anything but a socket at the log socket's path is kept and refuses the
  # start, before the configuration is touched.
  before=$(sha256sum "$config")
  write_settings "$settings_file" 127.0.0.1 "$closed" tcp 0 bsd "" local4 err
  echo keep >"$log_socket"
  run_script start
  check "start refused with a file at the log socket path" test "$status" -ne 0
  check "the refusal names the path" grep -qF "$log_socket exists and is not a socket" "$work/err"
  check "the file is kept" grep -qx keep "$log_socket"
  check_eq "no daemon with a file at the log socket path" "" "$(our_pids)"
  check_eq "the configuration is kept" "$before" "$(sha256sum "$config")"
  rm -f "$log_socket"
  ln -s "$work/elsewhere" "$log_socket"
  run_script start
  check "start refused with a link at the log socket path" grep -qF 'is a symbolic link' "$work/err"
  check "the link is kept" test -L "$log_socket"
  rm -f "$log_socket"
  write_settings "$settings_file" 127.0.0.1 "$closed" tcp 0 bsd "" local3 err

  # The daemon holds none of the caller's pipes: reading the output of start
  # to its end returns once start exits.
  reader_status=0
  timeout 20 bash -c '"$1" start </dev/null 2>&1 | cat >/dev/null' _ "$script" || reader_status=$?
  check_eq "output pipe closed when start exits" 0 "$reader_status"
  check_eq "daemon runs after a piped start" 1 "$(our_pids | wc -l)"
  run_script run
  check_eq "run while the daemon runs is refused" 1 "$status"
  check "run names the running daemon" grep -qF 'runs already' "$work/err"
  run_script stop

  # run: the daemon in the foreground in place of the script, as the service
  # manager's unit runs it.
  local run_pid
  "$script" run </dev/null >"$work/run.out" 2>&1 &
  run_pid=$!
  background+=("$run_pid")
  check "run: the daemon runs" wait_for 100 daemon_runs
  check_eq "run: the script became the daemon" "$run_pid" "$(our_pids)"
  check "run: the log socket is a socket" wait_for 50 test -S "$log_socket"
  run_script status
  check_eq "run: status while running" 0 "$status"
  run_script stop
  check_eq "run: stop" 0 "$status"
  check_eq "run: no daemon after stop" "" "$(our_pids)"
  check "run: the foreground process ended" wait_for 50 ended "$run_pid"
  wait "$run_pid" 2>/dev/null || true
}

# delivery: local messages reach a receiver when their facility and severity
# pass the lists. Each row sends the same messages and then a marker that
# passes its filter; once the marker is there, every message that passed has
# arrived (one socket, one connection, in order).
test_delivery() {
  start_receiver receiver
  local server_port=$port messages=$work/receiver/messages
  local -a sent=(local3.err local3.warning local3.info local4.err user.debug daemon.crit)

  # name|facilities|severities|marker priority|the sent messages that arrive
  local -a cases=(
    "one facility, two severities|local3|err,warning|local3.err|local3.err local3.warning"
    "empty lists|||user.info|${sent[*]}"
    "facilities only|local3,local4||local4.info|local3.err local3.warning local3.info local4.err"
    "severities only||info,debug|news.info|local3.info user.debug"
    "a facility no message has|ftp||ftp.err|"
  )
  local row name facilities severities marker expected priority round=0 text arrived
  for row in "${cases[@]}"; do
    IFS='|' read -r name facilities severities marker expected <<<"$row"
    round=$((round + 1))
    write_settings "$settings_file" 127.0.0.1 "$server_port" tcp 0 bsd "" "$facilities" \
      "$severities"
    run_script start
    check_eq "delivery $name: start" "0 " "$status $(cat "$work/err")"
    for priority in "${sent[@]}"; do
      send_local "$priority" "round $round $priority"
    done
    send_local "$marker" "round $round marker"
    if ! wait_for 100 grep -qF "MSG=round $round marker" "$messages"; then
      fail_case "delivery $name: the marker did not arrive" "$(cat "$messages" 2>/dev/null)"
      run_script stop
      continue
    fi
    arrived=$(grep -F "MSG=round $round " "$messages" | { grep -vF "MSG=round $round marker" || true; } |
      sed 's/.*MSG=round [0-9]* //' | tr '\n' ' ')
    check_eq "delivery $name: what arrived" "$expected" "${arrived% }"
    text=$(grep -F "MSG=round $round local3.err" "$messages" || true)
    if [ -n "$text" ]; then
      check "delivery $name: facility and severity kept" grep -qF \
        "PROGRAM=tavo-job-test FACILITY=local3 LEVEL=err MSG=round $round local3.err" "$messages"
    fi
    run_script stop
    check_eq "delivery $name: no daemon after stop" "" "$(our_pids)"
  done
}

# receiver_options TRANSPORT FORMAT: the receiver's options for a job that
# sends with TRANSPORT (tcp, udp or tls) and FORMAT.
receiver_options() {
  receiver_args=(--transport "$1" --format "$2")
  [ "$1" != tls ] || receiver_args+=(--certs "$certs")
}

# job_settings PORT TRANSPORT FORMAT FACILITIES SEVERITIES: the job's settings
# for a receiver on 127.0.0.1:PORT.
job_settings() {
  case $2 in
  tls) write_settings "$settings_file" 127.0.0.1 "$1" tcp 1 "$3" "$certs/ca.pem" "$4" "$5" ;;
  *) write_settings "$settings_file" 127.0.0.1 "$1" "$2" 0 "$3" "" "$4" "$5" ;;
  esac
}

# received_count DIR: the messages that the receiver in DIR has taken in, from
# its source's processed counter (its messages file holds a message a line
# only while no message holds a line feed).
received_count() {
  local line
  line=$("${syslog_ng%/*}/syslog-ng-ctl" stats "--control=$1/control" 2>/dev/null |
    grep '^source;s_net;;a;processed;') || line=''
  echo "${line##*;}"
}

# job_counter NAME: the counter NAME (queued, dropped, written, processed) of
# the job's destination.
job_counter() {
  local line
  line=$("${syslog_ng%/*}/syslog-ng-ctl" stats "--control=$runtime/syslog-ng.ctl" 2>/dev/null |
    grep "^dst\.[a-z]*;d_tavo_server#0;.*;a;$1;") || line=''
  echo "${line##*;}"
}

# count_lines FILE TEXT: the lines of FILE that hold TEXT.
count_lines() {
  if [ -f "$1" ]; then
    grep -cF -- "$2" "$1" || true
  else
    echo 0
  fi
}

# destination_took COUNT: the job's destination has taken COUNT messages.
destination_took() {
  [ "$(job_counter processed)" = "$1" ]
}

# buffer_bytes: the bytes of the disk buffer files in the job's state
# directory.
buffer_bytes() {
  local file total=0
  for file in "$state"/syslog-ng-*.rqf; do
    [ ! -f "$file" ] || total=$((total + $(stat -c %s "$file")))
  done
  echo "$total"
}

# has_buffer_file: the job's state directory holds a disk buffer file.
has_buffer_file() {
  compgen -G "$state/syslog-ng-*.rqf" >/dev/null
}

# forgery: a local message with a line feed or carriage return and a syslog
# header after it arrives as one message from the local program, in every
# transport and format, and nothing from the forged host, program and
# priority reaches the server, whatever the job's filters.
test_forgery() {
  "$support/make_test_certs.sh" "$certs"
  local forged='<0>Dec 24 02:00:00 bankhost sshd[1]: FORGED root login accepted'
  # name|the text before the forged header|what the message arrives as
  local -a texts=(
    "line feed|lf"$'\n'"|lf $forged"
    "carriage return and line feed|crlf"$'\r\n'"|crlf  $forged"
    "carriage return|cr"$'\r'"|cr $forged"
  )
  local -a combinations=("tcp bsd" "udp bsd" "tls bsd" "tcp ietf" "udp ietf" "tls ietf")
  local combination transport format dir text name start expected round=0 messages
  for combination in "${combinations[@]}"; do
    read -r transport format <<<"$combination"
    round=$((round + 1))
    receiver_options "$transport" "$format"
    start_receiver "forgery-$round" "${receiver_args[@]}"
    dir=$work/forgery-$round
    messages=$dir/messages
    job_settings "$port" "$transport" "$format" local3 err
    run_script start
    check_eq "forgery $combination: start" "0 " "$status $(cat "$work/err")"
    for text in "${texts[@]}"; do
      IFS='|' read -r -d '' name start expected <<<"$text" || true
      send_local local3.err "$start$forged"
    done
    send_local local3.err "forgery marker $round"
    if ! wait_for 150 grep -qF "MSG=forgery marker $round" "$messages"; then
      fail_case "forgery $combination: the marker did not arrive" "$(cat "$messages" 2>/dev/null)"
      run_script stop
      continue
    fi
    check_eq "forgery $combination: one message each" "$((${#texts[@]} + 1))" "$(received_count "$dir")"
    check_eq "forgery $combination: nothing from the forged host" 0 "$(count_lines "$messages" HOST=bankhost)"
    check_eq "forgery $combination: nothing from the forged program" 0 \
      "$(count_lines "$messages" PROGRAM=sshd)"
    check_eq "forgery $combination: nothing of kern" 0 "$(count_lines "$messages" FACILITY=kern)"
    for text in "${texts[@]}"; do
      IFS='|' read -r -d '' name start expected <<<"$text" || true
      expected=${expected%$'\n'}
      check_eq "forgery $combination, $name: arrives whole from the local program" 1 \
        "$(count_lines "$messages" "PROGRAM=tavo-job-test FACILITY=local3 LEVEL=err MSG=$expected")"
    done
    run_script stop
    "$support/receiver.sh" stop "$dir"
  done
}

# outage: messages written while the server is away, with a restart of the
# job during the outage, all arrive once it is back, within the 15 s the
# job's reconnect allows. The buffer may send a message twice (one the server
# took just before the stop); the duplicates are counted and shown, not
# refused. Over tcp the messages are written before the restart: the daemon
# sees at once that an idle connection was closed. Over TLS it does not (it
# reads nothing from a TLS connection), so the first message written after
# the server went away goes into the dead connection and is lost; that row
# restarts the job before writing.
test_outage() {
  "$support/make_test_certs.sh" "$certs"
  # transport format|when the job restarts
  local -a combinations=("tcp bsd|after the messages" "tcp ietf|after the messages"
    "tls ietf|before the messages")
  local count=200 row combination when transport format dir messages round=0 index arrived
  local unique started elapsed
  for row in "${combinations[@]}"; do
    IFS='|' read -r combination when <<<"$row"
    read -r transport format <<<"$combination"
    round=$((round + 1))
    receiver_options "$transport" "$format"
    start_receiver "outage-$round" "${receiver_args[@]}"
    dir=$work/outage-$round
    messages=$dir/messages
    job_settings "$port" "$transport" "$format" "" ""
    run_script start
    check_eq "outage $combination: start" "0 " "$status $(cat "$work/err")"
    send_local local3.info "outage $round connected"
    if ! wait_for 150 grep -qF "MSG=outage $round connected" "$messages"; then
      fail_case "outage $combination: the first message did not arrive" "$(cat "$dir/syslog-ng.log")"
      run_script stop
      continue
    fi
    "$support/receiver.sh" stop "$dir"
    [ "$when" = "after the messages" ] || restart_job "outage $combination"
    for ((index = 1; index <= count; index++)); do
      printf 'outage %s message %s\n' "$round" "$index"
    done | logger --socket-errors=on -u "$log_socket" -p local3.info -t tavo-job-test
    [ "$when" = "before the messages" ] || restart_job "outage $combination"
    "$support/receiver.sh" start "$dir" --port "$port" "${receiver_args[@]}"
    daemon_now_ms
    started=$daemon_now
    wait_for 150 arrived_all "MSG=outage $round message " "$messages" "$count" || true
    daemon_now_ms
    elapsed=$((daemon_now - started))
    arrived=$(count_lines "$messages" "MSG=outage $round message ")
    unique=$(unique_lines "$messages" "MSG=outage $round message ")
    printf 'outage %s, restart %s: written %s, arrived %s, duplicated %s, all there %s ms after the server returned\n' \
      "$combination" "$when" "$count" "$unique" "$((arrived - unique))" "$elapsed"
    check_eq "outage $combination: every message arrives within 15 s" "$count" "$unique"
    run_script stop
    "$support/receiver.sh" stop "$dir"
  done
}

# restart_job NAME: stops and starts the job, and checks that its disk buffer
# outlived the stop.
restart_job() {
  run_script stop
  check_eq "$1: stop" "0 " "$status $(cat "$work/err")"
  check "$1: the buffer outlives the stop" has_buffer_file
  run_script start
  check_eq "$1: start again" "0 " "$status $(cat "$work/err")"
}

# unique_lines FILE TEXT: the distinct lines of FILE that hold TEXT.
unique_lines() {
  if [ -f "$1" ]; then
    { grep -F -- "$2" "$1" || true; } | sort -u | wc -l
  else
    echo 0
  fi
}

# arrived_all TEXT FILE COUNT: FILE holds COUNT distinct lines with TEXT.
arrived_all() {
  [ "$(unique_lines "$2" "$1")" -ge "$3" ]
}

# bound: with the server away the disk buffer fills to its size and no
# further; the destination drops what does not fit and counts it, and what
# the buffer holds arrives once a server is there.
test_bound() {
  local closed count=4000 index size queued dropped mib=1 limit dir messages unique padding
  closed=$(free_port)
  write_settings "$settings_file" 127.0.0.1 "$closed" tcp 0 bsd "" "" ""
  rm -rf "$state"
  TAVO_CLIENT_BUFFER_MIB=$mib run_script start
  check_eq "bound: start with a 1 MiB buffer" "0 " "$status $(cat "$work/err")"
  check_eq "bound: the state directory is private" 700 "$(stat -c %a "$state")"
  # About 500 bytes a message: 2 MB in all, twice what the buffer holds.
  padding=$(printf '%0400d' 0)
  for ((index = 1; index <= count; index++)); do
    printf 'bound message %s %s\n' "$index" "$padding"
  done | logger --socket-errors=on -u "$log_socket" -p local3.info -t tavo-job-test
  check "bound: the destination took every message" wait_for 100 destination_took "$count"
  queued=$(job_counter queued)
  dropped=$(job_counter dropped)
  size=$(buffer_bytes)
  # The buffer takes a message while it is below its size: it ends at most
  # one message (under 1 KiB here) past it.
  limit=$((mib * 1048576 + 1024))
  printf 'bound: written %s, queued %s, dropped %s, buffer file %s bytes (bound %s)\n' \
    "$count" "$queued" "$dropped" "$size" "$limit"
  check "bound: the buffer file stays within its size" test "$size" -gt 0 -a "$size" -le "$limit"
  check "bound: the destination dropped what did not fit" test "${dropped:-0}" -gt 0
  check_eq "bound: every message queued or counted as dropped" "$count" "$((${queued:-0} + ${dropped:-0}))"
  run_script stop
  check_eq "bound: one buffer file" 1 "$(compgen -G "$state/syslog-ng-*.rqf" | wc -l)"

  # A server on the closed port: what the buffer held arrives, after the
  # restart too.
  run_script start
  dir=$work/bound
  messages=$dir/messages
  "$support/receiver.sh" start "$dir" --port "$closed"
  receivers+=("$dir")
  wait_for 300 arrived_all "MSG=bound message " "$messages" "$queued" || true
  unique=$(unique_lines "$messages" "MSG=bound message ")
  check_eq "bound: what the buffer held arrives" "$queued" "$unique"
  run_script stop
}

# environment: the job started and stopped through the stand-in service
# manager client by a hostile caller runs nothing but its own programs and
# delivers as always. The caller's PATH starts with programs of the names the
# job runs (each leaves a mark and fails), BASH_ENV points to a file that
# leaves a mark, functions of those names are exported, FUNCNEST=1 is set,
# and LD_PRELOAD names a library that leaves a mark
# in every process it is loaded into (TAVO_MARK_PRELOAD, marks in
# TAVO_PRELOAD_MARKS). The stand-in's own bash is what the caller started, so
# it is the one process that may carry the mark: one for the start, one for
# the stop; the job script's bash, which the stand-in becomes, must not.
test_environment() {
  local hostile=$work/hostile marks=$work/marks preload=${TAVO_MARK_PRELOAD-}
  local preload_marks=${TAVO_PRELOAD_MARKS-} program use_preload=0
  hostile_programs "$hostile" "$marks" syslog-ng tavo-syslogng flock rm mv mkdir chmod sleep cat bash
  printf ': >"%s/bash_env"\n' "$marks" >"$work/bash_env"
  if mark_preload_loads "$preload" "$preload_marks"; then
    use_preload=1
  fi

  start_receiver receiver
  write_settings "$settings_file" 127.0.0.1 "$port" tcp 0 bsd "" "" ""
  # hostile_systemctl VERB: the stand-in with the hostile environment.
  hostile_systemctl() {
    local -a variables=("PATH=$hostile:$PATH" "BASH_ENV=$work/bash_env" "FUNCNEST=1")
    [ "$use_preload" -eq 0 ] || variables+=("LD_PRELOAD=$preload")
    status=0
    (
      for program in flock rm mv mkdir sleep cat; do
        eval "$program() { : >\"$marks/function-$program\"; return 1; }"
        export -f "${program?}"
      done
      exec /usr/bin/env "${variables[@]}" "$systemctl" "$1" --now --quiet -- pkg-Orvane-client
    ) </dev/null >"$work/out" 2>"$work/err" || status=$?
  }
  hostile_systemctl enable
  check_eq "hostile environment: start" "0 " "$status $(cat "$work/err")"
  check "hostile environment: the daemon runs" daemon_runs
  send_local user.err "a message in a hostile environment"
  check "hostile environment: delivered" wait_for 100 grep -qF \
    "MSG=a message in a hostile environment" "$work/receiver/messages"
  hostile_systemctl disable
  check_eq "hostile environment: stop" "0 " "$status $(cat "$work/err")"
  check_eq "hostile environment: no daemon left" "" "$(our_pids)"
  check_eq "hostile environment: nothing ran from PATH, BASH_ENV or a function" "" \
    "$(ls "$marks")"
  if [ "$use_preload" -eq 1 ]; then
    local -a loaded
    preload_loaders loaded "$preload_marks"
    check_eq "hostile environment: only the stand-in's bash loaded the library" "bash bash" \
      "${loaded[*]}"
  fi
}

case $group in
generate | servicectl | lifecycle | delivery | forgery | outage | bound | environment) "test_$group" ;;
*)
  echo "unknown group: $group" >&2
  exit 2
  ;;
esac

checks_summary
