# Hardening of every binary the project builds, at least as Debian builds its
# packages with DEB_BUILD_MAINT_OPTIONS=hardening=+all: position-independent
# executables, full RELRO with immediate binding, stack protector on functions
# with arrays or address-taken locals, format-string warnings with the
# insecure ones as errors, and the checked libc calls of _FORTIFY_SOURCE.
# Beyond what the dpkg-buildflags of Debian 12 gives with hardening=+all:
#   - stack clash protection (-fstack-clash-protection): a frame or alloca
#     larger than a page touches each page as it grows, so that no allocation
#     steps over the guard page below the stack into other memory;
#   - control-flow protection (-fcf-protection, x86-64 and i386): every
#     indirect-branch target begins with ENDBR and the code keeps to what a
#     shadow stack allows. The linker marks a binary IBT/SHSTK only when every
#     object in it is marked, and Debian 12's glibc start files (crt1.o,
#     crti.o, crtn.o) are not: the binaries carry the instrumentation but not
#     the marking, so hardening-check reports "Control flow integrity: no".
#     The test hardened_binaries looks for the ENDBR itself.
# Level 3 of _FORTIFY_SOURCE (sizes known only at run time are checked too)
# where the compiler and glibc support it, else level 2.
#
# _FORTIFY_SOURCE works only with optimisation: a Debug build (-O0) leaves it
# out, where glibc would warn and -Werror would stop the build. It is also left
# out with AddressSanitizer (TAVO_SANITIZE, and the fuzz targets of TAVO_FUZZ,
# which fuzz/ builds with it), whose interceptors replace the same libc calls
# and check them themselves. The other flags hold in every build: the
# sanitizers and libFuzzer work with them (scripts/check-sanitizers.sh and
# scripts/fuzz.sh build with all of them).
include(CheckPIESupported)
include(CheckCXXCompilerFlag)
include(CheckCXXSourceCompiles)
check_pie_supported(LANGUAGES CXX)
# CMAKE_POSITION_INDEPENDENT_CODE (top CMakeLists.txt) with policy CMP0083
# (cmake_minimum_required 3.20) links executables with -pie.

add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
add_link_options(LINKER:-z,relro LINKER:-z,now)

# Each where the compiler has it for the target (-fcf-protection exists only
# for x86).
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "TAVO_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    add_compile_options(${flag})
  else()
    message(STATUS "${CMAKE_CXX_COMPILER_ID} ${CMAKE_CXX_COMPILER_VERSION} has no ${flag} "
                   "for this target: the build is without it")
  endif()
endforeach()

set(TAVO_FORTIFY ON)
if(TAVO_SANITIZE MATCHES "(^|,)address(,|$)" OR TAVO_FUZZ)
  set(TAVO_FORTIFY OFF)
endif()
if(TAVO_FORTIFY)
  # glibc takes level 3 only from a compiler with __builtin_dynamic_object_size
  # (GCC 12, clang 9) and warns that it falls back to 2 otherwise: the level
  # its headers settle on (__USE_FORTIFY_LEVEL) decides, with the flags of the
  # build (-m32 among them).
  set(CMAKE_REQUIRED_FLAGS "-O2 -Werror -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3")
  check_cxx_source_compiles([[
#include <cstdio>
#if !defined(__USE_FORTIFY_LEVEL) || __USE_FORTIFY_LEVEL < 3
#error _FORTIFY_SOURCE=3 is not supported
#endif
int main() { return 0; }
]] TAVO_HAS_FORTIFY_SOURCE_3)
  unset(CMAKE_REQUIRED_FLAGS)
  if(TAVO_HAS_FORTIFY_SOURCE_3)
    set(TAVO_FORTIFY_LEVEL 3)
  else()
    set(TAVO_FORTIFY_LEVEL 2)
  endif()
  message(STATUS "_FORTIFY_SOURCE=${TAVO_FORTIFY_LEVEL} in the optimised builds")
  # Undefined first: a compiler that defines it by default at another level
  # would otherwise warn about the redefinition.
  add_compile_options(
    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${TAVO_FORTIFY_LEVEL}>")
endif()
