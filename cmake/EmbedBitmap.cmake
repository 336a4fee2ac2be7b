# cmake -DINPUT=picture.bmp -DOUTPUT=cover.bmp.h -P EmbedBitmap.cmake
# Written to a temporary file and copied only when different, so that an
# unchanged picture causes no rebuild.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
# 16 bytes per line keeps the header readable.
string(REGEX REPLACE "((0x..,){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated from the banner picture at build time; do not edit.
#pragma once

static const unsigned char cover_bmp[${size}] = {
    ${bytes}
};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
