// orvik-flash's pace and CPU with 1, 4 and 16 receivers at once: the program
// as shipped, a private JACK server, one receiver per port. Prints, per
// count, the gaps between arrivals at each receiver, the largest spread of
// one message's arrival over the ports, and the program's CPU: opening and
// closing (a dry run), then per message handed over, less the opening and
// closing, at the pace and at twice the interval (CPU that doubles with it
// is spent waiting, not on the messages), and as a share of one core, beside
// the share of the barest sender on RtMidi (orvik-bare-sender: the same
// messages to the same ports at the same pace, and nothing else). Not a
// test. Run it in a /dev/shm of its own:
//
//   tests/private-shm.sh BUILD/tests/flash/orvik-flash-bench [MESSAGES]
//
// MESSAGES per port, 10 by default (at least 3).

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>

#include "tests/flash/FlashTestSupport.h"
#include "tests/jack/JackRig.h"
#include "tests/support/Child.h"

namespace {

constexpr std::chrono::milliseconds kLimit{120000};

double cpuMs(const rusage& u) {
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

// Runs `program` with `args`; returns its CPU in ms, or -1 when it failed.
double runCpu(const char* program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv);
    if (child.wait(kLimit) != 0) {
        std::fprintf(stderr, "orvik-flash-bench: %s failed:\n%s", program, child.err().c_str());
        return -1;
    }
    return cpuMs(child.usage());
}

double runFlash(const std::vector<std::string>& args) {
    return runCpu(ORVIK_FLASH_PATH, args);
}

// The bare sender to `ports` at `interval` ms (0: it opens and closes only).
double runBare(const std::string& file, const std::vector<std::string>& ports, int interval) {
    std::vector<std::string> args{std::to_string(interval), file};
    args.insert(args.end(), ports.begin(), ports.end());
    return runCpu(ORVIK_BARE_SENDER_PATH, args);
}

int bench(std::size_t ports, std::size_t messages) {
    JackRig rig;
    for (std::size_t i = 1; i < ports; ++i)
        rig.addReceiver("Orvik Bench " + std::to_string(i + 1));
    ScratchDir dir;
    const std::string file =
        dir.write("bench.syx", sysexStream(std::vector<std::size_t>(messages, 200)));
    std::vector<std::string> args{"send", file}, names;
    for (std::size_t i = 0; i < ports; ++i) {
        names.push_back(rig.receiverPort(i));
        args.push_back("--port");
        args.push_back(names.back());
    }

    // What opening and closing cost (a dry run), the run at the pace, and the
    // same messages at twice the interval.
    std::vector<std::string> dry = args, slow = args;
    dry.push_back("--dry-run");
    slow.insert(slow.end(), {"--interval", "1600"});
    const double setup = runFlash(dry);
    const double cpu = runFlash(args);
    if (setup < 0 || cpu < 0)
        return 1;

    std::vector<double> gaps; // ms
    double spread = 0;        // ms between the first and the last port to get a message
    std::vector<std::vector<JackRig::Received>> got;
    for (std::size_t r = 0; r < ports; ++r) {
        got.push_back(rig.waitFor(r, messages, std::chrono::milliseconds(3000)));
        if (got[r].size() != messages) {
            std::fprintf(stderr, "orvik-flash-bench: receiver %zu got %zu of %zu messages\n", r,
                         got[r].size(), messages);
            return 1;
        }
        for (std::size_t k = 1; k < messages; ++k)
            gaps.push_back((got[r][k].ns - got[r][k - 1].ns) / 1e6);
    }
    for (std::size_t k = 0; k < messages; ++k) {
        std::int64_t first = got[0][k].ns, last = first;
        for (std::size_t r = 1; r < ports; ++r) {
            first = std::min(first, got[r][k].ns);
            last = std::max(last, got[r][k].ns);
        }
        spread = std::max(spread, (last - first) / 1e6);
    }
    // The receivers' logs have the figures of the run at the pace; now the slow one.
    const double cpuSlow = runFlash(slow);
    const double bareSetup = runBare(file, names, 0);
    const double bare = runBare(file, names, 800);
    if (cpuSlow < 0 || bareSetup < 0 || bare < 0)
        return 1;
    const double sent = static_cast<double>(messages * ports);
    const double perMessage = (cpu - setup) / sent;
    const double perMessageSlow = (cpuSlow - setup) / sent;
    const double share = (cpu - setup) / (messages * 800.0) * 100;
    const double bareShare = (bare - bareSetup) / (messages * 800.0) * 100;
    const double mean = std::accumulate(gaps.begin(), gaps.end(), 0.0) / gaps.size();
    std::printf("%5zu  %8.2f %9.3f %8.2f  %7.2f  %10.1f  %9.2f %9.2f  %9.2f  %9.2f\n", ports,
                *std::min_element(gaps.begin(), gaps.end()), mean,
                *std::max_element(gaps.begin(), gaps.end()), spread, setup, perMessage,
                perMessageSlow, share, bareShare);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const long messages = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 10;
    if (messages < 3) {
        std::fprintf(stderr, "Usage: orvik-flash-bench [MESSAGES]   (at least 3)\n");
        return 2;
    }
    // Its sends lock their ports in /run/lock: one of its own, as a test run
    // beside it uses the same port names.
    const char* privateLock = std::getenv("ORVIK_PRIVATE_LOCK");
    if (!privateLock || std::string(privateLock) != "1") {
        std::fprintf(stderr,
                     "orvik-flash-bench: run it under tests/private-shm.sh --private-lock\n");
        return 2;
    }
    std::printf("orvik-flash, %ld messages of 203 bytes per port, one every 800 ms; JACK period "
                "5.33 ms\n",
                messages);
    std::printf("                                          CPU         CPU per message    CPU "
                "share at 800\n");
    std::printf("ports  gap min  gap mean  gap max   spread  open+close  at 800    at 1600    "
                "program    bare RtMidi\n");
    std::printf("       (ms)     (ms)      (ms)      (ms)    (ms)        (ms)      (ms)       "
                "(%% of a core)\n");
    for (std::size_t ports : {1, 4, 16})
        if (bench(ports, static_cast<std::size_t>(messages)) != 0)
            return 1;
    return 0;
}
