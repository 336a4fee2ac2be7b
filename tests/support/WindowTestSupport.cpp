#include "tests/support/WindowTestSupport.h"

#include "firmware/core/SysexStream.h"
#include "tests/support/TestKey.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

// ---------------------------------------------------------------------------
// Alerts

int ExpectAlert::OnInvoked(wxMessageDialog* dlg) const {
    // These expectations do not end the function, so several mismatches can be reported at once
    // and the box is still answered with OK.
    EXPECT_EQ(dlg->GetMessage().utf8_string(), text_.utf8_string());
    EXPECT_EQ(dlg->GetCaption().utf8_string(), kAppTitle);
    const long style = dlg->GetMessageDialogStyle();
    EXPECT_EQ(style & (wxOK | wxCANCEL | wxYES_NO | wxICON_MASK), wxOK | wxICON_INFORMATION);
    EXPECT_EQ(dlg->GetParent(), parent_);
    return wxID_OK;
}

// ---------------------------------------------------------------------------
// Windows and events

WindowProbe::WindowProbe(MainWindow& w)
    : frame(w), bmpCover(w.bmpCover), lblMidiOutPort(w.lblMidiOutPort),
      lblSelectFile(w.lblSelectFile), btnOpen(w.btnOpen), gaugeProgress(w.gaugeProgress),
      cmbMIDIOUT(w.cmbMIDIOUT), lblStatus(w.lblStatus), txtFile(w.txtFile), btnSend(w.btnSend),
      timer(w.timer), midiout(w.midiout), nPorts(w.nPorts), selectedPort(w.selectedPort),
      portOpen(w.portOpen), portNames(w.portNames), fileLen(w.fileLen), filePath(w.filePath),
      fileData(w.fileData), sendPos(w.sendPos), sending(w.sending), pollTimer(w.pollTimer),
      portTimer(w.portTimer), portsListedAt(w.portsListedAt), openQuestion(w.openQuestion) {}

void WindowProbe::tick() {
    wxTimerEvent event(timer);
    frame.ProcessWindowEvent(event);
}

void WindowProbe::poll() {
    wxTimerEvent event(pollTimer);
    frame.ProcessWindowEvent(event);
}

void WindowProbe::portTick() {
    wxTimerEvent event(portTimer);
    frame.ProcessWindowEvent(event);
}

// The tests' way into a session's times.
struct MidiSessionTestSeam {
    static void letTimePass(MidiOutput& output, std::chrono::steady_clock::duration by) {
        MidiSession& session = output.inUse();
        for (std::chrono::steady_clock::time_point* t :
             {&session.handedOverAt, &session.takenAt, &session.heldSince})
            if (*t != std::chrono::steady_clock::time_point{})
                *t -= by;
    }
};

const MidiSession& WindowProbe::midiSession() const {
    return frame.output->session();
}

void WindowProbe::letTimePass(std::chrono::steady_clock::duration by) {
    MidiSessionTestSeam::letTimePass(*frame.output, by);
}

void WindowProbe::setStallLimit(std::chrono::milliseconds limit) {
    frame.output->setStallTimeout(limit);
}

Window::Window(MainWindow* w)
    : window_(w), probe_(w ? std::make_unique<WindowProbe>(*w) : nullptr) {}

Window::~Window() {
    reset();
}

Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)), probe_(std::move(other.probe_)) {}

Window& Window::operator=(Window&& other) noexcept {
    // Without this test, moving a window onto itself would delete the very frame it is about to
    // take over.
    if (this != &other) {
        reset();
        window_ = std::exchange(other.window_, nullptr);
        probe_ = std::move(other.probe_);
    }
    return *this;
}

// Afterwards this object is empty: `->` yields null, and the destructor has no frame left to
// delete.
MainWindow* Window::release() {
    probe_.reset();
    return std::exchange(window_, nullptr);
}

void Window::reset() {
    probe_.reset();
    delete window_;
    window_ = nullptr;
}

