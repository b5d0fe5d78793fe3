#!/bin/bash
# The client job's live checks under a real systemd, in the Debian 12
# container that scripts/check-systemd.sh boots (loopback only). One phase a
# boot; each phase writes its output into STATE_DIR/log-PHASE, its status
# into STATE_DIR/status-PHASE and the next phase into STATE_DIR/phase, then
# reboots the container (a next phase) or powers it off (the end, or a
# failure):
#   install        the packages with apt; the unit's verification and
#                  security score; refused settings; apply, the filters,
#                  status, a stop, a SIGKILL, another user's process; then
#                  messages waiting for an absent server, and a reboot
#   after-reboot   the job came back and sends what waited; it is stopped,
#                  and the container reboots
#   after-stop     the stopped job stayed stopped; remove and purge
# and, with no systemd in the container (run by check-systemd.sh directly):
#   no-service-manager  the job script and status without a service manager
#
# Usage: checks.sh boot | no-service-manager
set -uo pipefail

readonly CHECKS_DIR=/opt/tavo-checks STATE_DIR=/var/tmp/tavo-checks
readonly UNIT=pkg-Orvane-client.service USER=_tavo-syslog
readonly SETTINGS=/var/packages/Orvane/target/etc/syslog_client.conf
readonly JOB_SCRIPT=/var/packages/Orvane/target/service/scripts/syslog_client.sh
readonly TOOL=/usr/bin/tavo-syslog
readonly PORT=5514 RECEIVER=$STATE_DIR/receiver
readonly MESSAGES=$RECEIVER/messages
# Seconds the unit waits before it restarts a crashed job, and a margin.
readonly RESTART_WAIT_S=7

# For the tests' shell library.
work=$STATE_DIR/work
support=$CHECKS_DIR/tests/support
syslog_ng=/usr/sbin/syslog-ng
pid_file=/run/pkg-Orvane-client/syslog-ng.pid
# shellcheck disable=SC2034 # (the library's start_receiver adds to it)
receivers=()
# shellcheck source-path=SCRIPTDIR source=../support/shell_checks.sh
. "$support/shell_checks.sh"

figure() {
  printf 'systemd: %s\n' "$*"
}

receiver_start() {
  "$support/receiver.sh" start "$RECEIVER" --port "$PORT" --show-pid yes
}

receiver_stop() {
  "$support/receiver.sh" stop "$RECEIVER"
}

# log_local PRIORITY TEXT: a local program's message through /dev/log, as
# syslog(3) sends it, from the program "checks" with its pid; the pid in
# $logged_pid.
log_local() {
  logger -p "$1" -t checks -i -- "$2" &
  logged_pid=$!
  wait "$logged_pid"
}

# log_many PREFIX COUNT: COUNT messages PREFIX-1 ... PREFIX-COUNT at local3.err.
log_many() {
  local i
  for ((i = 1; i <= $2; i++)); do
    log_local local3.err "$1-$i"
  done
}

# arrived TEXT: how many messages with the text TEXT the receiver holds.
arrived() {
  grep -c -- " MSG=$1\$" "$MESSAGES" 2>/dev/null
}

# not COMMAND...: COMMAND fails.
not() {
  ! "$@"
}

# arrives TEXT: 0 once the message TEXT arrived exactly once.
arrives() {
  [ "$(arrived "$1")" -eq 1 ]
}

# distinct PREFIX: how many of the messages PREFIX-N arrived at least once;
# copies PREFIX: how many arrived more than once.
distinct() {
  grep -o -- " MSG=$1-[0-9]*\$" "$MESSAGES" 2>/dev/null | sort -u | wc -l
}
copies() {
  grep -o -- " MSG=$1-[0-9]*\$" "$MESSAGES" 2>/dev/null | sort | uniq -d | wc -l
}

# all_arrived PREFIX COUNT: every one of PREFIX-1 ... PREFIX-COUNT arrived.
all_arrived() {
  [ "$(distinct "$1")" -eq "$2" ]
}

