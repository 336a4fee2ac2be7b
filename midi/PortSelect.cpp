// Choosing and opening the MIDI output port.

#include "app/main.h"

#include <wx/combobox.h>
#include <wx/stattext.h>

#include <RtMidi.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "firmware/core/FrontEndTexts.h"
#include "firmware/core/ShownText.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

// kOpenFailedText, then the port's name.
constexpr char kOpenFailedAlert[] = "%s: %s";
constexpr char kReadyText[] = "MIDI Port %s Ready.";
constexpr char kFoundText[] = "Found %d MIDI OUT ports";

// Where the service gives no notice of its ports' changes, they are listed
// no more often than this.
constexpr std::chrono::seconds kPortPollInterval{1};

// Whether the status line only tells what the port list was: the count, or
// the ready text of the port chosen. Any other text (a file, an error, Done)
// stays true when the list changes.
bool tellsOfPorts(const wxString& status, std::int32_t count, const std::string& chosen) {
    return status == fromBytes(formatText(kFoundText, count)) ||
           (!chosen.empty() &&
            status == fromBytes(formatText(kReadyText, shownText(chosen).c_str())));
}

// True for a JACK output object whose server has not answered: RtMidi's JACK
// output makes its two ring buffers anew at every question it is asked
// then, and never frees the earlier ones, so such an object is not asked.
bool serverless(RtMidiOut& out, const MidiSession& session) {
    return out.getCurrentApi() == RtMidi::UNIX_JACK && !(session.watch && session.watch->alive());
}

// The ports as the library lists them now, in port order.
std::vector<std::string> listPorts(RtMidiOut& out) {
    std::vector<std::string> names;
    const unsigned n = out.getPortCount();
    for (unsigned i = 0; i < n; ++i)
        names.push_back(out.getPortName(i));
    return names;
}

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
    } catch (const MidiFailure&) {
        closePortChecked(*midiout, midiSession);
        alert(formatText(kOpenFailedAlert, kOpenFailedText, shownText(name).c_str()).c_str());
        return false;
    } catch (const RtMidiError&) {
        closePortChecked(*midiout, midiSession);
        alert(formatText(kOpenFailedAlert, kOpenFailedText, shownText(name).c_str()).c_str());
        return false;
    }

    lblStatus->SetLabel(fromBytes(formatText(kReadyText, shownText(name).c_str())));
    return true;
}

void MainWindow::cmbMIDIOUTOnDropdown(wxCommandEvent& event) {
    RefreshPorts();
    event.Skip();
}

void MainWindow::OnPortTimeout(wxTimerEvent&) {
    if (sending || handOver.joinable())
        return;
    if (midiSession.watch && !midiSession.watch->alive()) {
        RenewMidiOut();
        return;
    }
    if (midiSession.watch) {
        if (midiSession.watch->portChanges() != portChangesSeen)
            RefreshPorts();
        return;
    }
    if (std::chrono::steady_clock::now() - portsListedAt < kPortPollInterval)
        return;
    if (midiout && serverless(*midiout, midiSession)) {
        portsListedAt = std::chrono::steady_clock::now();
        // A JACK server that has come since: a new object of its own, whose
        // notices count from now on.
        if (watchService(*midiout, midiSession))
            RenewMidiOut();
        return;
    }
    RefreshPorts();
}

void MainWindow::RefreshPorts() {
    if (sending || handOver.joinable() || !midiout)
        return;
    // Counted before the list is read: a change while it is read is read again.
    if (midiSession.watch)
        portChangesSeen = midiSession.watch->portChanges();
    portsListedAt = std::chrono::steady_clock::now();
    // No server, no ports.
    std::vector<std::string> names =
        serverless(*midiout, midiSession) ? std::vector<std::string>{} : listPorts(*midiout);
    if (names == portNames)
        return;

    const std::string chosen = ChosenPortName();
    const bool countShown = lblStatus->GetLabel() == fromBytes(formatText(kFoundText, nPorts));
    const bool portsTold = tellsOfPorts(lblStatus->GetLabel(), nPorts, chosen);
    portNames = std::move(names);
    nPorts = static_cast<std::int32_t>(portNames.size());
    const auto found = std::find(portNames.begin(), portNames.end(), chosen);
    const bool stillListed = !chosen.empty() && found != portNames.end();
    selectedPort = stillListed ? static_cast<std::int32_t>(found - portNames.begin()) : -1;

    cmbMIDIOUT->Clear();
    for (std::int32_t i = 0; i < nPorts; ++i)
        cmbMIDIOUT->Append(wxString::Format(wxT("%d) "), i + 1) +
                           shownBytes(portNames[static_cast<std::size_t>(i)]));
    if (stillListed)
        cmbMIDIOUT->SetSelection(selectedPort);

    if (!stillListed && !chosen.empty()) {
        // Gone from the service: nothing more can reach it.
        closePortChecked(*midiout, midiSession);
        portOpen = false;
        UpdateSendButton();
    }
    if (countShown || (!stillListed && portsTold))
        lblStatus->SetLabel(fromBytes(formatText(kFoundText, nPorts)));
}

void MainWindow::RenewMidiOut() {
    const bool portsTold = tellsOfPorts(lblStatus->GetLabel(), nPorts, ChosenPortName());
    // The old object still lists the gone server's ports, and opens nothing.
    closeAndDelete(std::unique_ptr<RtMidiOut>(midiout), midiSession);
    midiout = nullptr;
    midiSession.ownPort.clear();
    midiSession.connectedTo.clear();
    midiSession.inFlight = false;
    portOpen = false;
    selectedPort = -1;
    try {
        midiout = createMidiOut(midiSession, kWindowClientName).release();
    } catch (const std::exception&) {
        // Nothing to list: the ports below go.
    }
    if (midiout)
        watchService(*midiout, midiSession);
    portNames.clear();
    nPorts = 0;
    cmbMIDIOUT->Clear();
    if (portsTold)
        lblStatus->SetLabel(fromBytes(formatText(kFoundText, nPorts)));
    UpdateSendButton();
    RefreshPorts();
}

bool MainWindow::EnsurePortConnected() {
    if (portOpen && checkPort(*midiout, midiSession, ChosenPortName()) != PortCheck::Gone)
        return true;
    portOpen = OpenMidiOutPort();
    UpdateSendButton();
    return portOpen;
}
