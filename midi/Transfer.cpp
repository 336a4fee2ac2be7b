// The timed SysEx transfer: one message per tick of the pace, each handed
// over once the MIDI service has taken the one before it; where the send
// blocks until the message has gone, on a thread of its own.

#include "app/main.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "texts/FrontEndTexts.h"
#include "firmware/core/ShownText.h"
#include "firmware/core/SysexStream.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts and constants

namespace {

constexpr char kStartText[] = "Sending MIDI... Don't touch anything!";
constexpr char kWaitingText[] = "Waiting for the MIDI service...";
constexpr char kProgressText[] = "Sent %d/%d bytes (%d%%)";
constexpr char kDoneText[] = "Done. Sent %d bytes.";
constexpr char kStoppedText[] = "Stopped. Sent %d of %d bytes. The update is not complete.";
// kSendFailedText as a sentence.
constexpr char kSendFailedAlert[] = "%s.";
// kPortGoneText, kStalledText or kOtherSenderJoinedText, the port's name and
// the counts.
constexpr char kPortFailedText[] =
    "ERROR: %s: %s\nSent %d of %d bytes. The update is not complete.";
// kDroppedText, the message's number, kDroppedAfterText.
constexpr char kDroppedAlert[] = "ERROR: %s %d %s.\nThe instrument may have missed it. The update "
                                 "is not complete.";
// After a failure's first line, on a line of its own.
constexpr char kCountsText[] = "Sent %d of %d bytes. The update is not complete.";
// kOtherSenderText, the port, kOtherSenderNamesText, the other ports' names
// and kOtherSenderMixText.
constexpr char kOtherSenderAlert[] = "ERROR: %s: %s\n%s: %s\n%s, then press SEND MIDI again.";
// kNotDeliveredText, the message's number, why, and the counts.
constexpr char kNotDeliveredAlert[] =
    "ERROR: %s %d: %s\nSent %d of %d bytes. The update is not complete.";
// kPortTooShortText, the longest message's size and the port's limit.
constexpr char kPortTooShortAlert[] =
    "ERROR: %s: %d bytes; it takes at most %d.\nNothing was sent.";
// kPortBusyText, then the port's name.
constexpr char kLockHeldText[] = "ERROR: %s: %s";
// The port's name, then why no lock could be had.
constexpr char kNoLockText[] =
    "WARNING: No other update can be kept off this port: %s\n%s.\nSending anyway.";

// How often a message in flight is looked at: the JACK server has taken one,
// and told of any overrun meanwhile, within three of its cycles, some 16 to
// 64 ms at the usual settings.
constexpr int kPollMs = 10;

using Clock = std::chrono::steady_clock;

// Whether a send that threw `error` (null: it did not) counts as gone out.
// False for the MIDI layer's and the library's failures; anything else is
// thrown on, as the send itself would have thrown it.
bool wentOut(const std::exception_ptr& error) {
    if (!error)
        return true;
    try {
        std::rethrow_exception(error);
    } catch (const MidiFailure&) {
    }
    return false;
}

// Milliseconds for a one-shot timer to `t`: a timer counts whole
// milliseconds and wakes no sooner than asked. A tick is its slot, if it
// came early by the clock: the next comes an interval after it at the latest.
int msUntil(Clock::time_point t) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now());
    return static_cast<int>(std::clamp<long>(wait.count(), 1, kSendIntervalMs));
}

} // namespace

// ---------------------------------------------------------------------------
// Handlers

