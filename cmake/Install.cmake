# What `cmake --install` puts on a system, and the Debian package made of it.
#
# Installed, in the GNU directories of the install prefix: the library with its
# so-version links, the public header, a pkg-config file and a CMake package
# (tavosyslogclient::tavosyslogclient), and the stand-in platform library that
# the library links. The package's scripts install themselves (package/): the
# connection test's script goes to the fixed directory the library runs it
# from, whatever the prefix; stage an install with DESTDIR.
#
# A private-root build refuses to install (see cmake/SystemPaths.cmake): its
# library and script look for everything below the build tree.

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVO_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tavosyslogclient)

# The library and its header.
install(TARGETS tavosyslogclient EXPORT tavosyslogclientTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/tavosyslogclient.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

# The stand-in platform library beside it. It is in the export set so that a
# consumer's link finds it (-rpath-link) when the library is not in a system
# directory; its headers are the library's own and are not installed.
# The seam's header reaches the platform's users only in the build
# (tavo_add_platform_standin links tavo_platform_api as a BUILD_INTERFACE), so
# the exported target carries no include directory.
if(TARGET tavoplatform)
  install(TARGETS tavoplatform EXPORT tavosyslogclientTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT platform NAMELINK_COMPONENT dev)
endif()

# Installed programs find the libraries of their own install, whatever its
# prefix: their run path is relative to their own directory ($ORIGIN). The
# loader applies a run path to the needs of the object that carries it only,
# so the library carries one too, for the platform library beside it.
function(tavo_install_run_path target destination)
  if(NOT TARGET ${target})
    return()
  endif()
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(run_path "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH to_libdir "/${destination}" "/${CMAKE_INSTALL_LIBDIR}")
    if(to_libdir STREQUAL "")
      set(run_path "\$ORIGIN")
    else()
      set(run_path "\$ORIGIN/${to_libdir}")
    endif()
  endif()
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "${run_path}")
endfunction()
tavo_install_run_path(tavosyslogclient ${CMAKE_INSTALL_LIBDIR})
tavo_install_run_path(tavo-syslog ${CMAKE_INSTALL_BINDIR})
tavo_install_run_path(tavo-syslogng ${CMAKE_INSTALL_LIBEXECDIR})

# The CMake package: targets, configuration and version.
install(EXPORT tavosyslogclientTargets NAMESPACE tavosyslogclient::
        DESTINATION ${TAVO_CMAKE_PACKAGE_DIR} COMPONENT dev)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavosyslogclientConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/tavosyslogclientConfig.cmake
                              INSTALL_DESTINATION ${TAVO_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/tavosyslogclientConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/tavosyslogclientConfig.cmake
              ${PROJECT_BINARY_DIR}/install/tavosyslogclientConfigVersion.cmake
        DESTINATION ${TAVO_CMAKE_PACKAGE_DIR} COMPONENT dev)

# The pkg-config file names the prefix it is installed under, which is known
# only at install time (`--prefix`, or CPack's): the build configures every
# other value now and the install writes the prefix in.
function(tavo_install_pkg_config)
  set(TAVO_PC_PREFIX "@TAVO_PC_PREFIX@")
  foreach(kind LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
      set(TAVO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
    else()
      set(TAVO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
    endif()
  endforeach()
  set(template ${PROJECT_BINARY_DIR}/install/tavosyslogclient.pc.in)
  set(output ${PROJECT_BINARY_DIR}/install/tavosyslogclient.pc)
  configure_file(${PROJECT_SOURCE_DIR}/src/tavosyslogclient.pc.in ${template} @ONLY)
  install(CODE "set(TAVO_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
configure_file(\"${template}\" \"${output}\" @ONLY)" COMPONENT dev)
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)
endfunction()
tavo_install_pkg_config()

# The Debian packages: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DTAVO_SYSLOG_NG_CTL_PATH=/usr/sbin/syslog-ng-ctl.
# One package per install component, split as Debian's library policy has it:
#   lib       libtavosyslogclient1     the library, named after its SONAME
#   platform  libtavoplatform1         the stand-in platform library, likewise
#   dev       libtavosyslogclient-dev  header, .so links, pkg-config, CMake files
#   job       tavosyslogclient         the client job and the connection test:
#                                      helper, scripts, systemd unit
#   tool      tavo-syslog              the command-line tool and its man page
# The job's package keeps the name of the single package of 1.0.0, which held
# all of it: an upgrade replaces it by its new self and the packages that now
# hold the rest take their files over (Breaks/Replaces), so no transitional
# package is needed.
set(TAVO_PACKAGE_MAINTAINER "libtavosyslogclient developers <devel@tavosyslogclient.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")
set(TAVO_DEBIAN_SYSLOG_NG_CTL /usr/sbin/syslog-ng-ctl)
# The Debian revision of this packaging (package/debian/changelog).
set(TAVO_DEBIAN_REVISION 1)
set(tavo_deb_version ${PROJECT_VERSION}-${TAVO_DEBIAN_REVISION})
set(tavo_lib_depends "libtavosyslogclient1 (>= ${PROJECT_VERSION})")
set(tavo_takes_over "tavosyslogclient (<< ${tavo_deb_version})")

set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_PACKAGE_NAME tavosyslogclient)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${TAVO_DEBIAN_REVISION})
set(CPACK_PACKAGE_CONTACT "${TAVO_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the shared libraries each package's binaries need (dpkg-shlibdeps,
# for the system's), and the project's own packages named here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds the project's libraries in the build; the packages that
# hold them are named in the Depends below.
# (src/ and platform/ are where the build puts them).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src ${PROJECT_BINARY_DIR}/platform)
# A shlibs file for each library package; after cpack, a symbols file for
# each (from package/debian/PACKAGE.symbols, checked against the packaged
# library) and the ldconfig trigger in place of CPack's ldconfig scripts (the
# library packages have no maintainer script): cmake/DebControlFiles.cmake.
# And stripped binaries.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebControlFiles.cmake)
set(CPACK_TAVO_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/package/debian)
set(CPACK_STRIP_FILES ON)

set(CPACK_COMPONENTS_ALL lib dev)
set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtavosyslogclient1)
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION "remote-syslog client settings library of a device's log package
The library holds the remote-syslog client's settings in one record, loads
and saves them in a key/value settings file, starts and stops the client
service job, and tests a configuration end to end through a private
syslog-ng test daemon.
This package holds the shared library.")
set(CPACK_DEBIAN_LIB_PACKAGE_BREAKS "${tavo_takes_over}")
set(CPACK_DEBIAN_LIB_PACKAGE_REPLACES "${tavo_takes_over}")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtavosyslogclient-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DESCRIPTION "remote-syslog client settings library - development files
The library holds the remote-syslog client's settings of a device's log
package, loads and saves them, runs the client job and tests a
configuration end to end.
This package holds the header, the .so links, the pkg-config file and the
CMake package (find_package(tavosyslogclient)).")
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libtavosyslogclient1 (= ${tavo_deb_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "${tavo_takes_over}")
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "${tavo_takes_over}")

if(TARGET tavoplatform)
  list(APPEND CPACK_COMPONENTS_ALL platform)
  set(CPACK_DEBIAN_PLATFORM_PACKAGE_NAME libtavoplatform1)
  set(CPACK_DEBIAN_PLATFORM_PACKAGE_SECTION libs)
  set(CPACK_COMPONENT_PLATFORM_DESCRIPTION "platform calls of a device's log package (stand-in)
The platform library that libtavosyslogclient links: key/value files,
service job control through systemctl, the program runner, the external
address and the syslog writer, implemented on Linux.")
  set(CPACK_DEBIAN_PLATFORM_PACKAGE_BREAKS "${tavo_takes_over}")
  set(CPACK_DEBIAN_PLATFORM_PACKAGE_REPLACES "${tavo_takes_over}")
  # The library needs it: dpkg-shlibdeps knows only the system's libraries.
  set(CPACK_DEBIAN_LIB_PACKAGE_DEPENDS "libtavoplatform1 (>= ${PROJECT_VERSION})")
  string(APPEND CPACK_DEBIAN_DEV_PACKAGE_DEPENDS ", libtavoplatform1 (= ${tavo_deb_version})")
endif()

list(APPEND CPACK_COMPONENTS_ALL job)
set(CPACK_DEBIAN_JOB_PACKAGE_NAME tavosyslogclient)
set(CPACK_DEBIAN_JOB_PACKAGE_SECTION admin)
set(CPACK_COMPONENT_JOB_DESCRIPTION "remote-syslog client job and connection test of a device's log package
The client service job pkg-Orvane-client forwards the local log messages to
the remote-syslog server of its settings through syslog-ng; the connection
test's script starts a private syslog-ng test daemon for
libtavosyslogclient. With the scripts' helper tavo-syslogng and the job's
systemd unit.")
# What the scripts run: syslog-ng with syslog-ng-ctl, and openssl; what the
# maintainer scripts run: adduser for the job's user, and Debian's unit
# helpers.
set(CPACK_DEBIAN_JOB_PACKAGE_DEPENDS
    "${tavo_lib_depends}, syslog-ng-core, openssl, adduser, init-system-helpers (>= 1.54~)")
# Its maintainer scripts: the job's system user and the unit's enable state
# and life (postinst, prerm, postrm), and on purge the files the daemons wrote
# at run time.
set(CPACK_DEBIAN_JOB_PACKAGE_CONTROL_EXTRA)
foreach(script postinst prerm postrm)
  configure_file(${PROJECT_SOURCE_DIR}/package/debian/${script}.in
                 ${PROJECT_BINARY_DIR}/install/deb/${script} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
                                  GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  list(APPEND CPACK_DEBIAN_JOB_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/install/deb/${script})
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

if(TARGET tavo-syslog)
  list(APPEND CPACK_COMPONENTS_ALL tool)
  set(CPACK_DEBIAN_TOOL_PACKAGE_NAME tavo-syslog)
  set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
  set(CPACK_COMPONENT_TOOL_DESCRIPTION "command-line tool for the remote-syslog client settings
tavo-syslog shows, edits, tests and applies the remote-syslog client's
settings of a device's log package, explains where a configuration fails,
and starts and stops the client job.")
  # The tool's test runs the connection test's script of the job's package.
  set(CPACK_DEBIAN_TOOL_PACKAGE_DEPENDS "${tavo_lib_depends}, tavosyslogclient (= ${tavo_deb_version})")
  set(CPACK_DEBIAN_TOOL_PACKAGE_BREAKS "${tavo_takes_over}")
  set(CPACK_DEBIAN_TOOL_PACKAGE_REPLACES "${tavo_takes_over}")
endif()

# Each package's /usr/share/doc/PACKAGE: the copyright file and the Debian
# changelog, compressed as Debian keeps it (gzip -9, no name or time stamp).
set(tavo_debian_dir ${PROJECT_SOURCE_DIR}/package/debian)
set(tavo_changelog ${PROJECT_BINARY_DIR}/install/changelog.Debian)
add_custom_command(OUTPUT ${tavo_changelog}.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${tavo_debian_dir}/changelog ${tavo_changelog}
  COMMAND gzip -9nf ${tavo_changelog}
  DEPENDS ${tavo_debian_dir}/changelog
  COMMENT "Compressing the Debian changelog")
add_custom_target(tavo_debian_changelog ALL DEPENDS ${tavo_changelog}.gz)
foreach(component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${component} upper)
  install(FILES ${tavo_debian_dir}/copyright ${tavo_changelog}.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME}
          COMPONENT ${component})
endforeach()
# The directory of the client job's settings file, which `tavo-syslog set` and
# `apply` save into: shipped empty, root's and 0755 (the file holds no secret;
# only root changes it), so that the first save on a fresh install has its
# place. The file itself is the user's and is not shipped.
get_filename_component(tavo_client_settings_dir "${TAVO_CLIENT_SETTINGS_PATH}" DIRECTORY)
install(DIRECTORY DESTINATION ${tavo_client_settings_dir} COMPONENT job)

# The job's package keeps the device's fixed paths under /var/packages/; its
# lintian overrides say why.
install(FILES ${tavo_debian_dir}/tavosyslogclient.lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME tavosyslogclient
        COMPONENT job)

# cpack reads this file for each generator; it stops a .deb whose library would
# run syslog-ng-ctl from where Debian does not install it.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/install/CPackProjectConfig.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
if(CPACK_GENERATOR STREQUAL "DEB" AND NOT "@TAVO_SYSLOG_NG_CTL_PATH@" STREQUAL "@TAVO_DEBIAN_SYSLOG_NG_CTL@")
  message(FATAL_ERROR "This build runs syslog-ng-ctl as @TAVO_SYSLOG_NG_CTL_PATH@, but Debian installs "
                      "it as @TAVO_DEBIAN_SYSLOG_NG_CTL@: configure the package build with "
                      "-DTAVO_SYSLOG_NG_CTL_PATH=@TAVO_DEBIAN_SYSLOG_NG_CTL@")
endif()
]])
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")
include(CPack)