# across NAME PREFIX COUNT: waits up to 20 s for the COUNT messages of PREFIX
# and checks that each arrived, with at most one sent twice.
across() {
  local name=$1 prefix=$2 count=$3
  wait_for 200 all_arrived "$prefix" "$count"
  figure "$name: logged $count, arrived $(distinct "$prefix"), lost $((count - $(distinct "$prefix"))), duplicated $(copies "$prefix")"
  check_eq "$name: every message arrived" "$count" "$(distinct "$prefix")"
  check "$name: at most the last one sent twice" test "$(copies "$prefix")" -le 1
}

unit_property() {
  systemctl show -p "$1" --value "$UNIT"
}

# run_tool NAME EXPECTED ARGUMENT...: runs the tool, output in $work/tool.out,
# and checks its exit status.
run_tool() {
  local name=$1 expected=$2 actual=0
  shift 2
  "$TOOL" "$@" >"$work/tool.out" 2>&1 || actual=$?
  sed 's/^/    /' "$work/tool.out"
  check_eq "$name: exit status" "$expected" "$actual"
}

# apt ARGUMENT...: apt-get, its output in $work/apt.log.
apt() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -q "$@" >>"$work/apt.log" 2>&1
}

output_has() {
  grep -qF -- "$1" "$work/tool.out"
}

# the_job_daemon: the unit's main process is syslog-ng of the job's user.
the_job_daemon() {
  local pid
  pid=$(unit_property MainPID)
  [ "$pid" -gt 0 ] && [ "/proc/$pid/exe" -ef "$syslog_ng" ] && [ "$(stat -c %U "/proc/$pid")" = "$USER" ]
}

has_user() {
  getent passwd "$USER" >/dev/null
}

# user_processes: the pids of the job user's processes.
user_processes() {
  find /proc -maxdepth 1 -regex '/proc/[0-9]+' -user "$USER" -printf '%f\n' 2>/dev/null
}

# refusals_stay_stopped NAME: the refused start stopped the unit, which is not
# restarted.
refusals_stay_stopped() {
  local name=$1
  sleep "$RESTART_WAIT_S"
  figure "$name: restarts after ${RESTART_WAIT_S} s: $(unit_property NRestarts), state $(unit_property ActiveState)"
  check_eq "$name: not restarted" 0 "$(unit_property NRestarts)"
  check_eq "$name: the unit stopped" failed "$(unit_property ActiveState)"
  run_tool "$name: status" 3 status
  check "$name: status names the refused settings" output_has "its last start refused the settings"
}

