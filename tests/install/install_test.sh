#!/usr/bin/env bash
# Installs and packages the project as a system gets it, and checks what lands.
#
# Usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER
#
# In a temporary directory of its own, the test
#   - configures and builds the project for /usr, with Debian's syslog-ng-ctl
#     and without tests, and installs it with DESTDIR into a staging tree, and
#     once more with --prefix /opt/tavo (the scripts then run the helper from
#     /opt/tavo/libexec: the install writes in the prefix it installs to);
#   - checks the installed libraries (so-names, links, no run path), the
#     header, the pkg-config and CMake package files, the test script and the
#     fixed paths the library and script carry, and the tool, the compressed
#     man pages and client job when the build has them;
#   - builds tests/install/consumer against each installed tree through
#     find_package and through pkg-config, and runs it;
#   - makes the .debs with cpack (libtavosyslogclient1, libtavoplatform1,
#     libtavosyslogclient-dev, tavosyslogclient, tavo-syslog), checks each
#     one's control fields, files, copyright and changelog, the library
#     packages' symbols files against their libraries, and that lintian finds
#     no error or warning in it, nor any tag about a symbols file; installs
#     them together with dpkg into a root of its own, runs the tool and the
#     job script from there, removes and purges them, and checks that only
#     the settings file the tool wrote is left;
#   - checks that a private-root build refuses to install or package, and
#     that a build for the device's syslog-ng-ctl path refuses to make a .deb.
# It never writes outside its temporary directory.
set -euo pipefail

source_dir=${1:?usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER}
version=${2:?usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER}
cxx=${3:?usage: install_test.sh SOURCE_DIR VERSION CXX_COMPILER}

work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/tmp"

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
# runs_as_installed PROGRAM ARGUMENT...: PROGRAM succeeds with no loader
# variable to help it find its libraries.
runs_as_installed() { env -u LD_LIBRARY_PATH -u LD_PRELOAD "$@" >/dev/null; }
# run_path_is FILE PATH: FILE's only run path entry is PATH (a RUNPATH, no RPATH).
run_path_is() {
  ! readelf -d "$1" | grep -qF '(RPATH)' &&
    [ "$(readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')" = "$2" ]
}
stripped() { ! readelf -S "$1" | grep -qF '.symtab'; }
gzip_file() { is_file "$1" && gzip -t "$1"; }
# dir_mode DIR MODE: DIR is a directory (no link) with the octal mode MODE.
dir_mode() { [ -d "$1" ] && [ ! -L "$1" ] && [ "$(stat -c %a "$1")" = "$2" ]; }
# deb_dir DEB PATH: the package holds the directory ./PATH/, root's, 0755.
# (the listing is read whole first, so that pipefail never sees a SIGPIPE).
deb_dir() {
  dpkg-deb --contents "$1" >"$work/deb-contents.txt" &&
    grep -qE "^drwxr-xr-x root/root +0 .* \./$2/\$" "$work/deb-contents.txt"
}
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
  done
  check "$prefix: the library's run path is its own directory (for the platform library)" \
    run_path_is "$dir/$libdir/libtavosyslogclient.so.$version" "\$ORIGIN"
  check "$prefix: the platform library has no run path" \
    run_path_is "$dir/$libdir/libtavoplatform.so.$version" ""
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
  # shellcheck disable=SC2016 # the script's own text, $RUNTIME_DIR unexpanded
  for line in "readonly INPUT_SOCKET='/var/run/test'" \
    "readonly RUNTIME_DIR='/var/run/syslog-ng-test'" \
    'readonly CONTROL_SOCKET="$RUNTIME_DIR/syslog-ng.ctl"' \
    "readonly HELPER='$prefix/libexec/tavo-syslogng'"; do
    check "$prefix: the script has $line" holds_line "$root$script_path" "$line"
  done
  check "$prefix: the job script runs the helper below the install's prefix" \
    holds_line "$root$(dirname "$script_path")/syslog_client.sh" \
    "readonly SYSLOG_NG='/usr/sbin/syslog-ng' HELPER='$prefix/libexec/tavo-syslogng' SETTINGS_FILE='/var/packages/Orvane/target/etc/syslog_client.conf' \\"
  check "$prefix: no installed file names the test's directory" lacks_text "$root" "$work"

  if in_build tools; then
    check "$prefix: the tool is installed" is_executable "$dir/bin/tavo-syslog"
    check "$prefix: the tool's run path is the install's libdir" \
      run_path_is "$dir/bin/tavo-syslog" "\$ORIGIN/../$libdir"
    check "$prefix: the tool runs as it is installed" runs_as_installed "$dir/bin/tavo-syslog" --help
    check "$prefix: the tool's man page is installed, compressed" gzip_file "$dir/share/man/man1/tavo-syslog.1.gz"
  else
    echo "skip: $prefix: the build has no tools/ (tool and man page)"
  fi
  if in_build package/clientjob; then
    check "$prefix: the client job's unit is installed" \
      is_file "$(find "$root" -path '*/lib/systemd/system/pkg-Orvane-client.service' -print -quit)"
    check "$prefix: the scripts' helper is installed" is_executable "$dir/libexec/tavo-syslogng"
    check "$prefix: the scripts' helper's run path is the install's libdir" \
      run_path_is "$dir/libexec/tavo-syslogng" "\$ORIGIN/../$libdir"
    check "$prefix: the helper's man page is installed, compressed" gzip_file "$dir/share/man/man8/tavo-syslogng.8.gz"
    check "$prefix: the job script is executable at its fixed path" \
      is_executable "$root$(dirname "$script_path")/syslog_client.sh"
    check "$prefix: the job's settings directory is installed, 0755" \
      dir_mode "$root/var/packages/Orvane/target/etc" 755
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

