// Construction, layout, wiring and teardown of the main window, and alert.

#include "app/main.h"

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dcclient.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/tooltip.h>

#include <RtMidi.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "texts/FrontEndTexts.h"
#include "firmware/core/ShownText.h"
#include "midi/service/MidiPlatform.h"
#include "ui/Cover.h"
#include "ui/Icon.h"
#include "ui/Text.h"
#include "ui/UiPlatform.h"

// ---------------------------------------------------------------------------
// Constants

namespace {

// The transfer timers' ids, routed through the static event table.
constexpr int kTimerId = 1010;
constexpr int kPollTimerId = 1011;
// The port list's timer: how often the service's port notices are looked at
// (and, where it gives none, the ports polled; see OnPortTimeout).
constexpr int kPortTimerId = 1012;
constexpr int kPortTimerInterval = 250; // ms

// Sizes in logical pixels (see logical()): at 150 % or 200 % the frame and
// its controls grow with the fonts, and keep their proportions.
constexpr int kBorder = 5;
constexpr int kFrameWidth = 500;
constexpr int kFrameHeight = 320;
// The status line's width: the frame's, less the borders. A line that is
// longer is shortened in the middle rather than cut off by the frame.
constexpr int kStatusWidth = 480;
// The status line holds two lines: a failure's reason, then the counts.
constexpr int kStatusLines = 2;
// What the combo box's own drawing takes of its width: the button and the
// entry's margins. The rest holds the chosen entry's text.
constexpr int kComboChrome = 64;

// The labels' text colour. The frame is white whatever the theme; the
// theme's own text colour is light under dark and inverse themes, and would
// vanish on it.
const wxColour& labelColour() {
    static const wxColour dark(0x1A, 0x1A, 0x1A);
    return dark;
}

// `size` in logical pixels as `window` draws them: FromDIP follows the
// display's scale (Windows at 144 dpi), textScale the desktop's font scale
// where that grows the fonts alone (GTK on X11 at 150 %). -1 stays -1.
wxSize logical(const wxWindow* window, const wxSize& size) {
    const wxSize dip = window->FromDIP(size);
    const double scale = textScale();
    const auto grow = [scale](int n) { return n < 0 ? n : wxRound(n * scale); };
    return wxSize(grow(dip.x), grow(dip.y));
}

int logical(const wxWindow* window, int pixels) {
    return logical(window, wxSize(pixels, pixels)).x;
}

// Distinct texts of libjack that the window passes on; past them it is silent.
constexpr std::size_t kJackTextsTold = 64;

// libjack prints its complaints itself, every time a client tries a server
// that is not there: with the port list looked at every second, a window
// without a JACK server would print lines without end. Each distinct text
// goes to standard error once, shown safely. Called on any thread.
void tellJackOnce(const char* text) {
    static std::mutex lock;
    static std::set<std::string> told;
    const std::string said = text ? text : "";
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (told.size() >= kJackTextsTold || !told.insert(said).second)
            return;
    }
    std::fputs(("orvik-updater: JACK: " + shownText(said) + "\n").c_str(), stderr);
}

// Gives `control` the whole of `text` as its tooltip when `text` is wider
// than `width`, and none when it fits. Cannot fail.
void tipWhenCut(wxWindow* control, const wxString& text, int width) {
    const bool cut = control->GetTextExtent(text).x > width;
    const wxString tip = cut ? text : wxString();
    if (control->GetToolTipText() == tip)
        return;
    if (cut)
        control->SetToolTip(tip);
    else
        control->UnsetToolTip();
}

// Marks a message box as open for as long as it lives; a box opened from
// within another one leaves the mark to it.
class BoxShown {
public:
    explicit BoxShown(bool& flag) : flag_(flag), outer_(flag) { flag_ = true; }
    ~BoxShown() { flag_ = outer_; }
    BoxShown(const BoxShown&) = delete;
    BoxShown& operator=(const BoxShown&) = delete;

private:
    bool& flag_;
    bool outer_;
};

} // namespace

// ---------------------------------------------------------------------------
// Event table

