# The log package's shell scripts, configured with the paths a copy of them
# works with. Included from the top before any folder, so that the package's
# own CMake and the tests (tests/logpackage, tests/fault, tests/job) can each
# configure copies of their own, whatever the order of the folders.
#
# Each function takes every path it writes into the scripts as an argument
# and copies the supervision library (package/common/daemon.sh) beside the
# script, where the script sources it.
include(GNUInstallDirs)

set(tavo_package_dir ${CMAKE_CURRENT_LIST_DIR}/../package)

# The helper program the scripts run: where the build puts it
# (tools/syslogng-helper sets that folder as its output directory) and where
# it is installed.
set(TAVO_SYSLOGNG_HELPER_BUILD_PATH ${PROJECT_BINARY_DIR}/tools/syslogng-helper/tavo-syslogng)
set(TAVO_SYSLOGNG_HELPER_INSTALL_PATH ${CMAKE_INSTALL_FULL_LIBEXECDIR}/tavo-syslogng)

# tavo_package_configure(<template> <directory> <name>): the script <template>
# as <directory>/<name>, executable, with the library beside it. The caller
# has set the template's @...@ values.
macro(tavo_package_configure template directory name)
  configure_file(${template} ${directory}/${name} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${tavo_package_dir}/common/daemon.sh ${directory}/daemon.sh COPYONLY)
endmacro()

# tavo_package_require(<function> <keyword...>): fails the configuration when
# a keyword argument that the calling function needs is missing.
macro(tavo_package_require function)
  foreach(keyword ${ARGN})
    if(NOT DEFINED arg_${keyword})
      message(FATAL_ERROR "${function}: ${keyword} is needed")
    endif()
  endforeach()
endmacro()

# tavo_package_lib_dir(): LIB_DIR, the directory the script sources the
# library from: the caller's LIB_DIR argument, else its DIRECTORY.
macro(tavo_package_lib_dir)
  set(LIB_DIR "${arg_DIRECTORY}")
  if(DEFINED arg_LIB_DIR)
    set(LIB_DIR "${arg_LIB_DIR}")
  endif()
endmacro()

# tavo_configure_test_script(DIRECTORY <dir> INPUT_SOCKET <path>
#                            CONTROL_SOCKET <path> RUNTIME_DIR <path>
#                            HELPER <path> SYSLOG_NG <path> SYSLOG_NG_CTL <path>
#                            [LIB_DIR <dir>])
# The connection test's script in <dir>/syslog_test.sh: its daemon takes the
# test message on INPUT_SOCKET, answers syslog-ng-ctl on CONTROL_SOCKET and
# keeps its files in RUNTIME_DIR; it runs the helper HELPER, the daemon
# SYSLOG_NG and SYSLOG_NG_CTL for the counters it keeps at stop. The script
# sources the library from LIB_DIR (default <dir>): where it is installed, for
# a copy configured to be installed.
function(tavo_configure_test_script)
  set(keywords DIRECTORY INPUT_SOCKET CONTROL_SOCKET RUNTIME_DIR HELPER SYSLOG_NG SYSLOG_NG_CTL)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "${keywords};LIB_DIR" "")
  tavo_package_require(tavo_configure_test_script ${keywords})
  foreach(socket INPUT_SOCKET CONTROL_SOCKET)
    string(LENGTH "${arg_${socket}}" length)
    if(length GREATER TAVO_SUN_PATH_MAX)
      message(FATAL_ERROR "The socket path '${arg_${socket}}' is ${length} bytes long; a "
                          "UNIX-domain socket path holds at most ${TAVO_SUN_PATH_MAX}")
    endif()
  endforeach()
  foreach(keyword ${keywords})
    set(${keyword} "${arg_${keyword}}")
  endforeach()
  tavo_package_lib_dir()
  tavo_package_configure(${tavo_package_dir}/testscript/syslog_test.sh.in ${arg_DIRECTORY}
                         syslog_test.sh)
endfunction()

# tavo_configure_client_job(DIRECTORY <dir> SETTINGS_FILE <path>
#                           LOG_SOCKET <path> RUNTIME_DIR <path> HELPER <path>
#                           SYSLOG_NG <path> [LIB_DIR <dir>])
# The client job's script in <dir>/syslog_client.sh: it reads SETTINGS_FILE
# through HELPER, and its daemon (SYSLOG_NG) forwards what arrives on
# LOG_SOCKET, keeping its files in RUNTIME_DIR. LIB_DIR as for the test
# script.
function(tavo_configure_client_job)
  set(keywords DIRECTORY SETTINGS_FILE LOG_SOCKET RUNTIME_DIR HELPER SYSLOG_NG)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "${keywords};LIB_DIR" "")
  tavo_package_require(tavo_configure_client_job ${keywords})
  foreach(keyword ${keywords})
    set(${keyword} "${arg_${keyword}}")
  endforeach()
  tavo_package_lib_dir()
  tavo_package_configure(${tavo_package_dir}/clientjob/syslog_client.sh.in ${arg_DIRECTORY}
                         syslog_client.sh)
endfunction()
