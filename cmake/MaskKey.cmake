# cmake -DINPUT=key.txt -DOUTPUT=FirmwareKeyData.cpp -P MaskKey.cmake
# Each key byte is stored XORed with a byte of a simple running mask; the
# program undoes it once at run time. This keeps the key out of `strings`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hexlen)
math(EXPR size "${hexlen} / 2")
set(bytes "")
set(mask 90)
math(EXPR last "${size} - 1")
foreach(i RANGE 0 ${last})
    math(EXPR pos "${i} * 2")
    string(SUBSTRING "${hex}" ${pos} 2 byte)
    math(EXPR masked "0x${byte} ^ ${mask}" OUTPUT_FORMAT HEXADECIMAL)
    string(APPEND bytes "${masked}, ")
    math(EXPR mask "(${mask} * 37 + 11) % 256")
endforeach()
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from the firmware key setting; do not edit.
#include \"firmware/core/FirmwareKey.h\"

extern const unsigned char kMaskedFirmwareKey[] = {${bytes}};
extern const unsigned long kMaskedFirmwareKeyLen = ${size};
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
