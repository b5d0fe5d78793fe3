# The fixed paths of the system the library works in, in one place.
#
# Each default is the path on the device. TAVO_PRIVATE_ROOT, when set, places
# every one of them under that directory, so that the tests and the demo run the
# whole connection test (script, daemon, sockets, lock) without touching the
# machine's own paths. The programs the test script runs (syslog-ng) are not
# rooted: they are the machine's.

set(TAVO_PRIVATE_ROOT "" CACHE PATH
    "Place every fixed path below under this directory (empty: the device's own paths)")

set(TAVO_TEST_SCRIPT_PATH "/var/packages/Orvane/target/service/scripts/syslog_test.sh"
    CACHE STRING "Test script that starts and stops the connection test's syslog-ng daemon")
set(TAVO_TEST_INPUT_SOCKET "/var/run/test" CACHE STRING
    "UNIX-domain stream socket on which the test daemon takes the test message")
set(TAVO_SYSLOG_NG_CTL_PATH "/usr/bin/syslog-ng-ctl" CACHE STRING
    "syslog-ng-ctl, as the library runs it to read the test daemon's statistics")
set(TAVO_TEST_LOCK_PATH "/var/run/syslog-ng-test.lock" CACHE STRING
    "Lock file that keeps connection tests from overlapping")
set(TAVO_TEST_RUNTIME_DIR "/var/run/syslog-ng-test" CACHE STRING
    "Private directory of the test daemon: configuration, control socket, pid and persist files")

# The client service job pkg-Orvane-client (package/clientjob/).
set(TAVO_CLIENT_SETTINGS_PATH "/var/packages/Orvane/target/etc/syslog_client.conf" CACHE STRING
    "Settings file of the client job, as the package's programs save it")
set(TAVO_CLIENT_LOG_SOCKET "/dev/log" CACHE STRING
    "Local log socket (unix-dgram) whose messages the client job forwards")
set(TAVO_CLIENT_RUNTIME_DIR "/var/run/pkg-Orvane-client" CACHE STRING
    "Private directory of the client job's daemon: configuration, control socket, pid and persist files")
set(TAVO_CLIENT_STATE_DIR "/var/lib/pkg-Orvane-client" CACHE STRING
    "Private directory of the client job's daemon that outlives a restart and a reboot: its disk buffer and persist file")
set(TAVO_CLIENT_SCRIPT_PATH "/var/packages/Orvane/target/service/scripts/syslog_client.sh"
    CACHE STRING "The client job's script (generate, start, stop, status, run)")
set(TAVO_CLIENT_USER "_tavo-syslog" CACHE STRING
    "System user that the client job's unit runs its daemon as (the package makes it)")
if(NOT TAVO_CLIENT_USER MATCHES "^_?[a-z][-a-z0-9_]*$")
  message(FATAL_ERROR "TAVO_CLIENT_USER must be a plain system user name, not '${TAVO_CLIENT_USER}'")
endif()

set(TAVO_SYSLOG_NG_PATH "/usr/sbin/syslog-ng" CACHE FILEPATH
    "The syslog-ng daemon that the test script starts (never rooted)")
set(TAVO_OPENSSL_PATH "/usr/bin/openssl" CACHE FILEPATH
    "openssl, with which the test script verifies a TLS server before it starts the daemon")
set(TAVO_SYSTEM_SYSLOG_NG_CTL "/usr/sbin/syslog-ng-ctl" CACHE FILEPATH
    "The machine's syslog-ng-ctl, linked into a private root at TAVO_SYSLOG_NG_CTL_PATH")

# A UNIX-domain socket address holds at most 107 bytes of path and its NUL.
set(TAVO_SUN_PATH_MAX 107)

foreach(name TEST_SCRIPT_PATH TEST_INPUT_SOCKET SYSLOG_NG_CTL_PATH
             TEST_LOCK_PATH TEST_RUNTIME_DIR CLIENT_SETTINGS_PATH CLIENT_LOG_SOCKET
             CLIENT_RUNTIME_DIR CLIENT_STATE_DIR CLIENT_SCRIPT_PATH)
  set(path "${TAVO_${name}}")
  if(NOT path MATCHES "^/")
    message(FATAL_ERROR "TAVO_${name} must be an absolute path, not '${path}'")
  endif()
  set(path "${TAVO_PRIVATE_ROOT}${path}")
  # The paths are written into C++ and shell sources between quotes.
  if(path MATCHES "[\"'\\\\`$]" OR path MATCHES "[\n\r\t ]")
    message(FATAL_ERROR "TAVO_${name} path '${path}' holds a quote, backslash, "
                        "backtick, dollar sign or blank; choose a plain path")
  endif()
  set(TAVO_ROOTED_${name} "${path}")
endforeach()

# The test daemon's control socket and pid file are fixed names in its private
# runtime directory (0700, the script's): no other user can put anything at
# their paths, nor reach the socket, as one could in a directory that everyone
# writes to.
set(TAVO_ROOTED_TEST_CONTROL_SOCKET "${TAVO_ROOTED_TEST_RUNTIME_DIR}/syslog-ng.ctl")
set(TAVO_ROOTED_TEST_PID_FILE "${TAVO_ROOTED_TEST_RUNTIME_DIR}/syslog-ng.pid")

foreach(name TEST_INPUT_SOCKET TEST_CONTROL_SOCKET CLIENT_LOG_SOCKET)
  string(LENGTH "${TAVO_ROOTED_${name}}" length)
  if(length GREATER TAVO_SUN_PATH_MAX)
    message(FATAL_ERROR "The socket path '${TAVO_ROOTED_${name}}' is ${length} bytes long; "
                        "a UNIX-domain socket path holds at most ${TAVO_SUN_PATH_MAX}. "
                        "Choose a shorter TAVO_PRIVATE_ROOT or TAVO_${name} "
                        "(TAVO_TEST_RUNTIME_DIR for the test's control socket).")
  endif()
endforeach()

# The test daemon's own messages, which the test script has it write and the
# library reads: a fixed name in its runtime directory.
set(TAVO_ROOTED_TEST_INTERNAL_LOG "${TAVO_ROOTED_TEST_RUNTIME_DIR}/internal.log")

# The client job's control socket is a fixed name in its runtime directory.
set(TAVO_ROOTED_CLIENT_CONTROL_SOCKET "${TAVO_ROOTED_CLIENT_RUNTIME_DIR}/syslog-ng.ctl")
string(LENGTH "${TAVO_ROOTED_CLIENT_CONTROL_SOCKET}" length)
if(length GREATER TAVO_SUN_PATH_MAX)
  message(FATAL_ERROR "The client job's control socket '${TAVO_ROOTED_CLIENT_CONTROL_SOCKET}' is "
                      "${length} bytes long; a UNIX-domain socket path holds at most "
                      "${TAVO_SUN_PATH_MAX}. Choose a shorter TAVO_PRIVATE_ROOT or "
                      "TAVO_CLIENT_RUNTIME_DIR.")
endif()

# A private-root build's library and script look below the build tree, so such
# a build refuses to install or package, before any install rule has run, in
# every component (the packages are made one component at a time).
if(TAVO_PRIVATE_ROOT)
  install(CODE "message(FATAL_ERROR \"This build has TAVO_PRIVATE_ROOT=${TAVO_PRIVATE_ROOT}: its \"
  \"library and test script use paths below it. Install or package a build without it.\")"
          ALL_COMPONENTS)
endif()

# The library's view of the paths is a generated header, which src/ makes from
# these values (target tavo_system_paths).
