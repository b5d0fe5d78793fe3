#!/usr/bin/env bash
# Installs and packages the project as a system gets it, and checks what lands.
#
# Usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER
#
# In a temporary directory of its own, the test
#   - configures and builds the project for /usr, with Debian's syslog-ng-ctl
#     and without tests, and installs it with DESTDIR into a staging tree, and
#     once more with --prefix /opt/tavo;
#   - checks the installed libraries (so-names, links, no run path), the
#     header, the pkg-config and CMake package files, the test script and the
#     fixed paths the library and script carry, and the tool, man page and
#     client job when the build has them;
#   - builds tests/install/consumer against each installed tree through
#     find_package and through pkg-config, and runs it;
#   - makes the .deb with cpack, checks its control fields and contents,
#     installs it with dpkg into a root of its own, runs what it installed and
#     removes it again;
#   - checks that a private-root build refuses to install or package, and
#     that a build for the device's syslog-ng-ctl path refuses to make a .deb.
# It never writes outside its temporary directory.
set -euo pipefail

source_dir=${1:?usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER}
version=${2:?usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER}
cxx=${3:?usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

readonly package=tavosyslogclient
readonly script_path=/var/packages/Orvane/target/service/scripts/syslog_test.sh
readonly debian_ctl=/usr/sbin/syslog-ng-ctl
readonly libs=(tavosyslogclient tavoplatform)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
readonly libdir=lib/$multiarch

failures=0

# check DESCRIPTION COMMAND...: runs COMMAND; a failure is reported and
# counted, and the test goes on.
check() {
  local description=$1
  shift
  if "$@"; then
    echo "ok:   $description"
  else
    echo "FAIL: $description" >&2
    failures=$((failures + 1))
  fi
}

# run LOG COMMAND...: runs a step whose failure ends the test, its output kept
# in LOG and shown when it fails.
run() {
  local log=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "FAIL: $* (output follows)" >&2
    cat "$log" >&2
    exit 1
  fi
}

# refused LOG MESSAGE COMMAND...: COMMAND fails, and its output holds MESSAGE.
refused() {
  local log=$1 message=$2
  shift 2
  if "$@" >"$log" 2>&1; then
    echo "    $* succeeded" >&2
    return 1
  fi
  if ! grep -qF -- "$message" "$log"; then
    echo "    the output of $* lacks '$message':" >&2
    cat "$log" >&2
    return 1
  fi
}

configure() {
  local build=$1
  shift
  run "$build.configure.log" cmake -S "$source_dir" -B "$build" -G Ninja \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_TESTS=OFF \
    -DTAVO_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr "$@"
}

# Whether the build has the subdirectory (another part's install rules).
in_build() { [ -f "$build/$1/cmake_install.cmake" ]; }

# --- Small predicates for the checks --------------------------------------

is_file() { [ -f "$1" ] && [ ! -L "$1" ]; }
is_executable() { is_file "$1" && [ -x "$1" ]; }
links_to() { [ -L "$1" ] && [ "$(readlink "$1")" = "$2" ]; }
same_content() { cmp -s "$1" "$2"; }
equals() { [ "$1" = "$2" ]; }
holds_line() { grep -qxF -- "$2" "$1"; }
holds_text() { grep -qaF -- "$2" "$1"; }
lacks_text() { ! grep -rqaF -- "$2" "$1"; }
soname_of() { readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p'; }
needs() { readelf -d "$1" | grep -qF "(NEEDED)             Shared library: [$2]"; }
no_run_path() { ! readelf -d "$1" | grep -qE '\((RPATH|RUNPATH)\)'; }
stripped() { ! readelf -S "$1" | grep -qF '.symtab'; }
absent() { [ ! -e "$1" ] && [ ! -L "$1" ]; }
empty_tree() { [ -z "$(find "$1" ! -type d -print -quit 2>/dev/null)" ]; }
no_deb_in() { [ -z "$(find "$1" -name '*.deb' -print -quit 2>/dev/null)" ]; }
# The regular files and links below a directory, one relative path a line.
file_list() { (cd "$1" && find . ! -type d | sort); }
same_file_list() { [ "$(file_list "$1")" = "$(file_list "$2")" ]; }

# --- The installed tree ---------------------------------------------------

# check_installed_tree ROOT PREFIX: the files the install put below ROOT for
# the install prefix PREFIX.
check_installed_tree() {
  local root=$1 prefix=$2
  local dir=$root$prefix
  for lib in "${libs[@]}"; do
    local so=$dir/$libdir/lib$lib.so
    check "$prefix: lib$lib.so.$version is a file" is_file "$so.$version"
    check "$prefix: lib$lib.so.1 links to lib$lib.so.$version" links_to "$so.1" "lib$lib.so.$version"
    check "$prefix: lib$lib.so links to lib$lib.so.1" links_to "$so" "lib$lib.so.1"
    check "$prefix: lib$lib's so-name is lib$lib.so.1" equals "$(soname_of "$so.$version")" "lib$lib.so.1"
    check "$prefix: lib$lib has no run path" no_run_path "$so.$version"
  done
  check "$prefix: the library needs the platform library" \
    needs "$dir/$libdir/libtavosyslogclient.so.$version" libtavoplatform.so.1
  check "$prefix: the header is the source's" \
    same_content "$dir/include/tavosyslogclient.h" "$source_dir/include/tavosyslogclient.h"

  local pc=$dir/$libdir/pkgconfig
  check "$prefix: the .pc names the prefix" \
    equals "$(PKG_CONFIG_LIBDIR=$pc pkg-config --variable=prefix $package)" "$prefix"
  check "$prefix: the .pc names the libdir" \
    equals "$(PKG_CONFIG_LIBDIR=$pc pkg-config --variable=libdir $package)" "$prefix/$libdir"
  check "$prefix: the .pc names the includedir" \
    equals "$(PKG_CONFIG_LIBDIR=$pc pkg-config --variable=includedir $package)" "$prefix/include"
  check "$prefix: the .pc has the project's version" \
    equals "$(PKG_CONFIG_LIBDIR=$pc pkg-config --modversion $package)" "$version"
  local config
  for config in Config ConfigVersion Targets; do
    check "$prefix: tavosyslogclient$config.cmake is installed" \
      is_file "$dir/$libdir/cmake/$package/tavosyslogclient$config.cmake"
  done

  # The script's place is fixed: the library runs it from there, whatever
  # the prefix.
  check "$prefix: the test script is executable at its fixed path" is_executable "$root$script_path"
  check "$prefix: the script's supervision library is beside it" \
    is_file "$(dirname "$root$script_path")/daemon.sh"
  local line
  for line in "readonly INPUT_SOCKET='/var/run/test'" \
    "readonly CONTROL_SOCKET='/tmp/syslog-ng-test.ctl'" \
    "readonly RUNTIME_DIR='/var/run/syslog-ng-test'" \
    "readonly HELPER='/usr/libexec/tavo-syslogng'"; do
    check "$prefix: the script has $line" holds_line "$root$script_path" "$line"
  done
  check "$prefix: no installed file names the test's directory" lacks_text "$root" "$work"

  if in_build tools; then
    check "$prefix: the tool is installed" is_executable "$dir/bin/tavo-syslog"
    check "$prefix: the tool has no run path" no_run_path "$dir/bin/tavo-syslog"
    check "$prefix: the tool's man page is installed" is_file "$dir/share/man/man1/tavo-syslog.1"
  else
    echo "skip: $prefix: the build has no tools/ (tool and man page)"
  fi
  if in_build package/clientjob; then
    check "$prefix: the client job's unit is installed" \
      is_file "$(find "$root" -path '*/lib/systemd/system/pkg-Orvane-client.service' -print -quit)"
    check "$prefix: the scripts' helper is installed" is_executable "$dir/libexec/tavo-syslogng"
    check "$prefix: the scripts' helper has no run path" no_run_path "$dir/libexec/tavo-syslogng"
    check "$prefix: the job script is executable at its fixed path" \
      is_executable "$root$(dirname "$script_path")/syslog_client.sh"
  else
    echo "skip: $prefix: the build has no package/clientjob/ (client job)"
  fi
}

# --- The consumer ---------------------------------------------------------

# consumer_runs PROGRAM DIR: the consumer with the libraries below DIR, its
# settings file beside it.
consumer_runs() {
  local program=$1 dir=$2
  LD_LIBRARY_PATH=$dir/$libdir "$program" "$program.conf"
}

# cmake_consumer_builds DIR NAME: the consumer, through find_package with
# DIR as the only place to look.
cmake_consumer_builds() {
  local dir=$1 build=$work/$2
  if ! {
    cmake -S "$source_dir/tests/install/consumer" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_PREFIX_PATH="$dir" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
      -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF && cmake --build "$build"
  } >"$build.log" 2>&1; then
    cat "$build.log" >&2
    return 1
  fi
  # The package found is the tree's, not one elsewhere on the machine.
  holds_line "$build/CMakeCache.txt" "tavosyslogclient_DIR:PATH=$dir/$libdir/cmake/$package"
}

# pkg_config_consumer_builds ROOT PREFIX NAME: the consumer, compiled with the
# flags of the .pc below ROOT (a staged tree: the sysroot).
pkg_config_consumer_builds() {
  local root=$1 prefix=$2 program=$work/$3
  local flags
  flags=$(PKG_CONFIG_LIBDIR=$root$prefix/$libdir/pkgconfig PKG_CONFIG_SYSROOT_DIR=$root \
    PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
    pkg-config --cflags --libs $package) || return 1
  echo "    pkg-config: $flags"
  # The linker finds the platform library, which the library needs, as the
  # loader does: through LD_LIBRARY_PATH.
  # shellcheck disable=SC2086 # the flags are words
  LD_LIBRARY_PATH=$root$prefix/$libdir "$cxx" -std=c++17 -Wall -Wextra -Werror \
    -o "$program" "$source_dir/tests/install/consumer/main.cpp" $flags
}

check_consumers() {
  local root=$1 prefix=$2 name=$3
  local dir=$root$prefix
  check "$prefix: the consumer builds through find_package" cmake_consumer_builds "$dir" "cmake-$name"
  check "$prefix: the find_package consumer runs" consumer_runs "$work/cmake-$name/consumer" "$dir"
  check "$prefix: the consumer builds through pkg-config" pkg_config_consumer_builds "$root" "$prefix" "pc-$name"
  check "$prefix: the pkg-config consumer runs" consumer_runs "$work/pc-$name" "$dir"
}

# --- The package ----------------------------------------------------------

control_field() { dpkg-deb --field "$deb" "$1"; }
depends_on() { control_field Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qx -- "$1"; }
no_maintainer_scripts() {
  local script
  for script in preinst postinst prerm postrm config; do
    absent "$work/deb-control/$script" || return 1
  done
}
shlibs_names() { holds_line "$work/deb-control/shlibs" "lib$1 1 $package (= $version)"; }
root_state() {
  dpkg-query --admindir="$dpkg_root/var/lib/dpkg" -W -f='${db:Status-Status}' $package 2>/dev/null || true
}
installed_in_root() { [ "$(root_state)" = installed ]; }
# Removed: dpkg has forgotten the package, or knows it only as not installed,
# and keeps none of its control files.
removed_from_root() {
  case $(root_state) in '' | not-installed) ;; *) return 1 ;; esac
  [ -z "$(find "$dpkg_root/var/lib/dpkg/info" -name "$package.*" -print -quit)" ]
}
every_package_file_in_root() {
  local path
  while read -r path; do
    [ -e "$dpkg_root/$path" ] || [ -L "$dpkg_root/$path" ] || { echo "    missing: $path" >&2 && return 1; }
  done < <(file_list "$work/deb-tree")
}
nothing_left_in_root() {
  [ -z "$(find "$dpkg_root" -path "$dpkg_root/var/lib/dpkg" -prune -o ! -type d -print -quit)" ]
}
tool_help_runs() {
  LD_LIBRARY_PATH=$dpkg_root/usr/$libdir "$dpkg_root/usr/bin/tavo-syslog" --help >"$work/tool-help.txt"
}

