#pragma once

#include <wx/app.h>
#include <wx/frame.h>
#include <wx/timer.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "midi/service/ChosenPort.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/MidiService.h"
#include "midi/service/Pacer.h"
#include "midi/service/PortLock.h"

class wxButton;
class wxCloseEvent;
class wxComboBox;
class wxCommandEvent;
class wxGauge;
class wxMessageDialog;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
class wxTimer;
class wxTimerEvent;
class wxUpdateUIEvent;
class RtMidiOut;

// The application title: the frame's title and every message box's caption.
constexpr char kAppTitle[] = "Orvik Updater v.1.0";

// The application: creates the main window and reports a missing MIDI port.
class OrvikUpdater : public wxApp {
public:
    ~OrvikUpdater() override;
    bool OnInit() override;
};

wxDECLARE_APP(OrvikUpdater);

// The command line byte for byte, as the system gave it to the program's
// entry, which keeps it before the toolkit converts it to text and leaves
// out an argument that is not in the locale's encoding (a file name, as a
// file manager passes it). Empty where the entry keeps none (Windows, whose
// command line is text already). Cannot fail.
std::vector<std::string>& rawArguments();

// The only window: port list, file choice and the timed SysEx transfer.
class MainWindow : public wxFrame {
public:
    MainWindow(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
               const wxSize& size, long style);
    ~MainWindow() override;

    // The firmware cipher over `length` bytes in place; a `keyLength` of 0
    // selects the firmware key. Cannot fail.
    static void Crypt(char* buffer, unsigned long length, char* key, unsigned long keyLength);

protected:
    // Port chosen in the combo box: closes the open port, opens the chosen one.
    virtual void cmbMIDIOUTOnCombobox(wxCommandEvent& event);
    // Browse pressed: asks for a file and loads it.
    virtual void btnOpenOnButtonClick(wxCommandEvent& event);
    // SEND MIDI pressed: starts a transfer, or stops the one running.
    virtual void btnSendOnButtonClick(wxCommandEvent& event);
    // Timer tick: hands the next message to the MIDI library.
    void OnTimerTimeout(wxTimerEvent& event);
    // Between ticks: watches the message in flight, or sends one held for the pace.
    void OnPollTimeout(wxTimerEvent& event);
    // The window is closed: asks first while an update is running.
    void OnClose(wxCloseEvent& event);
    // The port list is about to open: lists the ports anew.
    void cmbMIDIOUTOnDropdown(wxCommandEvent& event);
    // Now and then while idle: follows the MIDI service's port notices, or
    // polls for its ports where it gives none.
    void OnPortTimeout(wxTimerEvent& event);
    // Before the window is drawn: texts too long for their control are shown
    // shortened, whole in a tooltip.
    void OnWholeTextsUpdateUI(wxUpdateUIEvent& event);

    wxStaticBitmap* bmpCover;
    wxStaticText* lblMidiOutPort;
    wxStaticText* lblSelectFile;
    wxButton* btnOpen;
    wxGauge* gaugeProgress;
    wxComboBox* cmbMIDIOUT;
    wxStaticText* lblStatus;
    wxTextCtrl* txtFile;
    wxButton* btnSend;

private:
    // The application object shows the no-port alert once the window is up.
    friend class OrvikUpdater;
    // The tests' one way into the window's state.
    friend struct WindowProbe;

    // Asks for the file to load and stores its path in filePath; false when
    // the user cancelled or the path cannot be held (then told with alert).
    bool FileOpen(wxCommandEvent& event);
    // Ends or aborts a transfer and resets the controls.
    void SendStop();
    // Opens port selectedPort; false (and told with alert) when it cannot.
    bool OpenMidiOutPort();
    // The name the chosen port was listed under; "" when none is chosen.
    std::string ChosenPortName() const;
    // The chosen port's name in its own service (a JACK port's without the
    // mark it is listed with beside ALSA's); "" when none is chosen.
    std::string ChosenServiceName() const;
    // The ports of the output's service, and of the JACK server beside the
    // sequencer (marked, after the sequencer's), in port order. Cannot fail.
    std::vector<std::string> ListPorts();
    // Points midiout at the output's object of the chosen port's service;
    // null with no output. Cannot fail.
    void FollowOutput();
    // The JACK server beside the sequencer, if it has gone: its object goes
    // too, and its ports from the list; true when it did. Cannot fail.
    bool DropJackBeside();
    // Beside the sequencer with no JACK server yet: looks for one every so
    // often, on a thread of its own, and lists its ports once one answers.
    // Cannot fail.
    void LookForJackBeside();
    // Lists the ports anew, unless a transfer runs: nPorts, portNames and the
    // combo box follow the service, and a status line that counts the ports
    // counts them again. The chosen port stays chosen by its name while it
    // is listed; one that goes is closed and awaited (the status line says
    // so), and opened afresh once a port of its name is listed again (told
    // with alert when it cannot be). Cannot fail.
    void RefreshPorts();
    // How the chosen port stands before the ports are listed anew; on JACK,
    // asks the server whether the port opened is still connected. Cannot fail.
    ChosenPortState ChosenState();
    // A JACK server that has gone: makes the MIDI output object afresh, so
    // that the next server's ports can be listed and opened. Cannot fail; with
    // no object to be had, the list stays empty.
    void RenewMidiOut();
    // Loads the file at `path` as Browse does once the user has chosen it.
    void LoadFileNamed(const wxString& path);
    // Modal information box with the application title, parented to this window.
    void alert(const char* message);

