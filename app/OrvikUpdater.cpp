// The application object: start-up of the main window.

#include "app/main.h"

#include <wx/msgdlg.h>

#include <RtMidi.h>

// ---------------------------------------------------------------------------
// Texts

namespace {

constexpr char kNoPortText[] = "No MIDI OUTPUT ports have been found on this computer.\n"
                               "Please connect a MIDI interface and retry.";

constexpr char kNoMidiServiceText[] = "Unable to start the MIDI service of this computer.\n"
                                      "Please check the MIDI setup and retry.";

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
    } catch (const MidiFailure&) {
        // Without a MIDI backend nothing can be sent: say so rather than end
        // without a word. Returning false ends the program with a failure.
        wxMessageBox(wxASCII_STR(kNoMidiServiceText), wxASCII_STR(kAppTitle),
                     wxOK | wxICON_INFORMATION);
        return false;
    } catch (const RtMidiError&) {
        wxMessageBox(wxASCII_STR(kNoMidiServiceText), wxASCII_STR(kAppTitle),
                     wxOK | wxICON_INFORMATION);
        return false;
    }

    window->Show(true);
    if (window->nPorts == 0)
        window->alert(kNoPortText);
    return true;
}
