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
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/tavosyslogclient.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# The stand-in platform library beside it. It is in the export set so that a
# consumer's link finds it (-rpath-link) when the library is not in a system
# directory; its headers are the library's own and are not installed.
# The seam's header reaches the platform's users only in the build
# (tavo_add_platform_standin links tavo_platform_api as a BUILD_INTERFACE), so
# the exported target carries no include directory.
if(TARGET tavoplatform)
  install(TARGETS tavoplatform EXPORT tavosyslogclientTargets
          LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

# The CMake package: targets, configuration and version.
install(EXPORT tavosyslogclientTargets NAMESPACE tavosyslogclient::
        DESTINATION ${TAVO_CMAKE_PACKAGE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/tavosyslogclientConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/install/tavosyslogclientConfig.cmake
                              INSTALL_DESTINATION ${TAVO_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/install/tavosyslogclientConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/install/tavosyslogclientConfig.cmake
              ${PROJECT_BINARY_DIR}/install/tavosyslogclientConfigVersion.cmake
        DESTINATION ${TAVO_CMAKE_PACKAGE_DIR})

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
configure_file(\"${template}\" \"${output}\" @ONLY)")
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
tavo_install_pkg_config()

# The Debian package: `cpack -G DEB` in a build configured with
# -DCMAKE_INSTALL_PREFIX=/usr -DTAVO_SYSLOG_NG_CTL_PATH=/usr/sbin/syslog-ng-ctl.
set(TAVO_PACKAGE_MAINTAINER "libtavosyslogclient developers <devel@tavosyslogclient.invalid>"
    CACHE STRING "Maintainer field of the Debian package")
set(TAVO_DEBIAN_SYSLOG_NG_CTL /usr/sbin/syslog-ng-ctl)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tavosyslogclient)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TAVO_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "remote-syslog client settings library of the device's log package")
# The description names the parts this build has, one a line.
set(tavo_package_parts "the library with its header, pkg-config and CMake files")
if(TARGET tavoplatform)
  list(APPEND tavo_package_parts "the platform library it links")
endif()
list(APPEND tavo_package_parts "the connection test's script")
if(TARGET tavo-syslog)
  list(APPEND tavo_package_parts "the command-line tool tavo-syslog with its manual page")
endif()
list(APPEND tavo_package_parts "the client service job")
list(JOIN tavo_package_parts ",\n" tavo_package_parts)
set(CPACK_PACKAGE_DESCRIPTION
    "libtavosyslogclient holds the remote-syslog client's settings in one record, loads and\n"
    "saves them in a key/value settings file, starts and stops the client service job, and\n"
    "tests a configuration end to end through a private syslog-ng test daemon.\n"
    "The package holds\n${tavo_package_parts}.")
string(JOIN "" CPACK_PACKAGE_DESCRIPTION ${CPACK_PACKAGE_DESCRIPTION})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends: the shared libraries the programs and libraries need (dpkg-shlibdeps),
# and what the connection test runs: syslog-ng with syslog-ng-ctl, and openssl.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "syslog-ng-core, openssl")
# A shlibs file for the package's libraries, the ldconfig trigger in place of
# CPack's ldconfig scripts, and stripped binaries.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebLdconfigTrigger.cmake)
set(CPACK_STRIP_FILES ON)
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
