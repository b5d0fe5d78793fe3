# Optional sanitizer instrumentation of every target of the project.
#
# TAVO_SANITIZE is the list handed to -fsanitize=, for instance
# "address,undefined"; empty (the default) builds without. A finding is never
# recovered from, so a test that trips one stops and fails instead of going on
# with a warning on stderr that nobody reads. Frame pointers stay in so that
# the reports show whole stacks.
set(TAVO_SANITIZE "" CACHE STRING
    "Sanitizers for -fsanitize=, comma-separated (e.g. address,undefined); empty for none")

if(TAVO_SANITIZE)
  if(NOT TAVO_SANITIZE MATCHES "^[a-z]+(,[a-z]+)*$")
    message(FATAL_ERROR "TAVO_SANITIZE must be a comma-separated list of sanitizer names "
                        "such as address,undefined, not '${TAVO_SANITIZE}'")
  endif()
  add_compile_options(-fsanitize=${TAVO_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TAVO_SANITIZE})
  # GCC's AddressSanitizer instrumentation makes its -Wmaybe-uninitialized
  # report std::function members inside libstdc++'s <regex> as uninitialized
  # (GCC 12 to 14, at -O1 and above), which -Werror turns into a failed build.
  # The main build, without sanitizers, keeps the warning on for all our code.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND TAVO_SANITIZE MATCHES "(^|,)address(,|$)")
    add_compile_options(-Wno-maybe-uninitialized)
  endif()
endif()