void MainWindow::btnSendOnButtonClick(wxCommandEvent&) {
    if (sending) {
        pacer->stop();
        SendStop();
        // The message in flight still goes out: the count follows it.
        stopReport = true;
        ReportStop();
        return;
    }
    stopReport = false;
    // An instrument that restarted is listed as before but no longer
    // connected: it is opened afresh, or the press says why it cannot be.
    if (!EnsurePortConnected())
        return;
    // A port that takes less than the service carries (a receiver's input
    // pool, a rawmidi buffer) would lose that message and every later one.
    const std::size_t takes = output->portMaxMessage(ChosenPortName());
    const std::size_t largest =
        planTransfer(reinterpret_cast<const unsigned char*>(fileData),
                     fileLen > 0 ? static_cast<std::size_t>(fileLen) : 0, kSendInterval)
            .largest;
    if (largest > takes) {
        alert(formatText(kPortTooShortAlert, kPortTooShortText, static_cast<int>(largest),
                         static_cast<int>(takes))
                  .c_str());
        return;
    }
    // Two updates to one instrument would feed it a mix of both. Where no
    // lock can be had at all (a lock folder another user closed, a computer
    // without /run/lock), the update goes on once the user has been told:
    // refusing would leave such a computer with no way to update.
    const std::string port = ChosenPortName();
    PortLock::Result lock = PortLock::take(ChosenServiceName());
    if (lock.kind == PortLock::Result::Held) {
        alert(formatText(kLockHeldText, kPortBusyText, shownText(port).c_str()).c_str());
        return;
    }
    // A sequencer's clock or notes inside a SysEx frame would spoil the
    // update. Asked once the lock is held, so that another update of ours is
    // told as such.
    const std::vector<std::string> others = otherSenders(output->session());
    if (!others.empty()) {
        std::string names;
        for (const std::string& other : others)
            names += (names.empty() ? "" : ", ") + shownText(other);
        alert(formatText(kOtherSenderAlert, kOtherSenderText, shownText(ChosenPortName()).c_str(),
                         kOtherSenderNamesText, names.c_str(), kOtherSenderMixText)
                  .c_str());
        return;
    }
    if (lock.kind == PortLock::Result::Unavailable)
        alert(formatText(kNoLockText, port.c_str(), lock.problem.c_str()).c_str());
    sendLock = std::move(lock.lock);
    std::snprintf(msgText, sizeof(msgText), "%s", kStartText);
    lblStatus->SetLabel(fromBytes(msgText));
    sendPos = 0;
    output->beginTransfer();
    waitingShown = false;
    pacer.emplace(reinterpret_cast<const unsigned char*>(fileData),
                  fileLen > 0 ? static_cast<std::size_t>(fileLen) : 0, kSendInterval,
                  std::chrono::milliseconds(kPollMs), std::chrono::milliseconds(0), Clock::now());
    timer.StartOnce(kSendIntervalMs);
    sending = true;
    // Another file or port mid-way would send the instrument a mix.
    btnOpen->Enable(false);
    cmbMIDIOUT->Enable(false);
}

void MainWindow::OnTimerTimeout(wxTimerEvent&) {
    TransferStep(true);
}

void MainWindow::OnPollTimeout(wxTimerEvent&) {
    FollowTransfer();
}

void MainWindow::FollowTransfer() {
    if (sending)
        TransferStep(false);
    else if (stopReport)
        ReportStop();
}

void MainWindow::OnClose(wxCloseEvent& event) {
    if (sending && event.CanVeto()) {
        if (!ask("An update is running. Stop it and close the window?")) {
            event.Veto();
            return;
        }
        SendStop();
    }
    Destroy();
}

// ---------------------------------------------------------------------------
// The transfer's steps

void MainWindow::TransferStep(bool onTick) {
    // A tick already queued when the transfer ended must not send on.
    if (!sending)
        return;
    if (onTick)
        pacer->slotCame();
    if (handOver.joinable()) {
        // Nothing else touches the output while its send is under way; its
        // return comes through the event queue (StartHandOver).
        if (!sendReturned)
            return;
        if (!wentOut(JoinHandOver())) {
            // A firmware with a block missing must not be reported as sent.
            FailTransfer(formatText(kSendFailedAlert, kSendFailedText));
            return;
        }
    }
    const auto* data = reinterpret_cast<const unsigned char*>(fileData);
    for (;;) {
        const PortCheck port = output->check(ChosenPortName());
        const PaceStep step =
            pacer->next(Clock::now(), {port, earliestNextSend(output->session(), kSendInterval),
                                       output->session().droppedMessageNumber()});
        if (step.kind == PaceStep::Failed) {
            PortFailed(step);
            return;
        }
        ShowProgress();
        const bool inFlight = step.kind == PaceStep::Wait && step.reason == PaceStep::InFlight;
        if (inFlight && step.late) {
            lblStatus->SetLabel(fromBytes(kWaitingText));
            waitingShown = true;
        } else if (waitingShown && !inFlight) {
            lblStatus->SetLabel(fromBytes(kStartText));
            waitingShown = false;
        }
        if (step.kind == PaceStep::Done) {
            SendStop();
            std::snprintf(msgText, sizeof(msgText), kDoneText, fileLen);
            lblStatus->SetLabel(fromBytes(msgText));
            return;
        }
        if (step.kind == PaceStep::Wait) {
            (step.reason == PaceStep::Slot ? timer : pollTimer).StartOnce(msUntil(step.at));
            return;
        }
        const std::vector<unsigned char> message(data + step.begin, data + step.end);
        pacer->sent();
        sendPos = static_cast<std::uint32_t>(pacer->position());
        // The next message's tick, on the grid the pace keeps.
        timer.StartOnce(msUntil(pacer->slot()));
        if (output->sendBlocks() && StartHandOver(message))
            return;
        try {
            output->send(message);
        } catch (const MidiNotDelivered& e) {
            FailTransfer(formatText(kNotDeliveredAlert, kNotDeliveredText,
                                    static_cast<int>(e.message()), e.what(),
                                    static_cast<int>(output->session().takenBytes()), fileLen));
            return;
        } catch (const MidiFailure&) {
            // A firmware with a block missing must not be reported as sent.
            FailTransfer(formatText(kSendFailedAlert, kSendFailedText));
            return;
        }
        // Taken at once where the service delivers as it is called; else
        // looked at again shortly.
    }
}

