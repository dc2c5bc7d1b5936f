# Toolchain: 32-bit Windows with Debian's MinGW-w64, tests run under Wine.
#
# The posix-thread compilers are used: the win32 variant has no std::mutex
# or std::thread. libgcc and libstdc++ stay shared DLLs so that exceptions
# and the C++ heap cross module boundaries (host, suite DLL, Ambrel.dll).
#
# Every dependency is looked up in AMBREL_MINGW_PREFIX only (built by
# scripts/mingw-deps); /usr/i686-w64-mingw32 stays out of the search, so
# -lz cannot resolve to zlib's import library.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(AMBREL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${AMBREL_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${AMBREL_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${AMBREL_MINGW_TRIPLET}-windres)

# Both are cache variables so that try_compile projects (whose binary dir
# is a scratch folder) get the build tree's values, not their own.
if(NOT AMBREL_MINGW_PREFIX)
  set(AMBREL_MINGW_PREFIX "${CMAKE_BINARY_DIR}/deps" CACHE PATH
    "Prefix of the cross-built dependencies (scripts/mingw-deps)")
endif()
if(NOT AMBREL_WINEPREFIX)
  set(AMBREL_WINEPREFIX "${CMAKE_BINARY_DIR}/wine" CACHE PATH
    "Wine prefix in which the build's programs and tests run")
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES AMBREL_MINGW_PREFIX AMBREL_WINEPREFIX)

set(CMAKE_FIND_ROOT_PATH "${AMBREL_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads the prefix's .pc files and nothing of the host's.
set(ENV{PKG_CONFIG_LIBDIR} "${AMBREL_MINGW_PREFIX}/lib/pkgconfig:${AMBREL_MINGW_PREFIX}/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
unset(ENV{PKG_CONFIG_SYSROOT_DIR})

# Programs built here (tests, gtest discovery, try_run) run under Wine, in
# the build tree's prefix, finding the dependency DLLs in the prefix's bin.
get_filename_component(_ambrel_scripts "${CMAKE_CURRENT_LIST_DIR}/../scripts" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${_ambrel_scripts}/wine-run"
  "--wineprefix" "${AMBREL_WINEPREFIX}" "--path" "${AMBREL_MINGW_PREFIX}/bin" "--")
unset(_ambrel_scripts)

# The DLLs that a program built here needs beside it when installed:
# log4cplus and the MinGW runtime, all copied into the prefix's bin.
set(AMBREL_MINGW_RUNTIME_DLLS
  "${AMBREL_MINGW_PREFIX}/bin/liblog4cplus.dll"
  "${AMBREL_MINGW_PREFIX}/bin/libstdc++-6.dll"
  "${AMBREL_MINGW_PREFIX}/bin/libgcc_s_dw2-1.dll"
  "${AMBREL_MINGW_PREFIX}/bin/libwinpthread-1.dll")
