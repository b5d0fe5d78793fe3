# Builds for 32-bit x86 on a 64-bit Debian host with its multilib compilers
# (g++-multilib): the device's word size, for the record layout and every
# test. The host runs the result, so the build is not a cross build.
# Usage: cmake -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i386.cmake ...
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
# Debian's multiarch directory for i386 libraries and CMake packages, so that
# no x86-64 package is found instead.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
# pkg-config, which some find modules (OpenSSL's) ask first, looks in the
# i386 directories only.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
