// The application object: start-up of the main window.

#include "app/main.h"

#include <wx/msgdlg.h>
#include <wx/strconv.h>

#include <RtMidi.h>

#include <string>
#include <vector>

#include "texts/FrontEndTexts.h"
#include "ui/Text.h"
#include "ui/UiPlatform.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

// kNoPortText, then what to do.
constexpr char kNoPortAlert[] = "%s\nPlease connect a MIDI interface and retry.";

// kNoMidiServiceText, then what to do.
constexpr char kNoMidiServiceAlert[] = "%s.\nPlease check the MIDI setup and retry.";

// Makes `args` the application's command line.
void setArguments(int& argc, wxCmdLineArgsArray& argv, const wxArrayString& args) {
    std::vector<wxWCharBuffer> texts;
    std::vector<wchar_t*> pointers;
    for (const wxString& a : args)
        texts.push_back(a.wc_str());
    for (wxWCharBuffer& t : texts)
        pointers.push_back(t.data());
    pointers.push_back(nullptr);
    argc = static_cast<int>(args.size());
    argv.Init(argc, pointers.data());
}

// Without a MIDI backend nothing can be sent: says so rather than end
// without a word.
void tellNoMidiService() {
    wxMessageBox(wxASCII_STR(formatText(kNoMidiServiceAlert, kNoMidiServiceText).c_str()),
                 wxASCII_STR(kAppTitle), wxOK | wxICON_INFORMATION);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::vector<std::string>& rawArguments() {
    static std::vector<std::string> arguments;
    return arguments;
}

OrvikUpdater::~OrvikUpdater() = default;

bool OrvikUpdater::OnInit() {
    markRunning();
    // `orvik-updater FILE`: the toolkit's own parsing knows only its options,
    // so a file named last is taken out of its sight, and loaded once the
    // window is up and its ports are listed.
    // Its bytes are taken as the system gave them: a name that is not in
    // the locale's encoding reaches the file reader as it is, as Browse's
    // would (and the toolkit has left it out of argv).
    wxString fileGiven;
    bool fileInArgv = false;
    const wxArrayString allArgs = argv.GetArguments();
    const std::vector<std::string>& raw = rawArguments();
    if (raw.size() > 1 && !raw.back().empty() && raw.back()[0] != '-') {
        fileGiven = fromFileSystem(raw.back().c_str());
        // The toolkit kept what converts in the locale's encoding.
        fileInArgv =
            allArgs.size() > 1 && allArgs.Last() == wxString(raw.back().c_str(), wxConvLocal);
    } else if (raw.empty() && allArgs.size() > 1 && !allArgs.Last().StartsWith(wxT("-"))) {
        fileGiven = allArgs.Last();
        fileInArgv = true;
    }
    if (fileInArgv) {
        wxArrayString options = allArgs;
        options.pop_back();
        setArguments(argc, argv, options);
    }
    const bool parsed = wxApp::OnInit();
    setArguments(argc, argv, allArgs);
    if (!parsed)
        return false;

    MainWindow* window = nullptr;
    try {
        window = new MainWindow(nullptr, wxID_ANY, wxASCII_STR(kAppTitle), wxDefaultPosition,
                                wxSize(500, 320), wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    } catch (const MidiFailure&) {
        tellNoMidiService();
        return false;
    }

    window->Show(true);
    if (window->nPorts == 0) {
        // JACK is where the library ends up when there is no ALSA sequencer;
        // with no server to watch either, no MIDI service runs at all.
        const bool noService = window->midiout &&
                               window->midiout->getCurrentApi() == RtMidi::UNIX_JACK &&
                               !window->output->session().serverWatch();
        const std::string noPort = formatText(kNoPortAlert, kNoPortText);
        window->alert(noService ? (noPort + "\n" + noServiceReport()).c_str() : noPort.c_str());
    }
    if (!fileGiven.empty())
        window->LoadFileNamed(fileGiven);
    return true;
}