phase_install() {
  check "apt installs the packages" apt install /var/tmp/tavo-debs/*.deb
  check "the package made the job's system user" has_user
  check_eq "the user has no login" /usr/sbin/nologin "$(getent passwd "$USER" | cut -d: -f7)"
  check_eq "the install does not enable the unit" disabled "$(systemctl is-enabled "$UNIT")"
  check_eq "nor start it" inactive "$(systemctl is-active "$UNIT")"
  check "systemd-analyze verify passes" systemd-analyze verify "$UNIT"
  local score
  score=$(systemd-analyze security "$UNIT" | sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
  figure "systemd-analyze security: $score"
  check "the exposure is at most 2.0" awk -v s="$score" 'BEGIN { exit !(s != "" && s <= 2.0) }'

  # Without a settings file the start is refused once, with the reason.
  run_tool "no settings" 1 service start
  check "no settings: service start names the reason" output_has "settings"
  refusals_stay_stopped "no settings"

  check "the receiver starts" receiver_start
  "$TOOL" set "$SETTINGS" --server 127.0.0.1 --port "$PORT" --tcp --no-tls --format bsd \
    --facilities local3,user --severities err,warning >/dev/null
  run_tool "apply" 0 apply "$SETTINGS"
  check_eq "apply enables the unit" enabled "$(systemctl is-enabled "$UNIT")"
  check_eq "apply starts it" active "$(systemctl is-active "$UNIT")"
  check "the daemon is the unit's main process, of the job's user" the_job_daemon
  local pid
  pid=$(unit_property MainPID)
  figure "the daemon: user $(stat -c %U "/proc/$pid"), $(grep -E '^Cap(Eff|Prm|Bnd):' "/proc/$pid/status" | tr '\t\n' '  ')"
  check_eq "the daemon has no capability" 0000000000000000 "$(sed -n 's/^CapEff:\t//p' "/proc/$pid/status")"
  check_eq "no notification from any other process" 0 \
    "$(journalctl -b -q | grep -c 'but reception only permitted')"

  # The filters (local3 and user; err and warning), the program and pid as
  # logged, a line feed within a message.
  log_local local3.err filter-pass-1
  local first_pid=$logged_pid
  log_local user.warning filter-pass-2
  log_local local3.info filter-drop-1
  log_local local4.err filter-drop-2
  printf '<155>checks[4243]: one\ntwo' | socat -u - UNIX-SENDTO:/dev/log
  log_local local3.err filter-last
  check "the filtered messages arrive" wait_for 100 arrives filter-last
  check "facility, severity, program and pid as logged" grep -qxF \
    "PID=$first_pid HOST=$(hostname) PROGRAM=checks FACILITY=local3 LEVEL=err MSG=filter-pass-1" \
    "$MESSAGES"
  check_eq "user.warning passes" 1 "$(arrived filter-pass-2)"
  check_eq "local3.info is filtered out" 0 "$(arrived filter-drop-1)"
  check_eq "local4.err is filtered out" 0 "$(arrived filter-drop-2)"
  check_eq "a line feed: one message" 1 "$(arrived 'one two')"
  check_eq "a line feed: no second message" 0 "$(arrived two)"
  run_tool "status" 0 status
  check "status: delivering" output_has "result: delivering"

  # A stop, with messages logged while the job is down.
  run_tool "service stop" 0 service stop
  check_eq "service stop disables the unit" disabled "$(systemctl is-enabled "$UNIT")"
  log_many stopped 20
  run_tool "service start" 0 service start
  across "across a stop" stopped 20

  # A SIGKILL, with messages logged before and while the job is down.
  log_many killed 10
  systemctl kill -s KILL "$UNIT"
  log_many killed-down 10
  check "the killed job is restarted" wait_for $((RESTART_WAIT_S * 10 + 50)) the_job_daemon
  check_eq "one restart" 1 "$(unit_property NRestarts)"
  across "across a SIGKILL (before)" killed 10
  across "across a SIGKILL (while down)" killed-down 10

  # Another user's process with the job's pid file on its command line.
  printf '@version: 3.38\nsource s { internal(); };\ndestination d { file("/tmp/stranger.log"); };\nlog { source(s); destination(d); };\n' \
    >/tmp/stranger.conf
  setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$syslog_ng" -F --no-caps \
    --cfgfile=/tmp/stranger.conf "--pidfile=$pid_file" --control=/tmp/stranger.ctl \
    --persist-file=/tmp/stranger.persist </dev/null >/dev/null 2>&1 &
  local stranger=$!
  sleep 1
  check "the stranger's process runs" kill -0 "$stranger"
  run_tool "restart beside the stranger" 0 service restart
  check "the job's daemon is not the stranger's" test "$(unit_property MainPID)" != "$stranger"
  check "the stranger's process was left alone" kill -0 "$stranger"
  log_local local3.err stranger-1
  check "delivered beside the stranger" wait_for 100 arrives stranger-1
  run_tool "status beside the stranger" 0 status
  kill -KILL "$stranger"
  wait "$stranger" 2>/dev/null

  # A buffer size that cannot be used: apply says why, the unit stops once.
  mkdir -p "/etc/systemd/system/$UNIT.d"
  printf '[Service]\nEnvironment=TAVO_CLIENT_BUFFER_MIB=0\n' >"/etc/systemd/system/$UNIT.d/size.conf"
  systemctl daemon-reload
  run_tool "apply with a refused buffer size" 1 apply "$SETTINGS"
  check "apply names the refused size" output_has "TAVO_CLIENT_BUFFER_MIB"
  refusals_stay_stopped "a refused buffer size"
  rm -r "/etc/systemd/system/$UNIT.d"
  systemctl daemon-reload
  run_tool "service start again" 0 service start

  # Messages that wait for an absent server, across a reboot.
  receiver_stop
  log_many reboot 30
  sleep 1
  echo after-reboot >"$STATE_DIR/phase"
}

phase_after_reboot() {
  check_eq "the job came back after the reboot" active "$(systemctl is-active "$UNIT")"
  check "the receiver starts" receiver_start
  across "across a reboot" reboot 30
  run_tool "service stop before a reboot" 0 service stop
  echo after-stop >"$STATE_DIR/phase"
}

phase_after_stop() {
  check_eq "the stopped job stayed stopped" inactive "$(systemctl is-active "$UNIT")"
  check_eq "and disabled" disabled "$(systemctl is-enabled "$UNIT")"
  run_tool "status of the stopped job" 3 status

  check "the receiver starts" receiver_start
  run_tool "service start before the removal" 0 service start
  check "the job's daemon runs" the_job_daemon
  check "apt removes the packages" apt remove tavo-syslog tavosyslogclient
  check_eq "the removal stopped the job" inactive "$(systemctl is-active "$UNIT")"
  check_eq "no process of the job's user is left" "" "$(user_processes)"
  check "apt purges the job's package" apt purge tavosyslogclient
  check "the purge removed the user" not has_user
  check "the purge removed the state directory" test ! -e /var/lib/pkg-Orvane-client
  check "the purge removed the enable link" \
    test ! -L "/etc/systemd/system/multi-user.target.wants/$UNIT"
  check "the settings file stays" test -f "$SETTINGS"
  check "apt installs the packages again" apt install /var/tmp/tavo-debs/*.deb
  check_eq "a reinstall comes back disabled" disabled "$(systemctl is-enabled "$UNIT")"
  echo end >"$STATE_DIR/phase"
}

# Without systemd the job listens on its own /dev/log, and status judges from
# the daemon itself.
phase_no_service_manager() {
  check "the receiver starts" receiver_start
  check "the job script starts the job" "$JOB_SCRIPT" start
  log_local local3.err no-manager-1
  check "delivered through the job's own socket" wait_for 100 arrives no-manager-1
  run_tool "status without a service manager" 0 status
  check "status says the service manager could not be asked" output_has "could not be asked"
  check "status: delivering" output_has "result: delivering"
  check "the job script stops the job" "$JOB_SCRIPT" stop
  run_tool "status of the stopped job without a service manager" 3 status
  receiver_stop
}

run_phase() {
  mkdir -p "$work"
  case $1 in
  install) phase_install ;;
  after-reboot) phase_after_reboot ;;
  after-stop) phase_after_stop ;;
  no-service-manager) phase_no_service_manager ;;
  *)
    echo "checks.sh: unknown phase $1" >&2
    return 2
    ;;
  esac
  checks_summary
}

main() {
  case ${1-} in
  boot)
    local phase status=0
    phase=$(cat "$STATE_DIR/phase")
    run_phase "$phase" >"$STATE_DIR/log-$phase" 2>&1 || status=$?
    echo "$status" >"$STATE_DIR/status-$phase"
    if [ "$status" -eq 0 ] && [ "$(cat "$STATE_DIR/phase")" != end ]; then
      systemctl --no-block reboot
    else
      systemctl --no-block poweroff
    fi
    ;;
  no-service-manager) run_phase no-service-manager ;;
  *)
    echo "usage: checks.sh boot | no-service-manager" >&2
    return 2
    ;;
  esac
}

main "$@"
