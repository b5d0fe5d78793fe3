# shellcheck shell=bash disable=SC2034
# (SC2034: daemon_error, daemon_now and the arrays set through a name are
# read by the caller.)
# Supervision of syslog-ng daemons that run without a supervisor process:
# finding a daemon of ours, starting one in the background, waiting for it to
# end, ending it, and the checks of its runtime directory and socket paths.
# Sourced by the connection test's script, the client job's script and the
# tests' receiver.
#
# A daemon is ours when it belongs to our user (the effective one), its
# executable is EXE and its command line holds --pidfile=PID_FILE: the pid
# file says which process to look at, and the argument proves that the
# process is the one the pid file was written for, so a pid file that names
# another process is never trusted, and another user's process with the same
# command line is never taken for ours.
#
# Every function takes what it needs as arguments and reads no variable of the
# caller. A function that refuses returns 1 with one line in daemon_error (no
# program name in front), which the caller reports as it reports its own
# failures. Only the functions that say so start a process.

daemon_error=

# Seconds the package gives a daemon to start: its background parent exits
# once the daemon has read its configuration and opened its sockets, and one
# that is stopped or hangs in that is killed.
readonly DAEMON_START_TIMEOUT_S=10
# Milliseconds the package gives a daemon to end after SIGTERM, and after
# SIGKILL (which the kernel carries out at once, also for a stopped process).
readonly DAEMON_TERM_TIMEOUT_MS=5000 DAEMON_KILL_TIMEOUT_MS=1000

# daemon_system_path: the programs that a script of the package runs come
# from the system's directories, whatever the caller's PATH.
daemon_system_path() {
  PATH=/usr/sbin:/usr/bin:/sbin:/bin
  export PATH
}

# daemon_clean_environment KEEP NAME...: what the caller's environment could
# make this shell, or a program it runs, do is taken away. KEEP is a list of
# variable names separated by white space that stay as the caller gave them; each
# NAME is an exported variable (the caller passes $(compgen -e)), which is
# removed unless KEEP holds it.
#
# The scripts run as "#!/bin/bash -p", which reads no BASH_ENV or ENV file,
# imports no function and ignores SHELLOPTS, BASHOPTS, CDPATH and GLOBIGNORE
# of the environment (bash never takes IFS from it). What bash still takes
# from it ends here: every other exported variable is removed (LD_PRELOAD,
# LD_LIBRARY_PATH and the other LD_*, GCONV_PATH, HOSTALIASES, TMPDIR,
# FUNCNEST, BASH_COMPAT, EXECIGNORE, ...), so none reaches syslog-ng, the
# helper or any other program; POSIXLY_CORRECT's posix mode is turned off;
# PATH is the system's (daemon_system_path). The function has no variable of
# its own, which an exported variable of the same name could stand in for.
# What loads into bash itself before its first line (LD_PRELOAD on bash)
# only the one that starts it can prevent; an environment entry whose name
# is no shell identifier bash passes on untouched, and no loader or C
# library reads one.
daemon_clean_environment() {
  while [ "$#" -gt 1 ]; do
    case " $1 " in
    *[[:space:]]"$2"[[:space:]]*) ;;
    # A readonly one (SHELLOPTS) at least leaves the environment.
    *) unset -v "$2" 2>/dev/null || export -n "${2?}" ;;
    esac
    set -- "$1" "${@:3}"
  done
  set +o posix
  daemon_system_path
}

