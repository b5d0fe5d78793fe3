# shellcheck shell=bash disable=SC2154
# (SC2154: the variables named below are the caller's.)
# Checks and helpers that the shell test groups share. Sourced after the
# caller has set:
#   work       its temporary directory
#   support    tests/support (receiver.sh)
#   syslog_ng  the syslog-ng under test
#   pid_file   the pid file that marks the daemons of the script under test
#   receivers  an array, to which start_receiver adds the receivers it starts
# Every check counts into passed or failed; checks_summary prints the counts
# and returns non-zero when a check failed.

# shellcheck source-path=SCRIPTDIR source=../../package/common/daemon.sh
. "$support/../../package/common/daemon.sh"

passed=0
failed=0

pass() {
  passed=$((passed + 1))
}

# fail_case NAME DETAIL...: records a failed check.
fail_case() {
  failed=$((failed + 1))
  printf 'FAIL: %s\n' "$1"
  shift
  if [ "$#" -gt 0 ]; then
    printf '      %s\n' "$@"
  fi
}

# check NAME COMMAND...: passes when COMMAND succeeds.
check() {
  local name=$1
  shift
  if "$@"; then
    pass
  else
    fail_case "$name" "command failed: $*"
  fi
}

check_eq() {
  local name=$1 expected=$2 actual=$3
  if [ "$expected" = "$actual" ]; then
    pass
  else
    fail_case "$name" "expected: $expected" "actual:   $actual"
  fi
}

checks_summary() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}

# our_pids: syslog-ng processes running with $pid_file, found through /proc
# (the executable and the --pidfile argument), never through the pid file;
# one a line.
our_pids() {
  local -a found
  daemon_scan found "$syslog_ng" "$pid_file"
  [ "${#found[@]}" -eq 0 ] || printf '%s\n' "${found[@]}"
}

# wait_for TENTHS COMMAND...: 0 as soon as COMMAND succeeds, 1 when it did not
# within TENTHS tenths of a second.
wait_for() {
  local tenths=$1
  shift
  until "$@"; do
    [ "$tenths" -gt 0 ] || return 1
    sleep 0.1
    tenths=$((tenths - 1))
  done
}

# start_receiver DIR_NAME OPTIONS...: starts a receiver in $work/DIR_NAME on a
# free port and sets $port to it.
start_receiver() {
  local dir=$work/$1 try
  shift
  for try in 1 2 3 4 5 6 7 8 9 10; do
    port=$((20000 + RANDOM % 40000))
    if "$support/receiver.sh" start "$dir" --port "$port" "$@" 2>"$work/receiver.err"; then
      receivers+=("$dir")
      return 0
    fi
  done
  cat "$work/receiver.err" >&2
  echo "cannot start a receiver ($try tries)" >&2
  return 1
}

# free_port: a loopback port, TCP and UDP, that nothing listens on now.
free_port() {
  local candidate
  while :; do
    candidate=$((20000 + RANDOM % 40000))
    if ! ss -Htuln "sport = :$candidate" | grep -q .; then
      echo "$candidate"
      return 0
    fi
  done
}

# syntax_ok FILE: syslog-ng accepts FILE as its configuration.
syntax_ok() {
  "$syslog_ng" --syntax-only "--cfgfile=$1" >"$work/syntax.log" 2>&1
}

# hostile_programs DIR MARKS PROGRAM...: in DIR, a program of each name that
# leaves the mark MARKS/path-NAME and fails: the first directory of a hostile
# caller's PATH.
hostile_programs() {
  local dir=$1 marks=$2 program
  shift 2
  mkdir -p "$dir" "$marks"
  for program in "$@"; do
    printf '#!/bin/sh\n: >"%s/path-%s"\nexit 1\n' "$marks" "$program" >"$dir/$program"
    chmod +x "$dir/$program"
  done
}

# mark_preload_loads PRELOAD MARKS: 0 when the marking library PRELOAD loads
# into a program here (a 32-bit build's does not into 64-bit programs, and
# then its absence would prove nothing), with MARKS emptied again; 1 with a
# line on stdout saying that LD_PRELOAD is left out otherwise.
mark_preload_loads() {
  local preload=$1 marks=$2
  if [ -z "$preload" ] || [ -z "$marks" ]; then
    echo "environment: no mark library given; LD_PRELOAD left out"
    return 1
  fi
  rm -rf "$marks"
  mkdir -p "$marks"
  LD_PRELOAD=$preload /bin/true 2>/dev/null || true
  if compgen -G "$marks/true.*" >/dev/null; then
    rm -f "$marks"/*
    return 0
  fi
  echo "environment: the mark library does not load here; LD_PRELOAD left out"
  return 1
}

# preload_loaders NAME MARKS: sets the array NAME to the programs that the
# marking library left a mark for in MARKS, one a process that loaded it.
preload_loaders() {
  local -n preload_loaders_found=$1
  local mark
  preload_loaders_found=()
  for mark in "$2"/*; do
    [ -e "$mark" ] || continue
    mark=${mark##*/}
    preload_loaders_found+=("${mark%%.*}")
  done
}
