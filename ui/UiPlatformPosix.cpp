#include "ui/UiPlatform.h"

#include <wx/combobox.h>
#include <wx/strconv.h>

// ---------------------------------------------------------------------------
// Implementation

const wxMBConv& fileNameConversion() {
    return *wxConvFileName;
}

void markRunning() {}

long portListStyle() {
    return wxCB_SIMPLE;
}

bool portBoxShowsOwnText() {
    return true;
}