# --- The packages ---------------------------------------------------------

readonly deb_version=$version-1
# Package name: the files it holds, as patterns of paths below the root.
declare -A package_files=(
  [libtavosyslogclient1]="usr/$libdir/libtavosyslogclient.so.*"
  [libtavoplatform1]="usr/$libdir/libtavoplatform.so.*"
  [libtavosyslogclient-dev]="usr/include/* usr/$libdir/lib*.so usr/$libdir/pkgconfig/* usr/$libdir/cmake/*"
  [tavosyslogclient]="usr/libexec/* usr/lib/systemd/* var/packages/* usr/share/man/man8/* usr/share/lintian/*"
  [tavo-syslog]="usr/bin/* usr/share/man/man1/*"
)
readonly packages=(libtavoplatform1 libtavosyslogclient1 libtavosyslogclient-dev tavosyslogclient tavo-syslog)

deb_of() { echo "$work/pkg/${1}_${deb_version}_$(dpkg --print-architecture).deb"; }
control_field() { dpkg-deb --field "$(deb_of "$1")" "$2"; }
# depends_on PACKAGE DEPENDENCY: PACKAGE's Depends names DEPENDENCY (with its
# version relation, when one is given).
depends_on() {
  control_field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qx -- "$2\( (.*)\)\?" ||
    control_field "$1" Depends | tr ',' '\n' | sed 's/^ *//' | grep -qxF -- "$2"
}
# maintainer_scripts_are PACKAGE SCRIPT...: the package's maintainer scripts
# are exactly those named.
maintainer_scripts_are() {
  local name=$1 script
  shift
  for script in preinst postinst prerm postrm config; do
    if printf '%s\n' "$@" | grep -qx "$script"; then
      is_executable "$work/deb-control/$name/$script" || return 1
    else
      absent "$work/deb-control/$name/$script" || return 1
    fi
  done
}
# Every file of a package matches its patterns and nothing else.
holds_only_its_files() {
  local name=$1 path pattern matched
  while read -r path; do
    path=${path#./}
    matched=0
    case $path in "usr/share/doc/$name/"*) matched=1 ;; esac
    for pattern in ${package_files[$name]}; do
      # shellcheck disable=SC2053 # the pattern is a glob
      [[ $path == $pattern ]] && matched=1
    done
    [ "$matched" = 1 ] || { echo "    $name holds $path" >&2 && return 1; }
  done < <(file_list "$work/deb-tree/$name")
}
doc_files() {
  gzip_file "$work/deb-tree/$1/usr/share/doc/$1/changelog.Debian.gz" &&
    zcat "$work/deb-tree/$1/usr/share/doc/$1/changelog.Debian.gz" | head -1 | grep -qF "($deb_version)" &&
    holds_line "$work/deb-tree/$1/usr/share/doc/$1/copyright" \
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
}
# The union of the packages' files is what the install staged.
packages_hold_the_stage() {
  [ "$(for name in "${packages[@]}"; do file_list "$work/deb-tree/$name"; done | sort)" = "$(file_list "$work/stage")" ]
}
lintian_clean() {
  # lintian leaves files in its temporary directory: the test's own.
  TMPDIR=$work/tmp lintian --fail-on error,warning --display-info "$(deb_of "$1")" \
    >"$work/lintian-$1.log" 2>&1 ||
    { cat "$work/lintian-$1.log" >&2 && return 1; }
  # No error or warning printed at all (the info tags stay in the log).
  ! grep -E '^[EW]: ' "$work/lintian-$1.log" >&2
}
# lintian_tracks_symbols PACKAGE: lintian_clean's log has no tag about the
# library package's symbols file, info tags included (no-symbols-control-file,
# symbols-file-missing-build-depends-package-field).
lintian_tracks_symbols() {
  ! grep -E '^[A-Z]: [^ ]+: [^ ]*symbols' "$work/lintian-$1.log" >&2
}
# symbols_of_library PACKAGE LIBRARY: the package's DEBIAN/symbols holds
# exactly the symbols its library exports.
symbols_of_library() {
  "$source_dir/tests/abi/check_symbols.sh" "$work/deb-tree/$1/usr/$libdir/$2.so.$version" \
    "$work/deb-control/$1/symbols" "$deb_version" >/dev/null
}
root_state() {
  dpkg-query --admindir="$dpkg_root/var/lib/dpkg" -W -f='${db:Status-Status}' "$1" 2>/dev/null || true
}
installed_in_root() { [ "$(root_state "$1")" = installed ]; }
# Purged: dpkg has forgotten the package, or knows it only as not installed,
# and keeps none of its control files.
purged_from_root() {
  case $(root_state "$1") in '' | not-installed) ;; *) return 1 ;; esac
  [ -z "$(find "$dpkg_root/var/lib/dpkg/info" -name "$1.*" -o -name "$1:*" | head -1)" ]
}
every_package_file_in_root() {
  local path name
  for name in "${packages[@]}"; do
    while read -r path; do
      [ -e "$dpkg_root/$path" ] || [ -L "$dpkg_root/$path" ] || { echo "    missing: $path" >&2 && return 1; }
    done < <(file_list "$work/deb-tree/$name")
  done
}
# What is left below the root but dpkg's database: only the files named.
only_left_in_root() {
  [ "$(cd "$dpkg_root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print | sort)" = "$(printf '%s\n' "$@" | sort)" ]
}
tool_help_runs() {
  "$dpkg_root/usr/bin/tavo-syslog" --help >"$work/tool-help.txt"
}
# The packaged tool writes a settings file, reads it back and shows it: the
# package shipped its directory.
tool_sets_and_shows() {
  local file=$dpkg_root/var/packages/Orvane/target/etc/syslog_client.conf
  "$dpkg_root/usr/bin/tavo-syslog" set "$file" \
    --server 127.0.0.1 --port 5514 --tcp --facilities local3 --severities err >/dev/null &&
    "$dpkg_root/usr/bin/tavo-syslog" show "$file" >"$work/tool-show.txt" &&
    grep -qF 127.0.0.1 "$work/tool-show.txt" && grep -qF 5514 "$work/tool-show.txt"
}
# The packaged job script makes a forwarding configuration from that file
# through the packaged helper.
job_generates() {
  local file=$dpkg_root/var/packages/Orvane/target/etc/syslog_client.conf
  # The installed script runs /usr/libexec/tavo-syslogng: a copy of it names
  # the dpkg root's helper, which finds the root's libraries by its run path.
  sed "s|HELPER='/usr/libexec/tavo-syslogng'|HELPER='$dpkg_root/usr/libexec/tavo-syslogng'|" \
    "$dpkg_root/var/packages/Orvane/target/service/scripts/syslog_client.sh" >"$work/job.sh"
  cp "$dpkg_root/var/packages/Orvane/target/service/scripts/daemon.sh" "$work/daemon.sh"
  sed -i "s|'/var/packages/Orvane/target/service/scripts/daemon.sh'|'$work/daemon.sh'|" "$work/job.sh"
  chmod +x "$work/job.sh"
  "$work/job.sh" generate "$file" >"$work/job-config.txt" &&
    grep -qF '127.0.0.1' "$work/job-config.txt" && grep -qF 'port(5514)' "$work/job-config.txt"
}

