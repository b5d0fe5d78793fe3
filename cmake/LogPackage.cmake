# The log package's shell scripts, configured with the paths a copy of them
# works with. Included from the top before any folder, so that the package's
# own CMake and the tests (tests/logpackage, tests/fault, tests/job) can each
# configure copies of their own, whatever the order of the folders.
#
# Each function takes every path it writes into the scripts as an argument
# and copies the supervision library (package/common/daemon.sh) beside the
# script, where the script sources it.
include(GNUInstallDirs)

# The helper program the scripts run: where the build puts it
# (tools/syslogng-helper sets that folder as its output directory) and where
# it is installed. The installed path depends on the prefix of the install
# (`cmake --install --prefix`, CPack's), known only when it runs: a copy of a
# script to be installed is configured now with a placeholder for it, and
# tavo_install_script writes the path in at install time.
set(TAVO_SYSLOGNG_HELPER_BUILD_PATH ${PROJECT_BINARY_DIR}/tools/syslogng-helper/tavo-syslogng)
set(TAVO_SYSLOGNG_HELPER_INSTALL_PATH "@TAVO_INSTALLED_HELPER@")

# tavo_install_script(<configured script> <destination> <name> <component>):
# installs a script configured with TAVO_SYSLOGNG_HELPER_INSTALL_PATH as its
# helper, executable, as <destination>/<name>, with the helper's path below
# the prefix the install uses.
function(tavo_install_script script destination name component)
  set(output "${PROJECT_BINARY_DIR}/install/scripts/${name}")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBEXECDIR}")
    set(helper "${CMAKE_INSTALL_LIBEXECDIR}/tavo-syslogng")
  else()
    set(helper "\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tavo-syslogng")
  endif()
  install(CODE "set(TAVO_INSTALLED_HELPER \"${helper}\")
configure_file(\"${script}\" \"${output}\" @ONLY)" COMPONENT ${component})
  install(PROGRAMS "${output}" DESTINATION "${destination}" COMPONENT ${component})
endfunction()

# tavo_package_script(<function> <template> <name> <keyword>...): what the
# functions below share once they have parsed their arguments into arg_*:
# each <keyword> is needed and becomes the template's @<keyword>@ value,
# LIB_DIR (the directory the script sources the library from) is the caller's
# LIB_DIR argument or else its DIRECTORY, and the script <template> lands as
# <DIRECTORY>/<name>, executable, with the library (from the caller's
# package_dir) beside it.
macro(tavo_package_script function template name)
  foreach(keyword ${ARGN})
    if(NOT DEFINED arg_${keyword})
      message(FATAL_ERROR "${function}: ${keyword} is needed")
    endif()
    set(${keyword} "${arg_${keyword}}")
  endforeach()
  set(LIB_DIR "${arg_DIRECTORY}")
  if(DEFINED arg_LIB_DIR)
    set(LIB_DIR "${arg_LIB_DIR}")
  endif()
  configure_file(${template} ${arg_DIRECTORY}/${name} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  configure_file(${package_dir}/common/daemon.sh ${arg_DIRECTORY}/daemon.sh COPYONLY)
endmacro()

# tavo_configure_test_script(DIRECTORY <dir> INPUT_SOCKET <path>
#                            RUNTIME_DIR <path> HELPER <path> SYSLOG_NG <path>
#                            SYSLOG_NG_CTL <path> [LIB_DIR <dir>])
# The connection test's script in <dir>/syslog_test.sh: its daemon takes the
# test message on INPUT_SOCKET and keeps its files in RUNTIME_DIR, its
# control socket (RUNTIME_DIR/syslog-ng.ctl) among them; it runs the helper
# HELPER, the daemon SYSLOG_NG and SYSLOG_NG_CTL for the counters it keeps at
# stop. The script sources the library from LIB_DIR (default <dir>): where it
# is installed, for a copy configured to be installed.
function(tavo_configure_test_script)
  set(keywords DIRECTORY INPUT_SOCKET RUNTIME_DIR HELPER SYSLOG_NG SYSLOG_NG_CTL)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "${keywords};LIB_DIR" "")
  set(package_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../package)
  foreach(socket "${arg_INPUT_SOCKET}" "${arg_RUNTIME_DIR}/syslog-ng.ctl")
    string(LENGTH "${socket}" length)
    if(length GREATER TAVO_SUN_PATH_MAX)
      message(FATAL_ERROR "The socket path '${socket}' is ${length} bytes long; a "
                          "UNIX-domain socket path holds at most ${TAVO_SUN_PATH_MAX}")
    endif()
  endforeach()
  tavo_package_script(tavo_configure_test_script ${package_dir}/testscript/syslog_test.sh.in
                      syslog_test.sh ${keywords})
endfunction()

# tavo_configure_client_job(DIRECTORY <dir> SETTINGS_FILE <path>
#                           LOG_SOCKET <path> LOCAL_SOURCE auto|socket
#                           RUNTIME_DIR <path> STATE_DIR <path>
#                           HELPER <path> SYSLOG_NG <path> [LIB_DIR <dir>])
# The client job's script in <dir>/syslog_client.sh: it reads SETTINGS_FILE
# through HELPER, and its daemon (SYSLOG_NG) forwards the local messages,
# keeping its files in RUNTIME_DIR and its disk buffer and persist file in
# STATE_DIR. With LOCAL_SOURCE auto they come from the journal on a machine
# booted with systemd and from LOG_SOCKET elsewhere; with socket always from
# LOG_SOCKET. LIB_DIR as for the test script.
function(tavo_configure_client_job)
  set(keywords DIRECTORY SETTINGS_FILE LOG_SOCKET LOCAL_SOURCE RUNTIME_DIR STATE_DIR HELPER
               SYSLOG_NG)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "${keywords};LIB_DIR" "")
  if(NOT arg_LOCAL_SOURCE MATCHES "^(auto|socket)$")
    message(FATAL_ERROR "tavo_configure_client_job: LOCAL_SOURCE is auto or socket, "
                        "not '${arg_LOCAL_SOURCE}'")
  endif()
  set(package_dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../package)
  tavo_package_script(tavo_configure_client_job ${package_dir}/clientjob/syslog_client.sh.in
                      syslog_client.sh ${keywords})
endfunction()