wxBEGIN_EVENT_TABLE(MainWindow, wxFrame)
    EVT_TIMER(kTimerId, MainWindow::OnTimerTimeout)
    EVT_TIMER(kPollTimerId, MainWindow::OnPollTimeout)
    EVT_TIMER(kPortTimerId, MainWindow::OnPortTimeout)
    EVT_COMBOBOX_DROPDOWN(wxID_ANY, MainWindow::cmbMIDIOUTOnDropdown)
    EVT_UPDATE_UI(wxID_ANY, MainWindow::OnWholeTextsUpdateUI)
    EVT_CLOSE(MainWindow::OnClose)
wxEND_EVENT_TABLE()

// ---------------------------------------------------------------------------
// Construction and teardown

MainWindow::MainWindow(wxWindow* parent, int id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, wxASCII_STR(wxFrameNameStr)),
      timer(this, kTimerId), portTimer(this, kPortTimerId), portChangesSeen(0), portsListedAt(),
      pollTimer(this, kPollTimerId), waitingShown(false), stopReport(false), midiout(nullptr),
      nPorts(0), selectedPort(-1), portOpen(false), boxShown(false), fileLen(0), filePath(),
      msgText(), fileData(nullptr), sendPos(0), sending(false) {
    routeJackMessages(tellJackOnce);
    // Made on a thread of its own while the controls are built: opening a
    // JACK client mostly waits on the server. Watched from the start where
    // the service can be (JACK): its port notices keep the list current.
    output = MidiOutput::start(kWindowClientName);

    const wxSize frameSize = logical(this, wxSize(kFrameWidth, kFrameHeight));
    SetSizeHints(frameSize, frameSize);
    SetSize(frameSize);
    SetBackgroundColour(wxColour(255, 255, 255, 255));
    SetIcons(orvik_icon_bundle());
    const int border = logical(this, kBorder);

    wxBoxSizer* mainSizer = new wxBoxSizer(wxVERTICAL);

    wxBoxSizer* bannerRow = new wxBoxSizer(wxVERTICAL);
    const wxSize bannerSize = logical(this, wxSize(480, 70));
    wxBitmap banner = cover_bmp_to_wx_bitmap();
    if (banner.IsOk() && banner.GetSize() != bannerSize) {
        banner = wxBitmap(
            banner.ConvertToImage().Scale(bannerSize.x, bannerSize.y, wxIMAGE_QUALITY_HIGH));
        // Its pixels are the window's own: marked so, the toolkit does not
        // scale it once more (as Windows' wxWidgets does at 200 %).
        banner.SetScaleFactor(GetDPIScaleFactor() / GetContentScaleFactor());
    }
    bmpCover = new wxStaticBitmap(this, wxID_ANY, banner, wxDefaultPosition, bannerSize, 0);
    bannerRow->Add(bmpCover, 0, wxALL, border);
    mainSizer->Add(bannerRow, 0, wxEXPAND, border);

    wxBoxSizer* portRow = new wxBoxSizer(wxHORIZONTAL);
    lblMidiOutPort = new wxStaticText(this, wxID_ANY, wxT("MIDI OUT PORT:"), wxDefaultPosition,
                                      wxDefaultSize, 0);
    lblMidiOutPort->Wrap(-1);
    portRow->Add(lblMidiOutPort, 0, wxALL, border);
    cmbMIDIOUT = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                logical(this, wxSize(300, -1)), 0, nullptr,
                                wxCB_DROPDOWN | wxCB_READONLY | portListStyle());
    portRow->Add(cmbMIDIOUT, 0, wxALL, border);
    mainSizer->Add(portRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, border);

    lblSelectFile = new wxStaticText(this, wxID_ANY, wxT("Select the file to load:"),
                                     wxDefaultPosition, wxDefaultSize, 0);
    lblSelectFile->Wrap(-1);
    // The status line's second line takes the room of three borders: this
    // label's lower one, the status line's and the gauge's on either side.
    mainSizer->Add(lblSelectFile, 0, wxLEFT | wxRIGHT | wxTOP, border);

    wxBoxSizer* fileRow = new wxBoxSizer(wxHORIZONTAL);
    // Read-only: it names the payload SEND MIDI sends, which only Browse changes.
    txtFile = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                             logical(this, wxSize(380, -1)), wxTE_READONLY);
    fileRow->Add(txtFile, 0, wxALL, border);
    btnOpen = new wxButton(this, wxID_ANY, wxT("Browse"), wxDefaultPosition,
                           logical(this, wxSize(90, -1)), 0);
    fileRow->Add(btnOpen, 0, wxALL, border);
    mainSizer->Add(fileRow, 0, wxEXPAND, border);

    wxBoxSizer* statusRow = new wxBoxSizer(wxVERTICAL);
    lblStatus = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition,
                                 logical(this, wxSize(kStatusWidth, -1)),
                                 wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    lblStatus->Wrap(-1);
    // Each line is shortened on its own, and only when it does not fit.
    lblStatus->SetMinSize(
        wxSize(logical(this, kStatusWidth), kStatusLines * lblStatus->GetCharHeight()));
    statusRow->Add(lblStatus, 0, wxLEFT | wxRIGHT | wxTOP, border);
    mainSizer->Add(statusRow, 0, wxEXPAND, border);

    gaugeProgress = new wxGauge(this, wxID_ANY, 100, wxDefaultPosition,
                                logical(this, wxSize(480, 30)), wxGA_HORIZONTAL);
    gaugeProgress->SetValue(0);
    mainSizer->Add(gaugeProgress, 0, wxLEFT | wxRIGHT | wxBOTTOM, border);

    for (wxStaticText* label : {lblMidiOutPort, lblSelectFile, lblStatus})
        label->SetForegroundColour(labelColour());
    // What a screen reader says for each: the label beside it.
    nameForScreenReaders(cmbMIDIOUT, lblMidiOutPort);
    nameForScreenReaders(txtFile, lblSelectFile);
    nameForScreenReaders(gaugeProgress, lblStatus);

    wxBoxSizer* sendRow = new wxBoxSizer(wxVERTICAL);
    btnSend = new wxButton(this, wxID_ANY, wxT("SEND MIDI"), wxPoint(-1, -1),
                           logical(this, wxSize(240, 30)), 0);
    btnSend->SetFont(wxFont(8, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                            wxT("Tahoma"), wxFONTENCODING_DEFAULT));
    btnSend->Enable(false);
    sendRow->Add(btnSend, 0, wxALL, border);
    mainSizer->Add(sendRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALIGN_CENTER_VERTICAL, border);

    SetSizer(mainSizer);
    Layout();
    Centre(wxBOTH);

    cmbMIDIOUT->Connect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                        wxCommandEventHandler(MainWindow::cmbMIDIOUTOnCombobox), nullptr, this);
    btnOpen->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                     wxCommandEventHandler(MainWindow::btnOpenOnButtonClick), nullptr, this);
    btnSend->Connect(wxEVT_COMMAND_BUTTON_CLICKED,
                     wxCommandEventHandler(MainWindow::btnSendOnButtonClick), nullptr, this);

    try {
        output->awaitMade();
    } catch (const MidiServiceSilent&) {
        // A stopped server: the window comes up with no port, and says why.
        output.reset();
        lblStatus->SetLabel(fromBytes(kServiceSilentText));
        return;
    }
    FollowOutput();

    // Counted before the list is read, as RefreshPorts does.
    if (ServerWatch* watch = output->jackWatch())
        portChangesSeen = watch->portChanges();
    portsListedAt = std::chrono::steady_clock::now();
    portTimer.Start(kPortTimerInterval);
    portNames = output->portNames();
    nPorts = static_cast<std::int32_t>(portNames.size());
    std::snprintf(msgText, sizeof(msgText), "Found %d MIDI OUT ports", nPorts);
    lblStatus->SetLabel(fromBytes(msgText));
    for (std::int32_t i = 0; i < nPorts; ++i) {
        // Formatted as wide text: a port name of any length fits.
        const std::string& name = portNames[static_cast<std::size_t>(i)];
        cmbMIDIOUT->Append(wxString::Format(wxT("%d) "), i + 1) + shownBytes(name));
    }
}

