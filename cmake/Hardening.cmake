# Hardening of every binary the project builds, as Debian builds its
# packages: position-independent executables, full RELRO with immediate
# binding, stack protector on functions with arrays or address-taken locals,
# and the checked libc calls of _FORTIFY_SOURCE=2.
#
# _FORTIFY_SOURCE works only with optimisation: a Debug build (-O0) leaves it
# out, where glibc would warn and -Werror would stop the build. It is also left
# out with AddressSanitizer (TAVO_SANITIZE, and the fuzz targets of TAVO_FUZZ,
# which fuzz/ builds with it), whose interceptors replace the same libc calls
# and check them themselves.
include(CheckPIESupported)
check_pie_supported(LANGUAGES CXX)
# CMAKE_POSITION_INDEPENDENT_CODE (top CMakeLists.txt) with policy CMP0083
# (cmake_minimum_required 3.20) links executables with -pie.

add_compile_options(-fstack-protector-strong)
add_link_options(LINKER:-z,relro LINKER:-z,now)

set(TAVO_FORTIFY ON)
if(TAVO_SANITIZE MATCHES "(^|,)address(,|$)" OR TAVO_FUZZ)
  set(TAVO_FORTIFY OFF)
endif()
if(TAVO_FORTIFY)
  # Undefined first: a compiler that defines it by default at another level
  # would otherwise warn about the redefinition.
  add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
endif()
