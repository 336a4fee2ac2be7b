// The reference for the start-up benchmark: the least a wxWidgets program
// does to show a frame of the updater's size, with the same toolkit.
//
// Built three times: orvik-minimal-frame with the toolkit only;
// orvik-minimal-frame-midi linked with the updater's MIDI layer as well, which
// it does not use; and orvik-minimal-frame-ports, which also creates the MIDI
// output object and lists its ports after building the frame and before
// showing it, where the updater's window does. The benchmark uses the steps
// between these to tell where the updater's start-up time goes.

#include <wx/app.h>
#include <wx/frame.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#if ORVIK_MINIMAL_FRAME_PORTS || ORVIK_MINIMAL_FRAME_MIDI
#include <RtMidi.h>

#include "midi/service/MidiService.h"
#endif

namespace {

constexpr char kTitle[] = "Orvik minimal frame";

class MinimalFrame : public wxApp {
public:
    bool OnInit() override {
        if (!wxApp::OnInit())
            return false;
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, wxASCII_STR(kTitle), wxDefaultPosition,
                                     wxSize(500, 320), wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
#if ORVIK_MINIMAL_FRAME_PORTS
        midiout_ = createMidiOut(session_, kWindowClientName);
        const unsigned n = midiout_->getPortCount();
        for (unsigned i = 0; i < n; ++i)
            names_.push_back(midiout_->getPortName(i));
#elif ORVIK_MINIMAL_FRAME_MIDI
        // Keeps the MIDI layer linked in without using it.
        volatile auto keep = &createMidiOut;
        (void)keep;
#endif
        frame->Show(true);
        return true;
    }

#if ORVIK_MINIMAL_FRAME_PORTS
    int OnExit() override {
        closeAndDelete(std::move(midiout_), session_);
        return wxApp::OnExit();
    }

private:
    MidiSession session_;
    std::unique_ptr<RtMidiOut> midiout_;
    std::vector<std::string> names_;
#endif
};

} // namespace

wxIMPLEMENT_APP(MinimalFrame);
