# Windows resources for the programs: the icon, the version information and
# the application manifest, compiled by windres into each program.
#
# Included from the top CMakeLists.txt after project(). On Windows it turns
# on the RC language and declares the rule that makes the icon; everywhere
# it defines
#
#   orvik_windows_resources(<target> <description> [WXWIDGETS])
#
# which, when building for Windows, adds the resources to <target>, with
# <description> as the file's description; WXWIDGETS also compiles in
# wxWidgets' own resources (its cursors and bitmaps) without their manifest.
# Elsewhere it does nothing.

set(ORVIK_WINDOWS_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ORVIK_WINDOWS_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/../.. ABSOLUTE)

function(orvik_windows_resources target description)
    if(NOT WIN32)
        return()
    endif()
    cmake_parse_arguments(PARSE_ARGV 2 arg "WXWIDGETS" "" "")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "orvik_windows_resources: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()

    # The names orvik.rc.in and orvik.manifest.in use.
    set(ORVIK_RC_TARGET ${target})
    set(ORVIK_RC_DESCRIPTION "${description}")
    set(ORVIK_RC_ICON ${ORVIK_WINDOWS_ICON})
    set(ORVIK_RC_HOLDER "${ORVIK_WINDOWS_COPYRIGHT_HOLDER}")
    set(ORVIK_RC_COPYRIGHT "${ORVIK_WINDOWS_COPYRIGHT}")
    set(ORVIK_RC_VERSION_COMMAS ${ORVIK_WINDOWS_VERSION_COMMAS})
    set(ORVIK_RC_VERSION_DOTTED ${ORVIK_WINDOWS_VERSION_DOTTED})
    set(ORVIK_RC_WX "")
    if(arg_WXWIDGETS)
        set(ORVIK_RC_WX "#define wxUSE_NO_MANIFEST 1\n#include \"wx/msw/wx.rc\"")
    endif()

    set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}-resources)
    set(ORVIK_RC_MANIFEST ${out}/${target}.exe.manifest)
    configure_file(${ORVIK_WINDOWS_DIR}/orvik.manifest.in ${ORVIK_RC_MANIFEST} @ONLY)
    configure_file(${ORVIK_WINDOWS_DIR}/orvik.rc.in ${out}/${target}.rc @ONLY)

    target_sources(${target} PRIVATE ${out}/${target}.rc)
    # windres reads the icon and the manifest, which CMake does not scan for.
    set_source_files_properties(${out}/${target}.rc PROPERTIES
        OBJECT_DEPENDS "${ORVIK_WINDOWS_ICON};${ORVIK_RC_MANIFEST}")
    add_dependencies(${target} orvik_windows_icon)

    # Its test is added at the end of the top folder, after enable_testing().
    set_property(GLOBAL APPEND PROPERTY ORVIK_WINDOWS_RESOURCE_TARGETS ${target})
    set_property(TARGET ${target} PROPERTY ORVIK_FILE_DESCRIPTION "${description}")
endfunction()

if(NOT WIN32)
    return()
endif()

enable_language(RC)

# ---------------------------------------------------------------------------
# The version and the copyright line, from the project and from the
# package's copyright file, so that they are written down once.

foreach(part PATCH TWEAK)
    if(NOT PROJECT_VERSION_${part})
        set(PROJECT_VERSION_${part} 0)
    endif()
endforeach()
set(ORVIK_WINDOWS_VERSION_COMMAS
    "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
set(ORVIK_WINDOWS_VERSION_DOTTED
    "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.${PROJECT_VERSION_TWEAK}")

set(copyright_file ${ORVIK_WINDOWS_SOURCE_ROOT}/packaging/copyright)
file(STRINGS ${copyright_file} copyright_lines REGEX "^Copyright: " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright: *" "" ORVIK_WINDOWS_COPYRIGHT "${copyright_lines}")
string(REGEX REPLACE "^[-0-9, ]+" "" ORVIK_WINDOWS_COPYRIGHT_HOLDER "${ORVIK_WINDOWS_COPYRIGHT}")
if(NOT ORVIK_WINDOWS_COPYRIGHT OR NOT ORVIK_WINDOWS_COPYRIGHT_HOLDER)
    message(FATAL_ERROR "No \"Copyright: YEAR HOLDER\" line in ${copyright_file}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${copyright_file})

# ---------------------------------------------------------------------------
# The icon, from the window icon's PNGs: one .ico for both programs.

find_program(ORVIK_PYTHON3 python3 REQUIRED)
file(GLOB ORVIK_WINDOWS_ICON_PNGS CONFIGURE_DEPENDS ${ORVIK_WINDOWS_SOURCE_ROOT}/ui/resources/icon-*.png)
set(ORVIK_WINDOWS_ICON ${PROJECT_BINARY_DIR}/generated/orvik-updater.ico)
add_custom_command(
    OUTPUT ${ORVIK_WINDOWS_ICON}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/generated
    COMMAND ${ORVIK_PYTHON3} ${ORVIK_WINDOWS_DIR}/make_ico.py ${ORVIK_WINDOWS_ICON} ${ORVIK_WINDOWS_ICON_PNGS}
    DEPENDS ${ORVIK_WINDOWS_ICON_PNGS} ${ORVIK_WINDOWS_DIR}/make_ico.py
    COMMENT "Making the Windows icon"
    VERBATIM)
add_custom_target(orvik_windows_icon DEPENDS ${ORVIK_WINDOWS_ICON})

# One test per program: its resources read back from the built file.
function(orvik_windows_resource_tests)
    if(NOT ORVIK_BUILD_TESTS)
        return()
    endif()
    get_property(targets GLOBAL PROPERTY ORVIK_WINDOWS_RESOURCE_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(description ${target} ORVIK_FILE_DESCRIPTION)
        add_test(NAME windows_resources.${target}
                 COMMAND ${ORVIK_PYTHON3} ${ORVIK_WINDOWS_DIR}/check_resources.py
                         $<TARGET_FILE:${target}> "${description}" ${PROJECT_VERSION}
                         ${ORVIK_WINDOWS_ICON_PNGS})
    endforeach()
endfunction()
cmake_language(DEFER CALL orvik_windows_resource_tests)

# ---------------------------------------------------------------------------
# `cmake --build BUILD --target installer` writes
# BUILD/orvik-updater-VERSION-setup.exe from the two programs.

add_custom_target(installer
    COMMAND sh ${ORVIK_WINDOWS_DIR}/make-installer.sh ${PROJECT_BINARY_DIR}
    COMMENT "Making the Windows installer"
    USES_TERMINAL
    VERBATIM)
add_dependencies(installer orvik-updater orvik-flash)