bool MainWindow::StartHandOver(std::vector<unsigned char> message) {
    sendReturned = false;
    sendError = nullptr;
    try {
        handOver = std::thread([this, message = std::move(message)] {
            try {
                output->send(message);
            } catch (...) {
                sendError = std::current_exception();
            }
            sendReturned = true;
            // The window goes on from its own thread. The destructor joins
            // this thread first, and the window's queued calls go with it.
            CallAfter(&MainWindow::FollowTransfer);
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

std::exception_ptr MainWindow::JoinHandOver() {
    if (handOver.joinable())
        handOver.join();
    return std::exchange(sendError, nullptr);
}

void MainWindow::ReportStop() {
    if (handOver.joinable()) {
        // The send under way goes out, or fails, before anything else may
        // use the output: the controls wait for it, the count follows it.
        // (Only this thread counts what was taken.)
        if (!sendReturned) {
            lblStatus->SetLabel(fromBytes(formatText(
                kStoppedText, static_cast<int>(output->session().takenBytes()), fileLen)));
            return;
        }
        // One that failed is not counted, and the stop says no more than that.
        JoinHandOver();
        btnOpen->Enable(true);
        cmbMIDIOUT->Enable(true);
        UpdateSendButton();
    }
    const PaceStep step = pacer->next(Clock::now(), {output->check(ChosenPortName())});
    lblStatus->SetLabel(fromBytes(
        formatText(kStoppedText, static_cast<int>(output->session().takenBytes()), fileLen)));
    if (step.kind == PaceStep::Wait)
        pollTimer.StartOnce(kPollMs);
    else
        stopReport = false;
}

void MainWindow::ShowProgress() {
    const auto taken = static_cast<std::uint32_t>(output->session().takenBytes());
    if (output->session().takenMessages() == 0)
        return;
    std::snprintf(msgText, sizeof(msgText), kProgressText, static_cast<int>(taken), fileLen,
                  static_cast<int>(progressPercent(taken, static_cast<std::uint32_t>(fileLen))));
    // Looked at after every hand-over and every tick: the toolkit lays a
    // control out anew at each change, so only a change is made.
    const wxString label = fromBytes(msgText);
    if (btnSend->GetLabel() != label)
        btnSend->SetLabel(label);
    if (gaugeProgress->GetValue() != static_cast<int>(taken))
        gaugeProgress->SetValue(static_cast<int>(taken));
}

void MainWindow::SendStop() {
    // A close question asked during the transfer has no more to ask.
    EndQuestion();
    sending = false;
    waitingShown = false;
    gaugeProgress->SetValue(0);
    btnSend->SetLabel(wxT("SEND MIDI"));
    lblStatus->SetLabel(wxEmptyString);
    // A send still under way keeps the output: see ReportStop.
    btnOpen->Enable(!handOver.joinable());
    cmbMIDIOUT->Enable(!handOver.joinable());
    UpdateSendButton();
    timer.Stop();
    pollTimer.Stop();
    sendLock.release();
}

void MainWindow::FailTransfer(const std::string& text) {
    const int taken = static_cast<int>(output->session().takenBytes());
    SendStop();
    alert(text.c_str());
    // Once the box is closed, the window still says how the update ended:
    // the reason on the first line, the counts on the second, each shortened
    // only when it does not fit.
    std::string first = text.substr(0, text.find('\n'));
    if (!first.empty() && first.back() != '.')
        first += '.';
    lblStatus->SetLabel(fromBytes(first + "\n" + formatText(kCountsText, taken, fileLen)));
}

void MainWindow::PortFailed(const PaceStep& step) {
    const std::string name = ChosenPortName();
    const int taken = static_cast<int>(output->session().takenBytes());
    switch (step.failure) {
    case PaceStep::Gone:
        // Unplugged, the receiving program quit, the instrument restarted or
        // the server died: what is left would go nowhere. Once the box is
        // closed, the port is looked for by its name (see RefreshPorts).
        awaitedPort = name;
        FailTransfer(
            formatText(kPortFailedText, kPortGoneText, shownText(name).c_str(), taken, fileLen));
        break;
    case PaceStep::Stalled:
        FailTransfer(
            formatText(kPortFailedText, kStalledText, shownText(name).c_str(), taken, fileLen));
        break;
    case PaceStep::Shared:
        FailTransfer(formatText(kPortFailedText, kOtherSenderJoinedText, shownText(name).c_str(),
                                taken, fileLen));
        break;
    case PaceStep::Dropped:
        FailTransfer(formatText(kDroppedAlert, kDroppedText, static_cast<int>(step.message),
                                kDroppedAfterText));
        break;
    }
}
