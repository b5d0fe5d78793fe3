# shellcheck shell=bash
# Helpers for the build scripts (test.sh, demo.sh) and the check stages that
# test.sh runs after the main build.
# Sourced, not run: the caller has set -euo pipefail.

# The longest socket path below a private root: the client job's control
# socket. (CMake refuses a root that makes any socket path too long.)
readonly TAVO_STAGE_LONGEST_ROOTED_SUFFIX=/var/run/pkg-Orvane-client/syslog-ng.ctl

# Succeeds when every existing directory from $1 up to / lets other users
# pass (o+x): the tests act as another user inside the private root, and root's
# home, 0700 on Debian, would stop them before they reach it.
stage_reachable_by_others() {
  local dir=$1
  while :; do
    if [ -d "$dir" ] && [[ $(stat -L -c %A "$dir") != *[xt] ]]; then
      return 1
    fi
    [ "$dir" = / ] && return 0
    dir=$(dirname "$dir")
  done
}

# Prints the private root for build directory $1: $1/root, or a directory of
# its own under /tmp/tavo-roots-UID (the user's) named after $1 when a socket path below
# $1/root would pass the 107 bytes a UNIX socket address holds, or when other
# users cannot reach $1.
stage_private_root() {
  local build
  build=$(stage_absolute "$1")
  local private_root=$build/root
  if [ $((${#private_root} + ${#TAVO_STAGE_LONGEST_ROOTED_SUFFIX})) -gt 107 ] ||
    ! stage_reachable_by_others "$build"; then
    local roots
    roots=/tmp/tavo-roots-$(id -u)
    stage_own_directory "$roots"
    private_root=$roots/$(printf '%s' "$build" | md5sum | cut -c1-12)
  fi
  printf '%s\n' "$private_root"
}

# Makes directory $1 (0755) or takes it as it is when it is this user's own,
# no link, and writable by nobody else; fails otherwise: in a directory that
# everyone writes to, another user may have made it first.
stage_own_directory() {
  local dir=$1
  [ -d "$dir" ] || mkdir -m 0755 "$dir"
  if [ -L "$dir" ] || [ ! -O "$dir" ] || [ -n "$(find "$dir" -maxdepth 0 -perm /022)" ]; then
    echo "$dir is not this user's own directory, or others may write to it; remove it and rerun" >&2
    return 1
  fi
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

# stage_debian_image IMAGE PACKAGES: makes a Debian 12 root at IMAGE with
# mmdebstrap (the apt variant and the comma-separated PACKAGES), unless IMAGE
# was made with that list already (IMAGE.packages records it).
stage_debian_image() {
  local image=$1 packages=$2
  if [ "$(cat "$image.packages" 2>/dev/null)" = "$packages" ]; then
    return 0
  fi
  echo "making the image $image (mmdebstrap bookworm)"
  rm -rf "$image" "$image.packages"
  mmdebstrap --quiet --variant=apt --include="$packages" bookworm "$image"
  printf '%s\n' "$packages" >"$image.packages"
}