check_package() {
  run "$work/cpack.log" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg"
  deb=$work/pkg/${package}_${version}_$(dpkg --print-architecture).deb
  check "cpack made $(basename "$deb")" is_file "$deb"
  check "Package is $package" equals "$(control_field Package)" "$package"
  check "Version is $version" equals "$(control_field Version)" "$version"
  check "Architecture is the machine's" equals "$(control_field Architecture)" "$(dpkg --print-architecture)"
  check "Maintainer is set" holds_text <(control_field Maintainer) "@"
  local dependency
  for dependency in syslog-ng-core openssl libc6 libstdc++6; do
    check "Depends has $dependency" depends_on "$dependency"
  done
  rm -rf "$work/deb-control" "$work/deb-tree"
  dpkg-deb --control "$deb" "$work/deb-control"
  dpkg-deb --extract "$deb" "$work/deb-tree"
  check "the package has no maintainer scripts" no_maintainer_scripts
  check "the package activates the ldconfig trigger" \
    holds_line "$work/deb-control/triggers" "activate-noawait ldconfig"
  for lib in "${libs[@]}"; do
    check "the shlibs file names lib$lib" shlibs_names "$lib"
    check "lib$lib is stripped in the package" stripped "$work/deb-tree/usr/$libdir/lib$lib.so.$version"
  done
  check "the package holds the files the install put in the staging tree" \
    same_file_list "$work/deb-tree" "$work/stage"

  dpkg_root=$work/dpkg-root
  mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" \
    "$dpkg_root/var/lib/dpkg/triggers"
  touch "$dpkg_root/var/lib/dpkg/status" "$dpkg_root/var/lib/dpkg/available"
  local force=(--force-depends)
  if [ "$(id -u)" -ne 0 ]; then
    force+=(--force-not-root)
  fi
  # The root's database has none of the system's packages: --force-depends.
  run "$work/dpkg-install.log" dpkg --root="$dpkg_root" "${force[@]}" --install "$deb"
  check "dpkg records the package as installed" installed_in_root
  check "every file of the package is in the dpkg root" every_package_file_in_root
  check "the find_package consumer runs on the packaged libraries" \
    consumer_runs "$work/cmake-usr/consumer" "$dpkg_root/usr"
  if in_build tools; then
    check "the packaged tool runs --help" tool_help_runs
  else
    echo "skip: the build has no tools/ (packaged tool)"
  fi
  run "$work/dpkg-remove.log" dpkg --root="$dpkg_root" "${force[@]}" --remove $package
  check "dpkg records the package as removed" removed_from_root
  check "the removal leaves no file in the dpkg root" nothing_left_in_root
}

