// Pacing benchmark: one real transfer through RtMidi's JACK backend to the
// receiver, and the gaps between the messages as they arrived.
//
// Usage: orvik-pacing-bench [MESSAGES]   (default 25, at least 20)

#include "tests/jack/JackRig.h"
#include "tests/support/WindowTestSupport.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>

// Sends small SysEx messages through the updater's own window and prints how far apart they
// reached the rig's receiver, measured against 800 ms. main starts and cleans up wxWidgets by hand
// around the benchmark, which opens the receiver's port, loads a scratch file, presses Send and
// handles events until sending ends. Exit status 2 means the toolkit did not start, 1 that the run
// failed, and 0 that the figures were printed, even when a goal reads NOT met.
wxIMPLEMENT_APP_NO_MAIN(OrvikUpdater);

namespace {

int runBenchmark(int messages) {
    const PrivateLockFolder locks;
    JackRig rig;
    Window w = showWindow();
    int port = -1;
    for (std::size_t i = 0; i < w->portNames.size(); ++i)
        if (w->portNames[i] == JackRig::receiverPort())
            port = static_cast<int>(i);
    if (port < 0 || !choosePort(*w, port) || !w->portOpen) {
        std::fprintf(stderr, "orvik-pacing-bench: the receiver's port cannot be opened\n");
        return 1;
    }

    Bytes plain;
    for (int m = 0; m < messages; ++m) {
        // The third byte counts the messages; the mask keeps it a data byte below 0x80, so message
        // 128 carries 0 again.
        const Bytes msg{0xF0, 0x7D, static_cast<unsigned char>(m & 0x7F), 0x01, 0x02, 0xF7};
        plain.insert(plain.end(), msg.begin(), msg.end());
    }
    ScratchDir dir;
    PromptStub prompt;
    browse(*w, prompt, dir.write("bench.syx", plain));

    const std::int64_t pressed = monotonicNs();
    click(w->btnSend);
    // One second per message plus five, so 30 s for 25 messages. The multiplication is done in 64
    // bits because 30 * 1000000000 overflows a 32-bit int.
    const std::int64_t limit = pressed + std::int64_t{messages + 5} * 1000000000;
    while (w->sending && monotonicNs() < limit) {
        wxYield();
        wxMilliSleep(1);
    }
    const std::vector<JackRig::Received> got =
        rig.waitFor(static_cast<std::size_t>(messages), std::chrono::milliseconds(3000));
    if (got.size() != static_cast<std::size_t>(messages)) {
        std::fprintf(stderr, "orvik-pacing-bench: %zu of %d messages arrived\n", got.size(),
                     messages);
        return 1;
    }

    std::vector<double> gaps; // ms, the first one measured from the press
    for (std::size_t i = 0; i < got.size(); ++i)
        gaps.push_back((got[i].ns - (i == 0 ? pressed : got[i - 1].ns)) / 1e6);
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    // As the first gap starts at the press, the gaps add up to the total below, and the mean
    // equals total / messages.
    const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / gaps.size();
    const double median = sorted.size() % 2
                              ? sorted[sorted.size() / 2]
                              : (sorted[sorted.size() / 2 - 1] + sorted[sorted.size() / 2]) / 2;
    const double total = (got.back().ns - pressed) / 1e6;
    const double ideal = 800.0 * messages;

    std::printf("messages:        %d (JACK dummy driver, period %lld us)\n", messages,
                static_cast<long long>(rig.period().count()));
    std::printf("gap min/median/mean/max: %.3f / %.3f / %.3f / %.3f ms\n", sorted.front(), median,
                mean, sorted.back());
    // Dividing by 8 gives percent of 800: a mean of 804 ms prints +0.500 %.
    std::printf("mean off pace:   %+.3f %%\n", (mean - 800.0) / 8.0);
    std::printf("total:           %.3f ms for %d x 800 ms = %.0f ms (%+.3f %%)\n", total, messages,
                ideal, (total - ideal) / ideal * 100.0);
    std::printf("goal:            no gap below 800 ms: %s; mean within 1 %% of 800 ms: %s\n",
                sorted.front() >= 800.0 ? "met" : "NOT met",
                std::abs(mean - 800.0) <= 8.0 ? "met" : "NOT met");
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // atoi gives 0 for text that is not a number, so such an argument runs 20 messages, not 25.
    const int messages = argc > 1 ? std::max(20, std::atoi(argv[1])) : 25;
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "orvik-pacing-bench: cannot start the toolkit (no display?)\n");
        return 2;
    }
    int rc = 1;
    try {
        rc = runBenchmark(messages);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-pacing-bench: %s\n", e.what());
    }
    wxEntryCleanup();
    return rc;
}
