# What the Windows build needs beyond the common lookups (cmake/mingw-w64.cmake
# is its toolchain file): the libraries from the prefix that
# scripts/windows-deps.sh builds, linked statically, so that the programs
# import system DLLs only.

if(NOT ORVIK_WINDOWS_DEPS OR NOT EXISTS "${ORVIK_WINDOWS_DEPS}/.complete")
    message(FATAL_ERROR "ORVIK_WINDOWS_DEPS must name a complete prefix of the Windows libraries "
                        "(scripts/windows-deps.sh builds one and prints it).")
endif()

# libstdc++, libgcc and winpthread into the programs too, not beside them.
add_link_options(-static)

# RtMidi's WinMM backend needs winmm; the prefix's rtmidi.pc names it, and
# this holds for a prefix whose .pc does not.
target_link_libraries(PkgConfig::RTMIDI INTERFACE winmm)

# CLI11 is headers only, and the build machine's are the same on Windows. They
# are copied into the build folder: naming the build machine's include folder
# on a cross compiler's command line would put its C library's headers before
# MinGW's.
find_path(ORVIK_CLI11_INCLUDE_DIR CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
file(COPY ${ORVIK_CLI11_INCLUDE_DIR}/CLI DESTINATION ${PROJECT_BINARY_DIR}/cli11/include)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${PROJECT_BINARY_DIR}/cli11/include)
# nlohmann-json likewise.
find_path(ORVIK_JSON_INCLUDE_DIR nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
file(COPY ${ORVIK_JSON_INCLUDE_DIR}/nlohmann DESTINATION ${PROJECT_BINARY_DIR}/json/include)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE
                           ${PROJECT_BINARY_DIR}/json/include)

# ctest runs each Windows test program under wine, in a private wine prefix,
# with an outer time limit.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/tests/wine/run-exe.sh)
endif()
