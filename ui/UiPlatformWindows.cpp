/*
 * Gives the window constant answers for Windows; the style 0 adds no bits when ORed in.
 */
#include "ui/UiPlatform.h"

#include <wx/strconv.h>

// ---------------------------------------------------------------------------
// Implementation

const wxMBConv& fileNameConversion() {
    return wxConvUTF8;
}

long portListStyle() {
    return 0;
}

bool portBoxShowsOwnText() {
    return false;
}
