# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS).
#
# CPack gives a .deb with shared libraries in /usr/lib a postinst and a postrm
# that run ldconfig. Debian runs ldconfig through the dpkg trigger of that
# name instead, and a package without maintainer scripts also installs into a
# dpkg root of its own. Each .deb whose scripts are exactly CPack's ldconfig
# scripts is rebuilt with the trigger in their place; any other script is kept.

set(tavo_ldconfig_postinst "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"configure\" ]; then\n\tldconfig\nfi\n")
set(tavo_ldconfig_postrm "#!/bin/sh\n\nset -e\n\nif [ \"$1\" = \"remove\" ]; then\n\tldconfig\nfi\n")

# Sets <result> to TRUE when <file> holds exactly <text>.
function(tavo_file_is file text result)
  set(${result} FALSE PARENT_SCOPE)
  if(EXISTS "${file}")
    file(READ "${file}" content)
    if(content STREQUAL text)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

function(tavo_deb_use_ldconfig_trigger deb)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/ldconfig-trigger-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  tavo_file_is("${tree}/DEBIAN/postinst" "${tavo_ldconfig_postinst}" postinst_is_ldconfig)
  tavo_file_is("${tree}/DEBIAN/postrm" "${tavo_ldconfig_postrm}" postrm_is_ldconfig)
  if(postinst_is_ldconfig AND postrm_is_ldconfig)
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    # Built beside the package and renamed over it, so that a failed build
    # leaves CPack's package as it was.
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}.new"
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE "${deb}.new")
      file(REMOVE_RECURSE "${tree}")
      message(FATAL_ERROR "dpkg-deb could not rebuild ${deb} with the ldconfig trigger")
    endif()
    file(RENAME "${deb}.new" "${deb}")
    message(STATUS "${deb}: ldconfig trigger in place of CPack's ldconfig scripts")
  endif()
  file(REMOVE_RECURSE "${tree}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    tavo_deb_use_ldconfig_trigger("${package}")
  endif()
endforeach()
