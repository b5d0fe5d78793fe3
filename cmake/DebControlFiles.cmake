# Run by cpack after it made the packages (CPACK_POST_BUILD_SCRIPTS): gives
# each .deb the control files Debian has where CPack has others or none.
#
# CPack gives a .deb with shared libraries in /usr/lib a postinst and a postrm
# that run ldconfig. Debian runs ldconfig through the dpkg trigger of that
# name instead, and a package without maintainer scripts also installs into a
# dpkg root of its own. Each .deb whose scripts are exactly CPack's ldconfig
# scripts gets the trigger in their place; any other script is kept.
#
# A library package with a symbols file in package/debian/ (PACKAGE.symbols)
# gets DEBIAN/symbols, which dpkg-gensymbols writes from that file and the
# libraries in the package, as Debian's packaging tools do: with -c4 it fails
# when the package's libraries export a symbol the file lacks, lack one it
# names, or the libraries themselves differ from the file's.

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

# Sets <changed> to TRUE when it put the ldconfig trigger in the tree.
function(tavo_deb_use_ldconfig_trigger tree changed)
  tavo_file_is("${tree}/DEBIAN/postinst" "${tavo_ldconfig_postinst}" postinst_is_ldconfig)
  tavo_file_is("${tree}/DEBIAN/postrm" "${tavo_ldconfig_postrm}" postrm_is_ldconfig)
  if(postinst_is_ldconfig AND postrm_is_ldconfig)
    file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
    file(WRITE "${tree}/DEBIAN/triggers" "activate-noawait ldconfig\n")
    set(${changed} TRUE PARENT_SCOPE)
  endif()
endfunction()

# Sets <changed> to TRUE when it wrote the tree's DEBIAN/symbols.
function(tavo_deb_write_symbols deb tree changed)
  foreach(field Package Version Architecture)
    execute_process(COMMAND dpkg-deb --field "${deb}" ${field} OUTPUT_VARIABLE ${field}
                    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
  set(template "${CPACK_TAVO_DEBIAN_DIR}/${Package}.symbols")
  if(NOT EXISTS "${template}")
    return()
  endif()
  # -v is the package's version: a symbol of the file that the libraries lack
  # counts as gone only when the version is later than the symbol's.
  execute_process(COMMAND dpkg-gensymbols -c4 -p${Package} -v${Version} -a${Architecture}
                          -P${tree} -I${template} -O${tree}/DEBIAN/symbols
                  OUTPUT_VARIABLE output ERROR_VARIABLE output RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${deb}: the libraries' symbols differ from ${template} "
                        "(dpkg-gensymbols, status ${status}):\n${output}")
  endif()
  file(CHMOD "${tree}/DEBIAN/symbols" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set(${changed} TRUE PARENT_SCOPE)
endfunction()

function(tavo_deb_rewrite deb)
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/deb-control-tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND dpkg-deb --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(trigger FALSE)
  set(symbols FALSE)
  tavo_deb_use_ldconfig_trigger("${tree}" trigger)
  tavo_deb_write_symbols("${deb}" "${tree}" symbols)
  if(trigger OR symbols)
    # Built beside the package and renamed over it, so that a failed build
    # leaves CPack's package as it was.
    execute_process(COMMAND dpkg-deb --root-owner-group --build "${tree}" "${deb}.new"
                    OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      file(REMOVE "${deb}.new")
      file(REMOVE_RECURSE "${tree}")
      message(FATAL_ERROR "dpkg-deb could not rebuild ${deb} with its control files")
    endif()
    file(RENAME "${deb}.new" "${deb}")
    if(trigger)
      message(STATUS "${deb}: ldconfig trigger in place of CPack's ldconfig scripts")
    endif()
    if(symbols)
      message(STATUS "${deb}: DEBIAN/symbols from ${CPACK_TAVO_DEBIAN_DIR}")
    endif()
  endif()
  file(REMOVE_RECURSE "${tree}")
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    tavo_deb_rewrite("${package}")
  endif()
endforeach()
