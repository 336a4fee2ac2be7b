// The least a sender built on RtMidi's JACK backend can do, for
// orvik-flash-bench to hold orvik-flash's CPU against: one RtMidiOut per
// port, opened on that port, the stream's messages handed to every port at
// start + k x interval from one thread that sleeps in between, and no check
// of anything. Not a tool: it trusts its arguments.
//
//   orvik-bare-sender INTERVAL_MS FILE PORT...     (INTERVAL_MS 0: open and close only)

#include <RtMidi.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Streams.h"

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "Usage: orvik-bare-sender INTERVAL_MS FILE PORT...\n");
        return 2;
    }
    const long interval = std::strtol(argv[1], nullptr, 10);
    std::ifstream in(argv[2], std::ios::binary);
    const Bytes stream{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};

    std::vector<std::unique_ptr<RtMidiOut>> outs;
    for (int a = 3; a < argc; ++a) {
        auto out = std::make_unique<RtMidiOut>(RtMidi::UNIX_JACK, "Orvik bare sender");
        unsigned found = out->getPortCount();
        for (unsigned i = 0; i < out->getPortCount(); ++i)
            if (out->getPortName(i) == argv[a])
                found = i;
        if (found == out->getPortCount()) {
            std::fprintf(stderr, "orvik-bare-sender: no port %s\n", argv[a]);
            return 1;
        }
        out->openPort(found);
        outs.push_back(std::move(out));
    }
    if (interval > 0) {
        const auto start = std::chrono::steady_clock::now();
        std::size_t k = 0;
        for (const Bytes& message : cutStream(stream)) {
            std::this_thread::sleep_until(start + std::chrono::milliseconds(interval) * ++k);
            for (auto& out : outs)
                out->sendMessage(&message);
        }
        // Let the last message leave RtMidi's ring buffer before the ports close.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return 0;
}