check_package() {
  run "$work/cpack.log" cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg"
  local name dependency
  for name in "${packages[@]}"; do
    local deb
    deb=$(deb_of "$name")
    check "cpack made $(basename "$deb")" is_file "$deb"
    check "$name: Version is $deb_version" equals "$(control_field "$name" Version)" "$deb_version"
    check "$name: Architecture is the machine's" \
      equals "$(control_field "$name" Architecture)" "$(dpkg --print-architecture)"
    check "$name: Maintainer is set" holds_text <(control_field "$name" Maintainer) "@"
    rm -rf "$work/deb-control/$name" "$work/deb-tree/$name"
    mkdir -p "$work/deb-control" "$work/deb-tree"
    dpkg-deb --control "$deb" "$work/deb-control/$name"
    dpkg-deb --extract "$deb" "$work/deb-tree/$name"
    check "$name holds only its own files" holds_only_its_files "$name"
    if [ "$name" = tavosyslogclient ]; then
      check "$name ships the job's settings directory, root's, 0755" \
        deb_dir "$deb" var/packages/Orvane/target/etc
    fi
    check "$name has its copyright file and compressed changelog" doc_files "$name"
    if [ "$name" = tavosyslogclient ]; then
      check "$name has a postinst, prerm and postrm and no other maintainer script" \
        maintainer_scripts_are "$name" postinst prerm postrm
    else
      check "$name has no maintainer scripts" maintainer_scripts_are "$name"
    fi
    if command -v lintian >/dev/null; then
      check "lintian: $name has no error or warning" lintian_clean "$name"
    else
      echo "skip: no lintian"
    fi
  done
  for name in libtavosyslogclient1 libtavoplatform1; do
    check "$name activates the ldconfig trigger" \
      holds_line "$work/deb-control/$name/triggers" "activate-noawait ldconfig"
    check "$name takes over the files of the single package" \
      equals "$(control_field "$name" Replaces)" "tavosyslogclient (<< $deb_version)"
  done
  check "the shlibs file names libtavosyslogclient" holds_line "$work/deb-control/libtavosyslogclient1/shlibs" \
    "libtavosyslogclient 1 libtavosyslogclient1 (>= $deb_version)"
  check "the shlibs file names libtavoplatform" holds_line "$work/deb-control/libtavoplatform1/shlibs" \
    "libtavoplatform 1 libtavoplatform1 (>= $deb_version)"
  for lib in "${libs[@]}"; do
    check "lib$lib is stripped in the package" stripped "$work/deb-tree/lib${lib}1/usr/$libdir/lib$lib.so.$version"
    check "lib${lib}1's symbols file names lib$lib.so.1 and its package" \
      holds_line "$work/deb-control/lib${lib}1/symbols" "lib$lib.so.1 lib${lib}1 #MINVER#"
    check "lib${lib}1's symbols file holds the symbols of lib$lib" symbols_of_library "lib${lib}1" "lib$lib"
    if command -v lintian >/dev/null; then
      check "lintian: lib${lib}1 has no tag about its symbols file" lintian_tracks_symbols "lib${lib}1"
    fi
  done
  check "libtavosyslogclient1 depends on libtavoplatform1" depends_on libtavosyslogclient1 "libtavoplatform1 (>= $version)"
  check "libtavosyslogclient-dev depends on the exact library" \
    depends_on libtavosyslogclient-dev "libtavosyslogclient1 (= $deb_version)"
  for dependency in syslog-ng-core openssl libc6 libstdc++6 "libtavosyslogclient1 (>= $version)"; do
    check "tavosyslogclient depends on $dependency" depends_on tavosyslogclient "$dependency"
  done
  check "tavo-syslog depends on the job's package" depends_on tavo-syslog "tavosyslogclient (= $deb_version)"
  check "the packages hold the files the install put in the staging tree" packages_hold_the_stage

  dpkg_root=$work/dpkg-root
  mkdir -p "$dpkg_root/var/lib/dpkg/info" "$dpkg_root/var/lib/dpkg/updates" \
    "$dpkg_root/var/lib/dpkg/triggers"
  touch "$dpkg_root/var/lib/dpkg/status" "$dpkg_root/var/lib/dpkg/available"
  # The root has no shell of its own: the postrm runs without chroot, with
  # DPKG_ROOT naming the root.
  # dpkg logs into the machine's /var/log/dpkg.log unless told otherwise.
  local dpkg_options=(--log="$work/dpkg.log" --force-depends --force-script-chrootless)
  if [ "$(id -u)" -ne 0 ]; then
    dpkg_options+=(--force-not-root)
  fi
  local debs=()
  for name in "${packages[@]}"; do debs+=("$(deb_of "$name")"); done
  # The root's database has none of the system's packages: --force-depends.
  run "$work/dpkg-install.log" dpkg --root="$dpkg_root" "${dpkg_options[@]}" --install "${debs[@]}"
  for name in "${packages[@]}"; do
    check "dpkg records $name as installed" installed_in_root "$name"
  done
  check "every file of the packages is in the dpkg root" every_package_file_in_root
  check "the find_package consumer runs on the packaged libraries" \
    consumer_runs "$work/cmake-usr/consumer" "$dpkg_root/usr"
  if in_build tools; then
    check "the packaged tool runs --help" tool_help_runs
    check "the packaged tool saves and shows settings" tool_sets_and_shows
    check "the packaged job script generates its configuration" job_generates
  else
    echo "skip: the build has no tools/ (packaged tool)"
  fi
  # What a connection test and the job leave at run time, which the purge
  # removes.
  mkdir -p "$dpkg_root/var/run/syslog-ng-test" "$dpkg_root/var/run/pkg-Orvane-client" \
    "$dpkg_root/var/lib/pkg-Orvane-client"
  touch "$dpkg_root/var/run/syslog-ng-test/last-stats" "$dpkg_root/var/run/syslog-ng-test.lock" \
    "$dpkg_root/var/run/pkg-Orvane-client/syslog-ng.pid" \
    "$dpkg_root/var/lib/pkg-Orvane-client/syslog-ng-00000.rqf"
  run "$work/dpkg-remove.log" dpkg --root="$dpkg_root" "${dpkg_options[@]}" --remove "${packages[@]}"
  check "the removal keeps the runtime files until the purge" \
    is_file "$dpkg_root/var/run/syslog-ng-test/last-stats"
  run "$work/dpkg-purge.log" dpkg --root="$dpkg_root" "${dpkg_options[@]}" --purge "${packages[@]}"
  for name in "${packages[@]}"; do
    check "dpkg has purged $name" purged_from_root "$name"
  done
  check "the purge leaves nothing but the settings the tool wrote" \
    only_left_in_root ./var/packages/Orvane/target/etc/syslog_client.conf
  check "the purge removed the test's runtime directory" absent "$dpkg_root/var/run/syslog-ng-test"
  check "the purge removed the job's runtime directory" absent "$dpkg_root/var/run/pkg-Orvane-client"
  check "the purge removed the job's disk buffer" absent "$dpkg_root/var/lib/pkg-Orvane-client"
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
  'kTestControlSocketPath[] = "/var/run/syslog-ng-test/syslog-ng.ctl"' \
  'kTestPidFilePath[] = "/var/run/syslog-ng-test/syslog-ng.pid"' \
  'kTestLockPath[] = "/var/run/syslog-ng-test.lock"'; do
  check "the library is built with $constant" \
    holds_line "$build/generated/connection/system_paths.h" "inline constexpr char $constant;"
done
run "$work/build.log" cmake --build "$build" -j 8
run "$work/install.log" env DESTDIR="$work/stage" cmake --install "$build"
run "$work/install-opt.log" env DESTDIR="$work/stage-opt" cmake --install "$build" --prefix /opt/tavo

check_installed_tree "$work/stage" /usr
if in_build package/clientjob && command -v systemd-analyze >/dev/null; then
  check "/usr: systemd-analyze verify accepts the installed unit" \
    "$source_dir/tests/job/verify_unit.sh" "$work/stage/usr/lib/systemd/system/pkg-Orvane-client.service" \
    "$work/stage$(dirname "$script_path")/syslog_client.sh" "$work/stage"
fi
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