Window showWindow() {
    Window w(new MainWindow(nullptr, wxID_ANY, kAppTitle, wxDefaultPosition, wxSize(500, 320),
                            wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL));
    // Shown as OnInit shows it: a box is only parented to a shown window.
    w.get()->Show(true);
    return w;
}

bool click(wxButton* button) {
    // ProcessEvent does not look at the enabled state, so a disabled button would react if this
    // were not asked first.
    if (!button->IsEnabled())
        return false;
    wxCommandEvent event(wxEVT_BUTTON, button->GetId());
    event.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(event);
    return true;
}

bool choosePort(MainWindow& window, int index) {
    wxComboBox* ports = WindowProbe(window).cmbMIDIOUT;
    if (!ports->IsEnabled())
        return false;
    // Selecting an entry from code sends no event, so the one a user's choice would cause is built
    // below; `index` must name an existing entry.
    ports->SetSelection(index);
    wxCommandEvent event(wxEVT_COMBOBOX, ports->GetId());
    event.SetEventObject(ports);
    event.SetInt(index);
    event.SetString(ports->GetString(static_cast<unsigned>(index)));
    ports->GetEventHandler()->ProcessEvent(event);
    return true;
}

void tick(MainWindow& window) {
    WindowProbe(window).tick();
}

int tickUntilIdle(MainWindow& window, int limit) {
    WindowProbe w(window);
    int n = 0;
    // `sending` refers to the window's own member, so the loop sees a tick end the transfer. A
    // result equal to `limit` can also mean it is still running: a transfer needing 5 ticks with a
    // limit of 3 returns 3.
    while (w.sending && n < limit) {
        w.tick();
        ++n;
    }
    return n;
}

int tickPacedUntilIdle(MainWindow& window, int limit) {
    WindowProbe w(window);
    int n = 0;
    while (w.sending && n < limit) {
        w.letTimePass(kSendInterval);
        w.tick();
        ++n;
    }
    return n;
}

// ---------------------------------------------------------------------------
// File prompt

PromptStub::PromptStub() {
    // The callback keeps this stub's address, so the destructor has to unset it. `answer` is read
    // at the time of the request and may change between prompts.
    setFilePrompt([this](const FilePromptRequest& r) {
        requests.push_back(r);
        return answer;
    });
}

PromptStub::~PromptStub() {
    setFilePrompt(nullptr);
}

void browse(MainWindow& w, PromptStub& prompt, const std::string& path) {
    prompt.answer = wxString::FromUTF8(path);
    // A fatal failure leaves only browse, so the calling test carries on after it.
    ASSERT_TRUE(click(WindowProbe(w).btnOpen)) << "Browse is disabled";
}

// ---------------------------------------------------------------------------
// Files

Bytes headerField(const std::string& text) {
    // Text of 64 bytes or more fills the field and leaves no zero byte at its end.
    Bytes h(64, 0);
    std::copy(text.begin(),
              text.begin() + static_cast<long>(std::min<std::size_t>(text.size(), 64)), h.begin());
    return h;
}

Bytes makeContainer(const std::string& header, const Bytes& plain) {
    return makeContainer(header, plain, testFirmwareKey());
}

// ---------------------------------------------------------------------------
// Reading the window and the double

Bytes payloadOf(MainWindow& window) {
    WindowProbe w(window);
    if (!w.fileData)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(w.fileData);
    // The bytes are copied, so the result stays valid when the window later replaces its file.
    return Bytes(p, p + w.fileLen);
}

std::string labelOf(const wxWindow* control) {
    return control->GetLabel().utf8_string();
}

namespace {

bool& realDialogsShown() {
    static bool shown = false;
    return shown;
}

} // namespace

RealDialogs::RealDialogs() {
    realDialogsShown() = true;
}

RealDialogs::~RealDialogs() {
    realDialogsShown() = false;
}

bool RealDialogs::allowed() {
    return realDialogsShown();
}