# --- Refused installs -----------------------------------------------------

check_refusals() {
  # Configured only: the refusals come before anything is built or written.
  local rooted=$work/rooted
  configure "$rooted" -DTAVO_PRIVATE_ROOT="$work/private" -DTAVO_SYSLOG_NG_CTL_PATH="$debian_ctl"
  check "a private-root build refuses cmake --install" refused "$work/rooted-install.log" \
    "This build has TAVO_PRIVATE_ROOT=$work/private" \
    env DESTDIR="$work/rooted-stage" cmake --install "$rooted"
  check "the refused install wrote nothing" empty_tree "$work/rooted-stage"
  check "a private-root build refuses cpack" refused "$work/rooted-cpack.log" \
    "This build has TAVO_PRIVATE_ROOT=$work/private" \
    cpack -G DEB --config "$rooted/CPackConfig.cmake" -B "$work/rooted-pkg"
  check "the refused cpack made no .deb" no_deb_in "$work/rooted-pkg"

  local device=$work/device-ctl
  configure "$device"
  check "a build for /usr/bin/syslog-ng-ctl refuses to make a .deb" refused "$work/device-cpack.log" \
    "-DTAVO_SYSLOG_NG_CTL_PATH=$debian_ctl" \
    cpack -G DEB --config "$device/CPackConfig.cmake" -B "$work/device-pkg"
  check "the refused .deb was not made" no_deb_in "$work/device-pkg"
}

