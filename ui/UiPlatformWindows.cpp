#include "ui/UiPlatform.h"

#include <wx/msgdlg.h>
#include <wx/stattext.h>
#include <wx/strconv.h>

#include <windows.h>

#include <commctrl.h>

#include <cwchar>

#include "texts/FrontEndTexts.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The visible dialog box of this thread that `owner` owns, if any.
struct BoxSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK findOwnedBox(HWND window, LPARAM param) {
    auto* search = reinterpret_cast<BoxSearch*>(param);
    wchar_t name[16] = {};
    // "#32770" is the class of every dialog box, message and task boxes among them.
    if (GetClassNameW(window, name, 16) > 0 && std::wcscmp(name, L"#32770") == 0 &&
        GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window)) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

} // namespace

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

double textScale() {
    return 1.0;
}

void nameForScreenReaders(wxWindow*, wxStaticText*) {
    // Windows names a control that has no text of its own by the static
    // text created just before it, which is how the window builds them.
}

void endQuestion(wxMessageDialog& dialog, int answer) {
    wxWindow* parent = dialog.GetParent();
    if (!parent)
        return;
    BoxSearch search{static_cast<HWND>(parent->GetHWND()), nullptr};
    EnumThreadWindows(GetCurrentThreadId(), findOwnedBox, reinterpret_cast<LPARAM>(&search));
    if (!search.found)
        return;
    const int id = answer == wxID_YES ? IDYES : IDNO;
    // A message box has its buttons as child controls; a task box (what
    // wxWidgets shows with common controls 6) takes its own message.
    if (HWND button = GetDlgItem(search.found, id))
        SendMessageW(search.found, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    else
        SendMessageW(search.found, TDM_CLICK_BUTTON, static_cast<WPARAM>(id), 0);
}
