# shellcheck shell=bash
# Helpers for the build scripts (test.sh, demo.sh) and the check stages that
# test.sh runs after the main build.
# Sourced, not run: the caller has set -euo pipefail.

# The longest socket path below a private root: the client job's control
# socket. (CMake refuses a root that makes any socket path too long.)
readonly TAVO_STAGE_LONGEST_ROOTED_SUFFIX=/var/run/pkg-Orvane-client/syslog-ng.ctl

# Prints the private root for build directory $1: $1/root, or a short
# directory under /tmp/tavo-roots named after $1 when a socket path below
# $1/root would pass the 107 bytes a UNIX socket address holds.
stage_private_root() {
  local build=$1
  local private_root=$build/root
  if [ $((${#private_root} + ${#TAVO_STAGE_LONGEST_ROOTED_SUFFIX})) -gt 107 ]; then
    mkdir -p /tmp/tavo-roots
    private_root=/tmp/tavo-roots/$(printf '%s' "$build" | md5sum | cut -c1-12)
  fi
  printf '%s\n' "$private_root"
}

# Prints an absolute path for $1, which need not exist yet.
stage_absolute() {
  case $1 in
  /*) printf '%s\n' "$1" ;;
  *) printf '%s/%s\n' "$PWD" "$1" ;;
  esac
}

# Prints how long the stage named $1 took since $2 (seconds since the epoch).
stage_report_time() {
  local name=$1 started=$2
  echo "$name: wall time $(($(date +%s) - started)) s"
}

# Prints the stage's own build directory: $2 when given, else a directory
# named $3 beside the main build directory $1.
stage_out_dir() {
  local main_build=$1 given=$2 name=$3
  if [ -n "$given" ]; then
    stage_absolute "$given"
  else
    printf '%s/%s\n' "$(dirname "$(stage_absolute "$main_build")")" "$name"
  fi
}
