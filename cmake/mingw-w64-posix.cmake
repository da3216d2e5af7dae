# Cross-builds tarvex for 64-bit Windows with Debian's mingw-w64, and runs the
# programs it makes under Wine.
#
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-posix.cmake
#
# The compilers are the -posix variant: the default x86_64-w64-mingw32-g++ is
# built with win32 threads and has no std::thread. Everything is linked
# statically, libwinpthread included: a program that misses one of its DLLs
# fails silently under Wine.
#
# Target libraries that Debian does not build for Windows (GoogleTest, the
# toml++ headers, Tcl/Tk) come from our own sysroot, which
# scripts/windows/sysroot.sh fills: build-windows-sysroot/ beside this
# checkout's sources, or the folder named by TARVEX_WINDOWS_SYSROOT.
# Nothing is ever found in the host's /usr/include or /usr/lib.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVEX_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVEX_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVEX_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVEX_MINGW}-windres)
set(CMAKE_AR ${TARVEX_MINGW}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${TARVEX_MINGW}-gcc-ranlib-posix CACHE FILEPATH "")

# Read from the environment, not cached: this file is also read by CMake's
# compiler checks, which run in build trees of their own.
if(DEFINED ENV{TARVEX_WINDOWS_SYSROOT})
  set(TARVEX_WINDOWS_SYSROOT $ENV{TARVEX_WINDOWS_SYSROOT})
else()
  get_filename_component(TARVEX_WINDOWS_SYSROOT
    "${CMAKE_CURRENT_LIST_DIR}/../build-windows-sysroot" ABSOLUTE)
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${TARVEX_MINGW} ${TARVEX_WINDOWS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the sysroot's .pc files alone.
set(ENV{PKG_CONFIG_LIBDIR} "${TARVEX_WINDOWS_SYSROOT}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")

# CTest and gtest_discover_tests run the .exe files through this runner, which
# uses the Wine session that scripts/windows/wine-session.sh opens around a
# test run (or opens one for this run alone).
get_filename_component(CMAKE_CROSSCOMPILING_EMULATOR
  "${CMAKE_CURRENT_LIST_DIR}/../scripts/windows/wine-run.sh" ABSOLUTE)
