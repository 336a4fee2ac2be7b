#include "ui/UiPlatform.h"

#include <wx/strconv.h>

#include <windows.h>

#include "firmware/core/FrontEndTexts.h"

// ---------------------------------------------------------------------------
// Implementation

const wxMBConv& fileNameConversion() {
    return wxConvUTF8;
}

void markRunning() {
    // Never closed: the system drops it when the process ends, however it ends.
    CreateMutexA(nullptr, FALSE, kRunningMarkName);
}

long portListStyle() {
    return 0;
}

bool portBoxShowsOwnText() {
    return false;
}
