#pragma once
// Helpers for tests of the real window, with either MIDI library: events on
// the real controls, expected alerts, the file prompt and firmware files.

#include <gtest/gtest.h>

#include <wx/msgdlg.h>
#include <wx/testing.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/gauge.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>

#include "app/main.h"
#include "firmware/FilePrompt.h"
#include "tests/support/PrivateLockFolder.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Streams.h"

// Expects one alert: its text, the application title, OK with the
// information icon, and its parent window.
class ExpectAlert : public wxExpectModalBase<wxMessageDialog, ExpectAlert> {
public:
    ExpectAlert(const wxString& text, wxWindow* parent) : text_(text), parent_(parent) {}

protected:
    int OnInvoked(wxMessageDialog* dlg) const override;

private:
    wxString text_;
    wxWindow* parent_;
};

// The tests' way to read a window's state: the controls and the members, by
// the names the window itself uses, read-only. A test drives the window
// through its handlers and the real load; the only things it may move are
// the clock (time that would pass) and the stall limit (a setting).
struct WindowProbe {
    explicit WindowProbe(MainWindow& w);

    MainWindow& frame;
    wxStaticBitmap* const& bmpCover;
    wxStaticText* const& lblMidiOutPort;
    wxStaticText* const& lblSelectFile;
    wxButton* const& btnOpen;
    wxGauge* const& gaugeProgress;
    wxComboBox* const& cmbMIDIOUT;
    wxStaticText* const& lblStatus;
    wxTextCtrl* const& txtFile;
    wxButton* const& btnSend;
    wxTimer& timer;
    RtMidiOut* const& midiout;
    const std::int32_t& nPorts;
    const std::int32_t& selectedPort;
    const bool& portOpen;
    const std::vector<std::string>& portNames;
    const std::int32_t& fileLen;
    const char (&filePath)[512];
    char* const& fileData;
    const std::uint32_t& sendPos;
    const bool& sending;
    wxTimer& pollTimer;
    wxTimer& portTimer;
    // When the port list was last read: moved back by a test as time passing.
    std::chrono::steady_clock::time_point& portsListedAt;
    // The question on the screen, while ask shows one.
    wxMessageDialog* const& openQuestion;

    // Delivers one tick of the transfer timer through the window's event table.
    void tick();
    // Delivers one firing of the poll timer, as between ticks.
    void poll();
    // Delivers one firing of the port list's timer.
    void portTick();
    // What the window keeps about the output of the chosen port's service.
    const MidiSession& midiSession() const;
    // Moves each time the MIDI session has noted back by `by`, as if that
    // much time had passed since; times not noted yet stay unset.
    void letTimePass(std::chrono::steady_clock::duration by);
    // Sets how long a message may wait for the service before the port counts as stalled.
    void setStallLimit(std::chrono::milliseconds limit);
};

// A test's window: `->` reaches its state, `get()` the frame itself; deleted
// as closing it would.
class Window {
public:
    Window() = default;
    explicit Window(MainWindow* w);
    ~Window();
    Window(Window&&) noexcept;
    Window& operator=(Window&&) noexcept;

    WindowProbe* operator->() const { return probe_.get(); }
    MainWindow& operator*() const { return *window_; }
    MainWindow* get() const { return window_; }
    explicit operator bool() const { return window_ != nullptr; }
    void reset();
    // Hands the frame over, for a test that lets the toolkit destroy it.
    MainWindow* release();

private:
    MainWindow* window_ = nullptr;
    std::unique_ptr<WindowProbe> probe_;
};

// A window built and shown as OnInit does it.
Window showWindow();

// Sends a click to the button, as a user can: false if the button is disabled.
bool click(wxButton* button);
// Picks entry `index` in the port list, as a user can: false if it is disabled.
bool choosePort(MainWindow& w, int index);
// Delivers one tick of the transfer timer through the window's event table.
void tick(MainWindow& w);
// Ticks until the transfer ends (at most `limit` ticks); returns the ticks delivered.
int tickUntilIdle(MainWindow& w, int limit = 100000);
// The same, letting the pace's interval pass before each tick, as the real
// timer does: where the service delivers as it is called (ALSA), the next
// message waits that long after the send before it.
int tickPacedUntilIdle(MainWindow& w, int limit = 1000);

// The file prompt answers with `answer` and keeps each request it was given.
class PromptStub {
public:
    PromptStub();
    ~PromptStub();
    wxString answer;
    std::vector<FilePromptRequest> requests;
};

// A container as the instrument's maker ships it: header field, then the
// plain stream enciphered with the firmware key.
Bytes makeContainer(const std::string& header, const Bytes& plain);
// A 64-byte header field holding `text` and zero bytes after it.
Bytes headerField(const std::string& text);

// The payload the window holds now.
Bytes payloadOf(MainWindow& w);
// Chooses the file through Browse with the prompt answering `path`.
void browse(MainWindow& w, PromptStub& prompt, const std::string& path);
// The text of a label or button, as UTF-8.
std::string labelOf(const wxWindow* control);

// While one lives, a box that no wxTEST_DIALOG expects is shown for real,
// for a test that closes it itself, instead of failing the test.
class RealDialogs {
public:
    RealDialogs();
    ~RealDialogs();
    RealDialogs(const RealDialogs&) = delete;
    RealDialogs& operator=(const RealDialogs&) = delete;
    static bool allowed();
};

// Set-up before the test main's OnInit, and clean-up after the run; each
// test binary defines both.
void prepareStartup();
void finishRun();
