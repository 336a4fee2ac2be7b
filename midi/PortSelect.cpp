// Choosing and opening the MIDI output port.

#include "app/main.h"

#include <wx/combobox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "texts/FrontEndTexts.h"
#include "firmware/core/ShownText.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

// kOpenFailedText, then the port's name.
constexpr char kOpenFailedAlert[] = "%s: %s";
constexpr char kReadyText[] = "MIDI Port %s Ready.";
constexpr char kAwaitedText[] = "Waiting for MIDI Port %s to come back...";
constexpr char kFoundText[] = "Found %d MIDI OUT ports";

// Where the service gives no notice of its ports' changes, they are listed
// no more often than this.
constexpr std::chrono::seconds kPortPollInterval{1};

// Beside the sequencer, a JACK server that was not there is looked for no
// more often than this: each look is a client that tries to join.
constexpr std::chrono::seconds kJackLookInterval{2};

// The status line that tells of port `name`, in `format`: the name shown as
// the list shows it.
wxString portStatus(const char* format, const std::string& name) {
    return fromBytes(formatText(format, shownText(name).c_str()));
}

// Whether the status line only tells what the port list was: the count, the
// ready text of the port chosen, or the wait for the one awaited. Any other
// text (a file, an error, Done) stays true when the list changes.
bool tellsOfPorts(const wxString& status, std::int32_t count, const std::string& chosen,
                  const std::string& awaited) {
    return status == fromBytes(formatText(kFoundText, count)) ||
           (!chosen.empty() && status == portStatus(kReadyText, chosen)) ||
           (!awaited.empty() && status == portStatus(kAwaitedText, awaited));
}

// Whether the status line tells that the last transfer was done: it stays
// while the instrument restarts into its new firmware, since that outcome is
// what the person comes back to read.
bool tellsOfDone(const wxString& status) {
    return status.StartsWith(wxT("Done. "));
}

// The line under a failure's reason that says how far the update got and
// that it is not complete; empty when `status` has none. It stays under the
// wait for the port and under its ready text, until the next transfer.
wxString outcomeLine(const wxString& status) {
    const int newline = status.Find('\n');
    if (newline == wxNOT_FOUND)
        return wxString();
    const wxString line = status.Mid(static_cast<std::size_t>(newline) + 1);
    return line.EndsWith(wxT("The update is not complete.")) ? line : wxString();
}

// `text`, with the outcome line of `before` under it when it has one.
wxString keepingOutcome(const wxString& text, const wxString& before) {
    const wxString outcome = outcomeLine(before);
    return outcome.empty() ? text : text + wxT("\n") + outcome;
}

} // namespace

// ---------------------------------------------------------------------------
// Handlers

void MainWindow::cmbMIDIOUTOnCombobox(wxCommandEvent& event) {
    if (event.GetEventType() == wxEVT_COMMAND_COMBOBOX_SELECTED)
        selectedPort = event.GetInt();
    // A port the person chose ends the wait for another.
    awaitedPort.clear();
    if (output)
        output->close();
    portOpen = false;
    portOpen = OpenMidiOutPort();
    UpdateSendButton();
}

std::string MainWindow::ChosenPortName() const {
    const bool chosen =
        selectedPort >= 0 && static_cast<std::size_t>(selectedPort) < portNames.size();
    return chosen ? portNames[static_cast<std::size_t>(selectedPort)] : "";
}

std::string MainWindow::ChosenServiceName() const {
    const std::string listed = ChosenPortName();
    return output && output->isJackPort(listed) ? servicePortName(listed) : listed;
}

std::vector<std::string> MainWindow::ListPorts() {
    // No server, no ports.
    if (!output->hasJackBeside() && output->serverless())
        return {};
    return output->portNames();
}

void MainWindow::FollowOutput() {
    midiout = output ? &output->raw() : nullptr;
}

bool MainWindow::DropJackBeside() {
    // The sequencer's object stays, as midiout; a JACK port chosen is
    // awaited like any port that goes.
    if (!output->dropJackIfGone())
        return false;
    FollowOutput();
    RefreshPorts();
    return true;
}

void MainWindow::LookForJackBeside() {
    if (output && output->lookForJackBeside(kJackLookInterval))
        RefreshPorts();
}

bool MainWindow::OpenMidiOutPort() {
    if (!output)
        return false;
    output->close();
    if (selectedPort < 0 || static_cast<std::size_t>(selectedPort) >= portNames.size())
        return false;
    const std::string& name = portNames[static_cast<std::size_t>(selectedPort)];

    // Opened by the name it was listed under, wherever it is now: another
    // device might have its old number. midiout follows it to its service.
    try {
        output->openNamed(name);
    } catch (const MidiFailure&) {
        output->close();
        FollowOutput();
        alert(formatText(kOpenFailedAlert, kOpenFailedText, shownText(name).c_str()).c_str());
        return false;
    }
    FollowOutput();

    awaitedPort.clear();
    lblStatus->SetLabel(portStatus(kReadyText, name));
    return true;
}

void MainWindow::cmbMIDIOUTOnDropdown(wxCommandEvent& event) {
    RefreshPorts();
    event.Skip();
}

