# Fails when the firmware key stands in the program as plain text.
# Compared as hex, so that any byte of the key is matched literally.
file(READ "${KEYFILE}" key HEX)
file(READ "${BINARY}" binary HEX)
string(FIND "${binary}" "${key}" at)
if(NOT at EQUAL -1)
    message(FATAL_ERROR "The firmware key is readable in ${BINARY}")
endif()
# Guards the check itself: the program's title must be found the same way.
string(HEX "Orvik Updater v.1.0" title)
string(TOLOWER "${title}" title)
string(FIND "${binary}" "${title}" at)
if(at EQUAL -1)
    message(FATAL_ERROR "The program's own title was not found in ${BINARY}")
endif()
message(STATUS "The firmware key does not appear in ${BINARY}")
