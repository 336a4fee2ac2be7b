// Choosing and opening the MIDI output port.

#include "app/main.h"

#include <wx/stattext.h>

#include <RtMidi.h>

#include "firmware/core/FrontEndTexts.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

// kOpenFailedText, then the port's name.
constexpr char kOpenFailedAlert[] = "%s: %s";
constexpr char kReadyText[] = "MIDI Port %s Ready.";

} // namespace

// ---------------------------------------------------------------------------
// Handlers

void MainWindow::cmbMIDIOUTOnCombobox(wxCommandEvent& event) {
    if (event.GetEventType() == wxEVT_COMMAND_COMBOBOX_SELECTED)
        selectedPort = event.GetInt();
    if (midiout)
        closePortChecked(*midiout, midiSession);
    portOpen = false;
    portOpen = OpenMidiOutPort();
    UpdateSendButton();
}

std::string MainWindow::ChosenPortName() const {
    const bool chosen =
        selectedPort >= 0 && static_cast<std::size_t>(selectedPort) < portNames.size();
    return chosen ? portNames[static_cast<std::size_t>(selectedPort)] : "";
}

bool MainWindow::OpenMidiOutPort() {
    if (!midiout)
        return false;
    closePortChecked(*midiout, midiSession);
    if (selectedPort < 0 || static_cast<std::size_t>(selectedPort) >= portNames.size())
        return false;
    const std::string& name = portNames[static_cast<std::size_t>(selectedPort)];

    // Opened by the name it was listed under, wherever it is now: another
    // device might have its old number.
    try {
        openPortNamed(*midiout, midiSession, name);
    } catch (const RtMidiError&) {
        closePortChecked(*midiout, midiSession);
        alert(formatText(kOpenFailedAlert, kOpenFailedText, name.c_str()).c_str());
        return false;
    }

    lblStatus->SetLabel(fromBytes(formatText(kReadyText, name.c_str())));
    return true;
}

bool MainWindow::EnsurePortConnected() {
    if (portOpen && checkPort(*midiout, midiSession, ChosenPortName()) != PortCheck::Gone)
        return true;
    portOpen = OpenMidiOutPort();
    UpdateSendButton();
    return portOpen;
}
