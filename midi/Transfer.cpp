// The timed SysEx transfer: one message per tick.

#include "app/main.h"

#include <RtMidi.h>

#include "midi/SysexStream.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

constexpr char kStartText[] = "Sending MIDI... Don't touch anything!";
constexpr char kProgressText[] = "Sent %d/%d bytes (%d%%)";
constexpr char kDoneText[] = "Done. Sent %d bytes.";
constexpr char kSendFailedText[] = "Unknown error sending MIDI data.";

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
    const std::size_t len = fileLen > 0 ? static_cast<std::size_t>(fileLen) : 0;
    const auto* data = reinterpret_cast<const unsigned char*>(fileData);
    const std::size_t end = messageEnd(data, sendPos, len);
    if (end > sendPos) {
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
