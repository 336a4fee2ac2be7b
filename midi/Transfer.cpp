// The timed SysEx transfer: one message per tick.

#include "app/main.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <RtMidi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "midi/SysexStream.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

constexpr char kStartText[] = "Sending MIDI... Don't touch anything!";
constexpr char kProgressText[] = "Sent %d/%d bytes (%d%%)";
constexpr char kDoneText[] = "Done. Sent %d bytes.";
constexpr char kSendFailedText[] = "Unknown error sending MIDI data.";
constexpr char kPortGoneText[] =
    "ERROR: The MIDI port is gone: %s\nSent %d of %d bytes. The update is not complete.";

} // namespace

// ---------------------------------------------------------------------------
// Handlers

void MainWindow::btnSendOnButtonClick(wxCommandEvent&) {
    if (sending) {
        SendStop();
        return;
    }
    std::snprintf(msgText, sizeof(msgText), "%s", kStartText);
    lblStatus->SetLabel(fromBytes(msgText));
    sendPos = 0;
    timer->Start(kSendIntervalMs, wxTIMER_CONTINUOUS);
    sending = true;
    // Another file or port mid-way would send the instrument a mix.
    btnOpen->Enable(false);
    cmbMIDIOUT->Enable(false);
}

void MainWindow::OnTimerTimeout(wxTimerEvent&) {
    // A tick already queued when the transfer ended must not send on.
    if (!sending)
        return;
    const std::size_t len = fileLen > 0 ? static_cast<std::size_t>(fileLen) : 0;
    const auto* data = reinterpret_cast<const unsigned char*>(fileData);
    const std::size_t end = messageEnd(data, sendPos, len);
    if (end > sendPos) {
        // Gone has ended the transfer. Busy: the server has not taken the
        // message before, and sending now could block the window, so this
        // message waits for the next tick.
        if (WatchPort() != PortCheck::Ready)
            return;
        const std::vector<unsigned char> message(data + sendPos, data + end);
        sendPos = static_cast<std::uint32_t>(end);
        try {
            sendChecked(*midiout, midiSession, message);
        } catch (const RtMidiError&) {
            // A firmware with a block missing must not be reported as sent.
            SendStop();
            alert(kSendFailedText);
            return;
        }
    }

    std::snprintf(msgText, sizeof(msgText), kProgressText, static_cast<int>(sendPos), fileLen,
                  static_cast<int>(progressPercent(sendPos, static_cast<std::uint32_t>(fileLen))));
    btnSend->SetLabel(fromBytes(msgText));
    gaugeProgress->SetValue(static_cast<int>(sendPos));

    if (sendPos >= static_cast<std::uint32_t>(fileLen)) {
        if (WatchPort() == PortCheck::Gone)
            return;
        SendStop();
        std::snprintf(msgText, sizeof(msgText), kDoneText, fileLen);
        lblStatus->SetLabel(fromBytes(msgText));
    }
}

void MainWindow::SendStop() {
    sending = false;
    gaugeProgress->SetValue(0);
    btnSend->SetLabel(wxT("SEND MIDI"));
    lblStatus->SetLabel(wxEmptyString);
    btnOpen->Enable(true);
    cmbMIDIOUT->Enable(true);
    UpdateSendButton();
    timer->Stop();
}

PortCheck MainWindow::WatchPort() {
    const bool chosen =
        selectedPort >= 0 && static_cast<std::size_t>(selectedPort) < portNames.size();
    const std::string name = chosen ? portNames[static_cast<std::size_t>(selectedPort)] : "";
    const PortCheck port = checkPort(*midiout, midiSession, name);
    if (port == PortCheck::Gone) {
        // Unplugged, the receiving program quit or the server died: what is
        // left would go nowhere, so the transfer ends here and says how far it got.
        SendStop();
        alert(formatText(kPortGoneText, name.c_str(), static_cast<int>(sendPos), fileLen).c_str());
    }
    return port;
}