# --- The test -------------------------------------------------------------

build=$work/build
configure "$build" -DTAVO_SYSLOG_NG_CTL_PATH="$debian_ctl"
check "the build's libdir is Debian's multiarch one" \
  holds_line "$build/CMakeCache.txt" "CMAKE_INSTALL_LIBDIR:PATH=$libdir"
# The fixed paths the library is compiled with (the optimiser may build the
# texts in code, so the installed binary is not searched for them).
for constant in "kTestScriptPath[] = \"$script_path\"" 'kTestInputSocketPath[] = "/var/run/test"' \
  'kTestControlSocketPath[] = "/tmp/syslog-ng-test.ctl"' "kSyslogNgCtlPath[] = \"$debian_ctl\"" \
  'kTestLockPath[] = "/var/run/syslog-ng-test.lock"'; do
  check "the library is built with $constant" \
    holds_line "$build/generated/connection/system_paths.h" "inline constexpr char $constant;"
done
run "$work/build.log" cmake --build "$build" -j 8
run "$work/install.log" env DESTDIR="$work/stage" cmake --install "$build"
run "$work/install-opt.log" env DESTDIR="$work/stage-opt" cmake --install "$build" --prefix /opt/tavo

check_installed_tree "$work/stage" /usr
check_installed_tree "$work/stage-opt" /opt/tavo
check_consumers "$work/stage" /usr usr
check_consumers "$work/stage-opt" /opt/tavo opt
check_package
check_refusals

if [ "$failures" -ne 0 ]; then
  echo "$failures install checks failed" >&2
  exit 1
fi
echo "All install checks passed."
