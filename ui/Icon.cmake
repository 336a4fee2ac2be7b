# The window's icon, built into the program from the PNGs that
# ui/resources/make_icon.py draws (the same files are installed for the
# desktop's icon theme).
#
# Included from the top CMakeLists.txt, this file declares the rule and sets
# ORVIK_ICON_HEADER; run as `cmake -DOUTPUT=icon_png.h -DINPUTS=a.png;b.png
# -P Icon.cmake`, it writes the header. One file, so that the rule and the
# generator cannot drift apart.

if(NOT CMAKE_SCRIPT_MODE_FILE)
    set(ORVIK_ICON_SIZES 48 128 256)
    set(ORVIK_ICON_PNGS "")
    foreach(size IN LISTS ORVIK_ICON_SIZES)
        list(APPEND ORVIK_ICON_PNGS ${CMAKE_CURRENT_LIST_DIR}/resources/icon-${size}.png)
    endforeach()
    set(ORVIK_ICON_HEADER ${PROJECT_BINARY_DIR}/generated/icon_png.h)
    add_custom_command(
        OUTPUT ${ORVIK_ICON_HEADER}
        COMMAND ${CMAKE_COMMAND} "-DINPUTS=${ORVIK_ICON_PNGS}" -DOUTPUT=${ORVIK_ICON_HEADER}
                -P ${CMAKE_CURRENT_LIST_FILE}
        DEPENDS ${ORVIK_ICON_PNGS} ${CMAKE_CURRENT_LIST_FILE}
        COMMENT "Embedding the window icon"
        VERBATIM)
    return()
endif()

# Script mode: one array per PNG, then a table of them, so that the C++ side
# needs no change when a size is added.
set(arrays "")
set(table "")
set(index 0)
foreach(input IN LISTS INPUTS)
    file(READ "${input}" hex HEX)
    string(LENGTH "${hex}" hexlen)
    math(EXPR size "${hexlen} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
    string(APPEND arrays "static const unsigned char icon_png_${index}[${size}] = {\n    ${bytes}\n};\n\n")
    string(APPEND table "    {icon_png_${index}, sizeof(icon_png_${index})},\n")
    math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated from the icon PNGs at build time; do not edit.
#pragma once

#include <cstddef>

${arrays}struct IconPng {
    const unsigned char* data;
    std::size_t size;
};

static const IconPng icon_pngs[] = {
${table}};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