# daemon_now_ms: sets daemon_now to the milliseconds of the real-time clock.
# (The decimal sign of EPOCHREALTIME follows the locale.)
daemon_now_ms() {
  local now=${EPOCHREALTIME//[!0123456789]/}
  daemon_now=$((10#$now / 1000))
}

# daemon_is_ours PID EXE PID_FILE: PID is our user's and runs EXE with
# --pidfile=PID_FILE. A process that has ended (also one not yet reaped) is
# not.
daemon_is_ours() {
  local pid=$1 exe=$2 pid_file=$3 argument
  [[ -n $pid && $pid != *[!0123456789]* ]] || return 1
  # /proc/PID belongs to the process's user: the owner first, so that
  # nothing of another user's process is read.
  [ -O "/proc/$pid" ] || return 1
  # -ef follows /proc/PID/exe to the file the process runs: the cheap test,
  # first, so that a scan reads the command line of syslog-ng processes only.
  [ "/proc/$pid/exe" -ef "$exe" ] || return 1
  while IFS= read -r -d '' argument; do
    [ "$argument" != "--pidfile=$pid_file" ] || return 0
  done 2>/dev/null <"/proc/$pid/cmdline" || return 1
  return 1
}

# daemon_scan NAME EXE PID_FILE: sets the array NAME to the pids of every
# daemon of ours, found through /proc whatever the pid file says: for when
# the pid file cannot be trusted. Of another user's process only the owner
# of its /proc entry is looked at.
daemon_scan() {
  local -n daemon_scan_found=$1
  local exe=$2 pid_file=$3 entry
  daemon_scan_found=()
  for entry in /proc/[0123456789]*; do
    if daemon_is_ours "${entry#/proc/}" "$exe" "$pid_file"; then
      daemon_scan_found+=("${entry#/proc/}")
    fi
  done
}

# daemon_find NAME EXE PID_FILE [LEFTOVER...]: sets the array NAME to our
# daemons. A pid file that names a daemon of ours answers alone. With no pid
# file and none of the LEFTOVER paths (what a daemon that died leaves behind:
# its sockets) there, the last daemon was stopped cleanly and none runs. Only
# otherwise (a pid file naming another process, a daemon whose pid file is
# gone) are all processes scanned.
daemon_find() {
  local daemon_find_name=$1 exe=$2 pid_file=$3 pid='' path left=0
  local -n daemon_find_found=$1
  shift 3
  daemon_find_found=()
  if [ -e "$pid_file" ]; then
    { read -r pid <"$pid_file"; } 2>/dev/null || true
    if daemon_is_ours "$pid" "$exe" "$pid_file"; then
      daemon_find_found=("$pid")
      return 0
    fi
    left=1
  fi
  for path in "$@"; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      left=1
    fi
  done
  if [ "$left" -eq 1 ]; then
    daemon_scan "$daemon_find_name" "$exe" "$pid_file"
  fi
}

# daemon_wait_gone HELPER TIMEOUT_MS EXE PID_FILE PID...: 0 once each PID has
# ended, 1 when one is still a daemon of ours after TIMEOUT_MS. It waits on a
# process descriptor with HELPER's pid-wait (one process a daemon, woken by
# the exit itself, after the kernel has closed the daemon's descriptors);
# with no HELPER, or where the helper cannot watch, it looks again every
# 10 ms whether the PID is still a daemon of ours.
daemon_wait_gone() {
  local helper=$1 timeout_ms=$2 exe=$3 pid_file=$4 pid deadline left
  shift 4
  daemon_now_ms
  deadline=$((daemon_now + timeout_ms))
  for pid in "$@"; do
    if [ -n "$helper" ]; then
      daemon_now_ms
      left=$((deadline - daemon_now))
      [ "$left" -ge 0 ] || left=0
      ! "$helper" pid-wait --pid "$pid" --timeout-ms "$left" 2>/dev/null || continue
    fi
    while daemon_is_ours "$pid" "$exe" "$pid_file"; do
      daemon_now_ms
      [ "$daemon_now" -lt "$deadline" ] || return 1
      sleep 0.01
    done
  done
}

# daemon_stop HELPER TERM_MS KILL_MS EXE PID_FILE PID...: ends the daemons:
# SIGTERM and up to TERM_MS for them to end, then SIGKILL and up to KILL_MS.
# A TERM_MS of 0 sends SIGKILL at once. 0 once none of them runs; 1 with
# daemon_error set when one still does.
daemon_stop() {
  local helper=$1 term_ms=$2 kill_ms=$3 exe=$4 pid_file=$5
  shift 5
  [ "$#" -gt 0 ] || return 0
  if [ "$term_ms" -gt 0 ]; then
    kill -TERM "$@" 2>/dev/null || true
    ! daemon_wait_gone "$helper" "$term_ms" "$exe" "$pid_file" "$@" || return 0
  fi
  kill -KILL "$@" 2>/dev/null || true
  daemon_wait_gone "$helper" "$kill_ms" "$exe" "$pid_file" "$@" && return 0
  daemon_error="syslog-ng (pid $*) did not end"
  return 1
}

# daemon_socket_inodes NAME PID: sets the associative array NAME's keys to
# the inode numbers of PID's sockets, from /proc/PID/fdinfo (no process); a
# kernel whose fdinfo has no inode costs a readlink a socket.
daemon_socket_inodes() {
  local -n daemon_socket_inodes_found=$1
  local pid=$2 fd line inode
  local -a info
  daemon_socket_inodes_found=()
  for fd in "/proc/$pid/fd/"*; do
    # -S follows the descriptor to what it is open on.
    [ -S "$fd" ] || continue
    inode=''
    mapfile -t info 2>/dev/null <"/proc/$pid/fdinfo/${fd##*/}" || info=()
    for line in "${info[@]}"; do
      if [[ $line == ino:* ]]; then
        inode=${line//[!0123456789]/}
      fi
    done
    if [ -z "$inode" ]; then
      line=$(readlink "$fd" 2>/dev/null) || line=''
      inode=${line//[!0123456789]/}
    fi
    [ -z "$inode" ] || daemon_socket_inodes_found["$inode"]=1
  done
}

# daemon_listens_at PID PATH: 0 when PID holds the listening UNIX-domain
# socket bound at PATH, 1 otherwise (nothing bound there, or another
# process's socket). From /proc/net/unix (one row a socket: Num RefCount
# Protocol Flags Type St Inode Path) and PID's descriptors; no process.
daemon_listens_at() {
  local pid=$1 path=$2 row
  local -A sockets
  local -a rows fields
  daemon_socket_inodes sockets "$pid"
  [ "${#sockets[@]}" -gt 0 ] || return 1
  mapfile -t rows 2>/dev/null </proc/net/unix || return 1
  for row in "${rows[@]:1}"; do
    [[ $row == *" $path" ]] || continue
    read -r -a fields <<<"$row"
    # Flags 00010000: __SO_ACCEPTCON, a listening socket.
    if [ "${fields[3]-}" = 00010000 ] && [ -n "${sockets[${fields[6]-x}]-}" ]; then
      return 0
    fi
  done
  return 1
}

# daemon_tcp_drained PID: 0 when closing PID's TCP connections now loses no
# byte that PID has written into them, 1 otherwise. A close with nothing
# unread in the receive queue ends the connection in order: the kernel still
# sends what is queued, then the FIN. A close with unread data (a TLS session
# ticket the daemon never read) resets the connection instead and drops the
# send queue, so such a connection has to wait until its peer has
# acknowledged every byte (its send queue is empty). Data that the peer sends
# between this look and the kill would still turn the close into a reset; a
# syslog server sends nothing of its own once the TLS handshake (and its
# session tickets, which the daemon reads) is done.
# The queues come from ss (one process: the kernel's socket dump), or where
# there is no ss from /proc/net/tcp and tcp6, which cost more on a machine
# with large connection tables (the kernel walks them for every read).
# shellcheck disable=SC2206
daemon_tcp_drained() {
  local - pid=$1 dump table row inode
  local -A sockets
  local -a rows fields
  daemon_socket_inodes sockets "$pid"
  [ "${#sockets[@]}" -gt 0 ] || return 0
  # The rows are split into fields by the shell's word splitting (reading a
  # here string back costs a call a byte): no pattern may be expanded.
  set -f
  if dump=$(ss -H -t -n -e 2>/dev/null); then
    local IFS=$'\n'
    rows=($dump)
    IFS=$' \t\n'
    for row in "${rows[@]}"; do
      # state recv-q send-q local peer [uid:N] ino:N sk:... (listeners left out)
      fields=($row)
      inode=${row##* ino:}
      inode=${inode%% *}
      if [ -n "${sockets[$inode]-}" ] && ! daemon_queues_settled "${fields[1]}" "${fields[2]}"; then
        return 1
      fi
    done
    return 0
  fi
  for table in "/proc/$pid/net/tcp" "/proc/$pid/net/tcp6"; do
    # The whole table in one read: line by line the kernel walks it again for
    # every line.
    mapfile -t rows 2>/dev/null <"$table" || continue
    for row in "${rows[@]:1}"; do
      # sl local remote st tx_queue:rx_queue tr:when retrnsmt uid timeout inode
      fields=($row)
      # A listening socket's queues are its backlog, not data.
      if [ "${fields[3]-}" = 0A ] || [ -z "${sockets[${fields[9]-x}]-}" ]; then
        continue
      fi
      row=${fields[4]}
      daemon_queues_settled "$((16#${row#*:}))" "$((16#${row%%:*}))" || return 1
    done
  done
  return 0
}

# daemon_queues_settled RECEIVE SEND: the byte counts of a connection's
# queues allow a close that loses nothing (see daemon_tcp_drained).
daemon_queues_settled() {
  [ "$1" -eq 0 ] || [ "$2" -eq 0 ]
}

# daemon_tcp_drain TIMEOUT_MS PID: 0 once PID's TCP connections have nothing
# unacknowledged (daemon_tcp_drained), 1 when they still have after
# TIMEOUT_MS. It looks every 5 ms; on loopback the first look passes.
daemon_tcp_drain() {
  local timeout_ms=$1 pid=$2 deadline
  daemon_now_ms
  deadline=$((daemon_now + timeout_ms))
  until daemon_tcp_drained "$pid"; do
    daemon_now_ms
    [ "$daemon_now" -lt "$deadline" ] || return 1
    sleep 0.005
  done
}

# daemon_close_descriptors: closes every descriptor above 2 of this shell.
daemon_close_descriptors() {
  local entry fd
  for entry in /proc/self/fd/*; do
    fd=${entry##*/}
    if [ "$fd" -gt 2 ]; then
      exec {fd}>&- 2>/dev/null || true
    fi
  done
}

# daemon_start EXE LOG ARGUMENT...: runs EXE --process-mode=background
# ARGUMENT... with stdin from /dev/null, stdout and stderr into LOG and none
# of our other descriptors (no caller's pipe or lock stays open in the
# daemon). syslog-ng's parent exits once the daemon has read its
# configuration and opened its sockets; its status is returned, or timeout's
# when the parent had not exited within DAEMON_START_TIMEOUT_S and was killed.
# Two processes (timeout and syslog-ng's parent).
daemon_start() {
  local exe=$1 log=$2
  shift 2
  (
    daemon_close_descriptors
    exec timeout -s KILL "$DAEMON_START_TIMEOUT_S" "$exe" --process-mode=background "$@" \
      </dev/null >"$log" 2>&1
  )
}

# daemon_layout NAME DIR: sets the associative array NAME to the paths of a
# daemon's own files in its runtime directory DIR, the same for every daemon
# that the package and its tests run:
#   [config]  DIR/syslog-ng.conf     [pid]  DIR/syslog-ng.pid
#   [persist] DIR/syslog-ng.persist  [log]  DIR/syslog-ng.log
daemon_layout() {
  local -n daemon_layout_files=$1
  daemon_layout_files=([config]="$2/syslog-ng.conf" [pid]="$2/syslog-ng.pid"
    [persist]="$2/syslog-ng.persist" [log]="$2/syslog-ng.log")
}

# daemon_arguments NAME LAYOUT CONTROL_SOCKET: sets the array NAME to
# syslog-ng's arguments for the files of LAYOUT (the name of a daemon_layout
# array) and the control socket, the same in the background and in the
# foreground.
daemon_arguments() {
  local -n daemon_arguments_result=$1 daemon_arguments_files=$2
  daemon_arguments_result=("--cfgfile=${daemon_arguments_files[config]}" "--control=$3"
    "--pidfile=${daemon_arguments_files[pid]}" "--persist-file=${daemon_arguments_files[persist]}")
}

# daemon_launch EXE LAYOUT CONTROL_SOCKET [ARGUMENT...]: starts EXE in the
# background (daemon_start) with the files of LAYOUT, the control socket and
# the further ARGUMENTs. 0 once its pid file names a daemon of ours; otherwise
# the daemon's own messages on stderr and 1 with daemon_error set.
daemon_launch() {
  local exe=$1 pid=''
  local -a arguments
  local -n daemon_launch_files=$2
  daemon_arguments arguments "$2" "$3"
  arguments+=("${@:4}")
  if ! daemon_start "$exe" "${daemon_launch_files[log]}" "${arguments[@]}"; then
    daemon_show_log "${daemon_launch_files[log]}"
    daemon_error="syslog-ng did not start (configuration ${daemon_launch_files[config]})"
    return 1
  fi
  { read -r pid <"${daemon_launch_files[pid]}"; } 2>/dev/null || true
  daemon_is_ours "$pid" "$exe" "${daemon_launch_files[pid]}" && return 0
  daemon_error="syslog-ng started but is not running"
  return 1
}

# daemon_show_log LOG: the daemon's own messages from LOG on stderr.
daemon_show_log() {
  local line
  [ -r "$1" ] || return 0
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line" >&2
  done <"$1"
}

# daemon_runtime_dir DIR [private]: makes DIR, with its parents, mode 0700
# when it is missing (one process). With "private" an existing DIR is made
# 0700 too (one process). Refuses a symbolic link or anything else that is
# not a directory.
daemon_runtime_dir() {
  local dir=$1 private=${2:-}
  if [ -L "$dir" ] || { [ -e "$dir" ] && [ ! -d "$dir" ]; }; then
    daemon_error="$dir is not a directory"
    return 1
  fi
  if [ ! -d "$dir" ]; then
    # The parents get the usual mode; DIR itself is private.
    # shellcheck disable=SC2174
    mkdir -p -m 0700 -- "$dir"
  elif [ "$private" = private ]; then
    chmod 0700 -- "$dir"
  fi
}

# daemon_check_socket_path PATH: binding a socket at PATH deletes what is
# there, so only nothing or a socket may be; 1 with daemon_error otherwise.
daemon_check_socket_path() {
  local path=$1
  if [ -L "$path" ]; then
    daemon_error="$path is a symbolic link, not a socket; not starting"
    return 1
  elif [ -e "$path" ] && [ ! -S "$path" ]; then
    daemon_error="$path exists and is not a socket; not starting"
    return 1
  fi
}

# daemon_remove FILE... [-- SOCKET...]: removes each FILE that is there and
# each SOCKET that is a socket (never what a link at its path points to, nor
# anything else), with one process, or none when there is nothing to remove.
daemon_remove() {
  local -a doomed=()
  local path sockets=0
  for path in "$@"; do
    if [ "$path" = -- ]; then
      sockets=1
    elif [ "$sockets" -eq 1 ]; then
      if [ -S "$path" ] && [ ! -L "$path" ]; then
        doomed+=("$path")
      fi
    elif [ -e "$path" ] || [ -L "$path" ]; then
      doomed+=("$path")
    fi
  done
  [ "${#doomed[@]}" -eq 0 ] || rm -f -- "${doomed[@]}"
}