void MainWindow::OnPortTimeout(wxTimerEvent&) {
    if (sending || handOver.joinable())
        return;
    // The list waits for the box: see boxShown.
    if (boxShown)
        return;
    if (!output)
        return;
    if (output->hasJackBeside()) {
        if (DropJackBeside())
            return;
    } else if (output->serverGone()) {
        RenewMidiOut();
        return;
    }
    LookForJackBeside();
    // A port that a transfer found gone is looked for at once.
    if (!awaitedPort.empty() && selectedPort >= 0) {
        RefreshPorts();
        return;
    }
    // JACK's notices; beside the sequencer, whose ports are listed anew
    // every so often, as well as those.
    if (ServerWatch* watch = output->jackWatch()) {
        if (watch->portChanges() != portChangesSeen) {
            RefreshPorts();
            return;
        }
        if (!output->hasJackBeside())
            return;
    }
    if (std::chrono::steady_clock::now() - portsListedAt < kPortPollInterval)
        return;
    if (output->serverless()) {
        portsListedAt = std::chrono::steady_clock::now();
        // A JACK server that has come since: a new object of its own, whose
        // notices count from now on.
        if (output->watch())
            RenewMidiOut();
        return;
    }
    RefreshPorts();
}

void MainWindow::RefreshPorts() {
    if (sending || handOver.joinable() || !output)
        return;
    // Counted before the list is read: a change while it is read is read again.
    if (ServerWatch* watch = output->jackWatch())
        portChangesSeen = watch->portChanges();
    portsListedAt = std::chrono::steady_clock::now();
    std::vector<std::string> names = ListPorts();
    const ChosenPortState state = ChosenState();
    // Whether the chosen port is shown as listed: one that is lost is
    // followed even in a list that reads as before, one already awaited only
    // in a changed list.
    const bool shownListed = selectedPort >= 0;
    if (names == portNames && !(state == ChosenPortState::Lost && shownListed))
        return;

    const std::string chosen = awaitedPort.empty() ? ChosenPortName() : awaitedPort;
    const ChosenPortStep step = followChosenPort(chosen, state, names);
    const bool countShown = lblStatus->GetLabel() == fromBytes(formatText(kFoundText, nPorts));
    const bool portsTold =
        tellsOfPorts(lblStatus->GetLabel(), nPorts, ChosenPortName(), awaitedPort);
    const wxString shownBefore = lblStatus->GetLabel();
    portNames = std::move(names);
    nPorts = static_cast<std::int32_t>(portNames.size());
    const bool listed = step.kind == ChosenPortStep::Keep || step.kind == ChosenPortStep::Reopen;
    selectedPort = listed ? static_cast<std::int32_t>(step.index) : -1;

    cmbMIDIOUT->Clear();
    for (std::int32_t i = 0; i < nPorts; ++i)
        cmbMIDIOUT->Append(wxString::Format(wxT("%d) "), i + 1) +
                           shownBytes(portNames[static_cast<std::size_t>(i)]));
    if (listed)
        cmbMIDIOUT->SetSelection(selectedPort);
    if (countShown)
        lblStatus->SetLabel(fromBytes(formatText(kFoundText, nPorts)));

    switch (step.kind) {
    case ChosenPortStep::None:
    case ChosenPortStep::Keep:
        break;
    case ChosenPortStep::Await:
        // Gone from the service (unplugged, or switched off to be switched on
        // in its update mode): nothing more can reach it until it is back.
        output->close();
        portOpen = false;
        awaitedPort = chosen;
        if (shownListed && !tellsOfDone(shownBefore))
            lblStatus->SetLabel(keepingOutcome(portStatus(kAwaitedText, chosen), shownBefore));
        UpdateSendButton();
        break;
    case ChosenPortStep::Forget:
        output->close();
        portOpen = false;
        if (portsTold)
            lblStatus->SetLabel(fromBytes(formatText(kFoundText, nPorts)));
        UpdateSendButton();
        break;
    case ChosenPortStep::Reopen:
        // Back under its name: a new port, connected anew, with nothing for
        // the person to do. Last, since a failure is told with a box.
        awaitedPort.clear();
        portOpen = false;
        portOpen = OpenMidiOutPort();
        if (!portOpen)
            lblStatus->SetLabel(fromBytes(formatText(kFoundText, nPorts)));
        else if (tellsOfDone(shownBefore))
            lblStatus->SetLabel(shownBefore);
        else
            lblStatus->SetLabel(keepingOutcome(lblStatus->GetLabel(), shownBefore));
        UpdateSendButton();
        break;
    }
}

ChosenPortState MainWindow::ChosenState() {
    if (!awaitedPort.empty())
        return ChosenPortState::Lost;
    const std::string chosen = ChosenPortName();
    if (chosen.empty() || !portOpen)
        return ChosenPortState::Unopened;
    // An instrument switched off and on between two looks is listed as
    // before, but what was opened no longer reaches it.
    if (output->session().serverWatch() && output->check(chosen) == PortCheck::Gone)
        return ChosenPortState::Lost;
    return ChosenPortState::Open;
}

void MainWindow::RenewMidiOut() {
    const bool portsTold =
        tellsOfPorts(lblStatus->GetLabel(), nPorts, ChosenPortName(), awaitedPort);
    // The old object still lists the gone server's ports, and opens nothing.
    midiout = nullptr;
    output.reset();
    portOpen = false;
    // The port chosen was on the server that went.
    selectedPort = -1;
    awaitedPort.clear();
    try {
        output = std::make_unique<MidiOutput>(kWindowClientName);
        output->watch();
    } catch (const std::exception&) {
        // Nothing to list: the ports below go.
    }
    FollowOutput();
    portNames.clear();
    nPorts = 0;
    cmbMIDIOUT->Clear();
    if (portsTold)
        lblStatus->SetLabel(fromBytes(formatText(kFoundText, nPorts)));
    UpdateSendButton();
    RefreshPorts();
}

bool MainWindow::EnsurePortConnected() {
    if (portOpen && output->check(ChosenPortName()) != PortCheck::Gone)
        return true;
    portOpen = OpenMidiOutPort();
    UpdateSendButton();
    return portOpen;
}