    // Ends the transfer that the pace found failed, telling why and how far it got.
    void PortFailed(const PaceStep& step);
    // One step of the transfer: at a tick of the pace (`onTick`), or between
    // ticks while a message is in flight or held.
    void TransferStep(bool onTick);
    // Ends a transfer that failed: the alert, then its first line and the
    // counts stay on the status line.
    void FailTransfer(const std::string& text);
    // The status line after a stop press, with the count of what the MIDI
    // service has taken, followed until the message in flight is taken.
    void ReportStop();
    // The progress label and gauge, with what the MIDI service has taken.
    void ShowProgress();
    // Whether the port chosen is open and still connected; if it was lost,
    // opens it afresh (and tells with alert when it cannot).
    bool EnsurePortConnected();
    // The poll's step: the transfer's next step, or the stop's report.
    void FollowTransfer();
    // Where the send blocks (sendBlocks): hands `message` over on handOver,
    // so that the window goes on meanwhile, and FollowTransfer runs when it
    // returns. False when no thread can be had.
    bool StartHandOver(std::vector<unsigned char> message);
    // Waits for the hand-over's thread, which has returned or soon will;
    // returns what its send threw, if anything. Cannot fail.
    std::exception_ptr JoinHandOver();
    // Modal yes/no question with the application title, "No" by default;
    // true for yes. False too when the transfer ended while it was open
    // (EndQuestion closed it).
    bool ask(const char* question);
    // Closes the open question, if any, as answered "No": what it asked
    // about has ended. Cannot fail.
    void EndQuestion();
    // SEND MIDI is usable exactly when a port is open and a payload is loaded,
    // and while a transfer runs, since it is then the stop control.
    void UpdateSendButton();

    wxTimer timer;
    // Runs while the window lives: see OnPortTimeout.
    wxTimer portTimer;
    // The watch's count of port changes when the ports were last listed, and when.
    unsigned long long portChangesSeen;
    std::chrono::steady_clock::time_point portsListedAt;
    // One-shot: the next look at a message in flight, or the end of a hold.
    wxTimer pollTimer;
    // The pace of the transfer under way, or of the last one while its stop
    // is followed (see ReportStop); none before the first.
    std::optional<Pacer> pacer;
    // The status line says the transfer waits for the MIDI service.
    bool waitingShown;
    // A stopped transfer's count is still followed (see ReportStop).
    bool stopReport;
    // The MIDI output: the objects of the sequencer and of a JACK server
    // beside it, and what the window keeps about them; null when the
    // service did not answer or has gone with none to follow it.
    std::unique_ptr<MidiOutput> output;
    // The object of the chosen port's service, owned by output.
    RtMidiOut* midiout;
    std::int32_t nPorts;
    std::int32_t selectedPort;
    bool portOpen;
    std::vector<std::string> portNames;
    // The chosen port's name while it is lost (gone, or no longer connected
    // since a transfer found it so) and awaited: selectedPort is -1 once it
    // is no longer listed. Empty when none is awaited.
    std::string awaitedPort;
    // One of the window's message boxes is open: the port list waits, since
    // what it would show would be written over as the box closes.
    bool boxShown;
    std::int32_t fileLen;
    char filePath[512];
    // A path given on the command line: FileOpen takes it instead of asking.
    wxString pathGiven;
    char msgText[256];
    char* fileData;
    std::uint32_t sendPos;
    bool sending;
    // The question ask shows, while it is open; whether EndQuestion closed it.
    wxMessageDialog* openQuestion = nullptr;
    bool questionOvertaken = false;

    // A send under way on a thread of its own, on a backend whose send blocks;
    // output is its alone until it has returned
    // (sendReturned, with what it threw in sendError) and is joined.
    std::thread handOver;
    std::atomic<bool> sendReturned{false};
    std::exception_ptr sendError;

    // Held while a transfer runs: no other update sends to the same port.
    PortLock sendLock;

    wxDECLARE_EVENT_TABLE();
};
