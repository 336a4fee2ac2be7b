/*
 * Gives the window fixed answers for POSIX systems, except the path converter, read through
 * wxWidgets' global pointer at each call.
 */
#include "ui/UiPlatform.h"

#include <wx/combobox.h>
#include <wx/strconv.h>

// ---------------------------------------------------------------------------
// Implementation

const wxMBConv& fileNameConversion() {
    return *wxConvFileName;
}

long portListStyle() {
    return wxCB_SIMPLE;
}

bool portBoxShowsOwnText() {
    return true;
}
