// Choosing and opening the MIDI output port.

#include "app/main.h"

#include <wx/stattext.h>

#include <RtMidi.h>

#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

constexpr char kOpenFailedText[] = "Unable to open MIDI Output port: %s";
constexpr char kReadyText[] = "MIDI Port %s Ready.";

} // namespace

// ---------------------------------------------------------------------------
// Handlers

void MainWindow::cmbMIDIOUTOnCombobox(wxCommandEvent& event) {
    if (event.GetEventType() == wxEVT_COMMAND_COMBOBOX_SELECTED)
        selectedPort = event.GetInt();
    midiout->closePort();
    portOpen = false;
    portOpen = OpenMidiOutPort();
    UpdateSendButton();
}

bool MainWindow::OpenMidiOutPort() {
    midiout->closePort();
    if (selectedPort < 0 || static_cast<std::size_t>(selectedPort) >= portNames.size())
        return false;
    const std::string& name = portNames[static_cast<std::size_t>(selectedPort)];

    // Port numbers move when devices come and go: open only the port listed
    // at start-up, never whichever now has its number.
    bool opened = midiout->getPortName(static_cast<unsigned>(selectedPort)) == name;
    if (opened) {
        try {
            openPortChecked(*midiout, midiSession, static_cast<unsigned>(selectedPort));
        } catch (const RtMidiError&) {
            midiout->closePort();
            opened = false;
        }
    }
    if (!opened) {
        alert(formatText(kOpenFailedText, name.c_str()).c_str());
        return false;
    }

    lblStatus->SetLabel(fromBytes(formatText(kReadyText, name.c_str())));
    return true;
}
