# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread model, for std::thread).
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
#         -DWINDOWS_DEPS_PREFIX="<what scripts/windows-deps printed>;<what scripts/windows-deps-review printed>"
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TOOLCHAIN_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOOLCHAIN_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOOLCHAIN_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOOLCHAIN_TRIPLET}-windres)

# The static libraries built by scripts/windows-deps and its layers (a list of prefixes);
# try_compile projects need it too.
set(WINDOWS_DEPS_PREFIX "$ENV{WINDOWS_DEPS_PREFIX}" CACHE STRING "prefixes made by scripts/windows-deps*")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_TRIPLET} ${WINDOWS_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees only the Windows libraries, never the Linux ones, and answers for a static link.
set(pkg_config_dirs)
foreach(deps_prefix ${WINDOWS_DEPS_PREFIX})
  list(APPEND pkg_config_dirs ${deps_prefix}/lib/pkgconfig)
endforeach()
string(REPLACE ";" ":" pkg_config_dirs "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${pkg_config_dirs}")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# One .exe that needs only Windows' own DLLs: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# printf and friends with C99 formats (%zu, %lld) instead of the old msvcrt.dll ones; and a 64-bit
# off_t, lseek and stat as on Linux, so a movie over 2 GiB is seeked and sized right.
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1 -D_FILE_OFFSET_BITS=64")
