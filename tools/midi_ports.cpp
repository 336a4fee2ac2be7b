// orvik-midi-ports: lists the MIDI output ports that the updater would list,
// one name a line, found the same way; exits 1 when there is none. The
// start command uses it to decide whether to offer the stand-in instrument.

#include <RtMidi.h>

#include <cstdio>
#include <memory>

#include "midi/MidiService.h"

namespace {

// Its own client name: it may run beside the updater.
constexpr char kClientName[] = "orvik-midi-ports";

} // namespace

int main() {
    MidiSession session;
    std::unique_ptr<RtMidiOut> out;
    try {
        out.reset(createMidiOut(session, kClientName));
    } catch (const RtMidiError& e) {
        std::fprintf(stderr, "orvik-midi-ports: %s\n", e.what());
        return 2;
    }
    const unsigned n = out->getPortCount();
    for (unsigned i = 0; i < n; ++i)
        std::printf("%s\n", out->getPortName(i).c_str());
    return n > 0 ? 0 : 1;
}
