# tavo_add_platform_standin(<target> <STATIC|SHARED> <systemctl_path>)
#
# Builds a copy of the stand-in platform (platform/) as <target>: the library
# itself, and the static copies the tests and the fuzzers link. <systemctl_path>
# is the service manager client that the job calls run; it may be a generator
# expression such as $<TARGET_FILE:some_fake> (the caller then adds the build
# dependency).
#
# The sources come from the interface target tavo_platform_standin_sources that
# platform/ defines; they are compiled into each copy with the copy's own
# options, and the target is resolved when the build is generated, so this may
# be called before or after platform/ is added.
function(tavo_add_platform_standin target kind systemctl_path)
  if(NOT kind STREQUAL "STATIC" AND NOT kind STREQUAL "SHARED")
    message(FATAL_ERROR "tavo_add_platform_standin: kind must be STATIC or SHARED, not '${kind}'")
  endif()
  add_library(${target} ${kind})
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE CXX)
  target_link_libraries(${target} PUBLIC $<BUILD_INTERFACE:tavo_platform_api>
                        PRIVATE tavo_platform_standin_sources tavo_unique_fd tavo_warnings)
  target_compile_definitions(${target} PRIVATE "TAVO_SYSTEMCTL_PATH=\"${systemctl_path}\"")
endfunction()