MainWindow::~MainWindow() {
    // A send under way uses the output object: it returns first.
    JoinHandOver();
    cmbMIDIOUT->Disconnect(wxEVT_COMMAND_COMBOBOX_SELECTED,
                           wxCommandEventHandler(MainWindow::cmbMIDIOUTOnCombobox), nullptr, this);
    btnOpen->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                        wxCommandEventHandler(MainWindow::btnOpenOnButtonClick), nullptr, this);
    btnSend->Disconnect(wxEVT_COMMAND_BUTTON_CLICKED,
                        wxCommandEventHandler(MainWindow::btnSendOnButtonClick), nullptr, this);

    // Released with the window; stopped first, so that no tick comes to a
    // window on its way out.
    timer.Stop();
    pollTimer.Stop();
    portTimer.Stop();

    midiout = nullptr;
    output.reset();
    portOpen = false;

    delete[] fileData;
    fileData = nullptr;
}

// ---------------------------------------------------------------------------
// Shared by every handler

void MainWindow::alert(const char* message) {
    const BoxShown shown(boxShown);
    wxMessageBox(fromBytes(message), wxASCII_STR(kAppTitle), wxOK | wxICON_INFORMATION, this, -1,
                 -1);
}

bool MainWindow::ask(const char* question) {
    const BoxShown shown(boxShown);
    // "No" by default: Enter must not stop an update. The box is the
    // window's own, so that a transfer that ends meanwhile can close it
    // (see SendStop); the question is then moot, and the window stays.
    wxMessageDialog box(this, fromBytes(question), wxASCII_STR(kAppTitle),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    openQuestion = &box;
    questionOvertaken = false;
    const int answer = box.ShowModal();
    openQuestion = nullptr;
    return answer == wxID_YES && !questionOvertaken;
}

void MainWindow::EndQuestion() {
    if (!openQuestion)
        return;
    questionOvertaken = true;
    endQuestion(*openQuestion, wxID_NO);
}

void MainWindow::UpdateSendButton() {
    // After a stop, a send still under way holds the output until it returns.
    btnSend->Enable(sending || (!handOver.joinable() && portOpen && fileLen != 0));
}

void MainWindow::OnWholeTextsUpdateUI(wxUpdateUIEvent& event) {
    event.Skip();
    if (event.GetEventObject() == lblStatus) {
        // The label shortens itself (wxST_ELLIPSIZE_MIDDLE) and keeps its whole text.
        tipWhenCut(lblStatus, lblStatus->GetLabel(), lblStatus->GetClientSize().x);
        // The gauge's name for screen readers is the status line it sits under.
        nameForScreenReaders(gaugeProgress, lblStatus);
        return;
    }
    if (event.GetEventObject() != cmbMIDIOUT)
        return;
    // The list shows whole names; the chosen entry is shown shortened in the
    // middle when it does not fit, whole in the tooltip. The toolkit forgets
    // which entry is chosen once its text is shown otherwise: selectedPort says.
    const bool chosen =
        selectedPort >= 0 && static_cast<unsigned>(selectedPort) < cmbMIDIOUT->GetCount();
    const wxString whole =
        chosen ? cmbMIDIOUT->GetString(static_cast<unsigned>(selectedPort)) : wxString();
    const int width = cmbMIDIOUT->GetClientSize().x - logical(this, kComboChrome);
    tipWhenCut(cmbMIDIOUT, whole, width);
    if (!chosen || !portBoxShowsOwnText() || cmbMIDIOUT->GetTextExtent(whole).x <= width)
        return;
    wxClientDC dc(cmbMIDIOUT);
    dc.SetFont(cmbMIDIOUT->GetFont());
    const wxString shown = wxControl::Ellipsize(whole, dc, wxELLIPSIZE_MIDDLE, width);
    if (cmbMIDIOUT->GetValue() != shown)
        cmbMIDIOUT->ChangeValue(shown);
}
