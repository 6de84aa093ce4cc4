# Windows x86-64 with Debian's mingw-w64, run under Wine:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake
# The -posix compilers, whose libstdc++ has std::thread and std::mutex
# (Debian's default x86_64-w64-mingw32-g++ uses win32 threads, which in GCC 12
# have neither). Tests run through Wine, the cross-compiling emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(triple x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${triple}-g++-posix)
set(CMAKE_RC_COMPILER ${triple}-windres)
set(CMAKE_OBJDUMP ${triple}-objdump CACHE FILEPATH "objdump for the target's objects")

# PONDREL_WINDOWS_DEPS: the folder of the Windows demo's libraries, built by
# scripts/windows_deps.sh, searched as part of the target's system.
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${PONDREL_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config sees the target's modules only, never the build machine's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${triple}/lib/pkgconfig)
# try_compile's projects, configured in this same process, read this file
# too: without the folder they would take it out of pkg-config's path again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PONDREL_WINDOWS_DEPS)
if(PONDREL_WINDOWS_DEPS)
  set(ENV{PKG_CONFIG_LIBDIR} "${PONDREL_WINDOWS_DEPS}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
endif()

# The programs take the compiler's own runtime (libstdc++, libgcc and
# winpthreads) linked in, so that Wine runs them with no DLL beside them.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")

set(CMAKE_CROSSCOMPILING_EMULATOR wine)
