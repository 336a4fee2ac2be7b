// orvik-midi-ports: lists the MIDI output ports that the updater would list,
// one name a line, found the same way; exits 1 when there is none. The
// start command uses it to decide whether to offer the stand-in instrument.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "midi/service/MidiService.h"
#include "midi/service/MidiOutput.h"

namespace {

// Its own client name: it may run beside the updater.
constexpr char kClientName[] = "orvik-midi-ports";

} // namespace

int main() {
    std::optional<MidiOutput> out;
    try {
        out.emplace(kClientName);
    } catch (const MidiFailure& e) {
        std::fprintf(stderr, "orvik-midi-ports: %s\n", e.what());
        return 2;
    }
    const std::vector<std::string> names = out->portNames();
    for (const std::string& name : names)
        std::printf("%s\n", name.c_str());
    return names.empty() ? 1 : 0;
}
