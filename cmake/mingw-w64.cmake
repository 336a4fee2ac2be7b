# Cross-building the Windows programs (64-bit) with Debian's MinGW-w64 GCC,
# the POSIX-threads flavour, which std::thread needs. The libraries come from
# the prefix scripts/windows-deps.sh builds, named by ORVIK_WINDOWS_DEPS.
#
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake \
#         -DORVIK_WINDOWS_DEPS=<prefix>

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ORVIK_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORVIK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVIK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ORVIK_MINGW_HOST}-windres)

# The try_compile checks run with a fresh cache: they must see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVIK_WINDOWS_DEPS)

# Libraries and headers from the MinGW sysroot and the prefix only, never the
# build machine's; programs (pkg-config, wx-config) from the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${ORVIK_MINGW_HOST} ${ORVIK_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(ORVIK_WINDOWS_DEPS)
    # pkg-config reads the prefix's .pc files and nothing of the build machine.
    set(ENV{PKG_CONFIG_LIBDIR} ${ORVIK_WINDOWS_DEPS}/lib/pkgconfig)
    set(ENV{PKG_CONFIG_PATH} "")
    set(wxWidgets_CONFIG_EXECUTABLE ${ORVIK_WINDOWS_DEPS}/bin/wx-config)
endif()
