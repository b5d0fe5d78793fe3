#!/usr/bin/env bash
# Stands in the connection test's script for the load tests: runs the real
# script and records each test's interval in a log, one line a step:
#   begin <caller pid> <ns>                   before the real start runs
#   end <caller pid> <ns> <processed>         after the real stop has ended
# <ns> is the wall clock in nanoseconds, the same clock in every process;
# <processed> is the number of messages the daemon routed to its remote
# destination, read with syslog-ng-ctl just before the stop.
#
# Usage: recording_test_script.sh start|stop, with in the environment
#   TAVO_RECORD_LOG      the log, appended to
#   TAVO_RECORD_SCRIPT   the real test script
#   TAVO_RECORD_CONTROL  the daemon's control socket
#   TAVO_RECORD_CTL      syslog-ng-ctl
set -euo pipefail

log=${TAVO_RECORD_LOG:?}
script=${TAVO_RECORD_SCRIPT:?}
control=${TAVO_RECORD_CONTROL:?}
ctl=${TAVO_RECORD_CTL:?}
caller=$PPID

case ${1-} in
start)
  printf 'begin %s %s\n' "$caller" "$(date +%s%N)" >>"$log"
  exec "$script" start
  ;;
stop)
  processed=$("$ctl" stats "--control=$control" 2>/dev/null |
    sed -n 's/^destination;d_tavo_internet;;a;processed;\([0-9]*\)$/\1/p' | head -n 1) || true
  status=0
  "$script" stop || status=$?
  printf 'end %s %s %s\n' "$caller" "$(date +%s%N)" "${processed:-0}" >>"$log"
  exit "$status"
  ;;
*)
  echo "usage: recording_test_script.sh start|stop" >&2
  exit 2
  ;;
esac
