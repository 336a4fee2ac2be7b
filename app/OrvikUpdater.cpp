// The application object: start-up of the main window.

#include "app/main.h"

#include <wx/msgdlg.h>

#include <RtMidi.h>

#include "firmware/core/FrontEndTexts.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

// kNoPortText, then what to do.
constexpr char kNoPortAlert[] = "%s\nPlease connect a MIDI interface and retry.";

// kNoMidiServiceText, then what to do.
constexpr char kNoMidiServiceAlert[] = "%s.\nPlease check the MIDI setup and retry.";

} // namespace

// ---------------------------------------------------------------------------
// Implementation

OrvikUpdater::~OrvikUpdater() = default;

bool OrvikUpdater::OnInit() {
    if (!wxApp::OnInit())
        return false;

    MainWindow* window = nullptr;
    try {
        window = new MainWindow(nullptr, wxID_ANY, wxASCII_STR(kAppTitle), wxDefaultPosition,
                                wxSize(500, 320), wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    } catch (const RtMidiError&) {
        // Without a MIDI backend nothing can be sent: say so rather than end
        // without a word. Returning false ends the program with a failure.
        wxMessageBox(wxASCII_STR(formatText(kNoMidiServiceAlert, kNoMidiServiceText).c_str()),
                     wxASCII_STR(kAppTitle),
                     wxOK | wxICON_INFORMATION);
        return false;
    }

    window->Show(true);
    if (window->nPorts == 0)
        window->alert(formatText(kNoPortAlert, kNoPortText).c_str());
    return true;
}
