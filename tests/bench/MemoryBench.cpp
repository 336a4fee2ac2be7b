// orvik-memory-bench: the peak memory of a stream of many tiny messages, as a
// multiple of its payload. The stream is MIB MiB (default 200) of 2-byte
// messages (F0 F7, F0 F7, ...), the most messages a payload can hold, so that
// any memory kept per message shows many times over.
//
// Usage: orvik-memory-bench [MIB [DIR]]   (DIR: $TMPDIR or /tmp)
//
// Each measure runs in a child process of its own: the resident memory
// before, then the peak resident memory during the work (VmHWM, reset at the
// start), as a multiple of the payload:
//   - the window's load: readFirmwareFile, the stream check and the plan, as
//     the window runs them before it takes a file;
//   - orvik-flash info, and orvik-flash send --dry-run to one port, run in the
//     child on the MIDI test double;
//   - the shipped orvik-flash info as a process of its own, its whole peak
//     (wait4's ru_maxrss), start-up included.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "RtMidi.h"
#include "firmware/core/FirmwareFile.h"
#include "flash/FlashApp.h"
#include "midi/service/PortLock.h"
#include "firmware/core/SysexStream.h"
#include "tests/bench/BenchSupport.h"
#include "tests/support/Child.h"
#include "tests/support/ScratchDir.h"

namespace {

// Bytes written to the file per call.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// The bound the figures are held against.
constexpr double kMostPayloads = 1.2;

// Writes `bytes` bytes of F0 F7 pairs to `path`.
void writeTinyMessages(const std::string& path, std::size_t bytes) {
    std::vector<unsigned char> chunk(kChunk);
    for (std::size_t i = 0; i < chunk.size(); i += 2) {
        chunk[i] = kStartOfExclusive;
        chunk[i + 1] = kEndOfExclusive;
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    bool ok = true;
    for (std::size_t left = bytes; left > 0 && ok;) {
        const std::size_t n = std::min(left, chunk.size());
        ok = std::fwrite(chunk.data(), 1, n, f) == n;
        left -= n;
    }
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

struct Peak {
    double overIdle = -1; // the peak less the memory before, in payloads
    double whole = -1;    // the peak, in payloads
    bool ok = false;      // the work itself succeeded
};

// In a child: runs `work` (true when it succeeded) and measures its peak.
Peak peakOf(const std::function<bool()>& work, std::size_t payload) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        Peak peak;
        try {
            const long idle = statusKib("VmRSS");
            if (idle >= 0 && resetPeak()) {
                peak.ok = work();
                const long top = statusKib("VmHWM");
                peak.overIdle = static_cast<double>(top - idle) * 1024.0 / payload;
                peak.whole = static_cast<double>(top) * 1024.0 / payload;
            }
        } catch (...) {
        }
        const bool sent = write(fds[1], &peak, sizeof peak) == sizeof peak;
        _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    Peak peak;
    if (pid < 0 || read(fds[0], &peak, sizeof peak) != sizeof peak)
        peak = {};
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return peak;
}

// orvik-flash with `args`, in this process, on the MIDI test double.
bool flashInProcess(const std::vector<std::string>& args) {
    fakemidi::reset();
    fakemidi::setPorts({"Bench:In"});
    std::vector<const char*> argv{"orvik-flash"};
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    std::ostringstream out, err;
    Console console{out, err, false};
    return runFlash(static_cast<int>(argv.size()), argv.data(), console) == kExitOk;
}

// The window's steps before it takes a file.
bool windowLoad(const std::string& path) {
    FirmwareImage image;
    if (readFirmwareFile(path.c_str(), false, image) != LoadResult::Loaded)
        return false;
    const auto* stream = reinterpret_cast<const unsigned char*>(image.data.get());
    const std::size_t length = static_cast<std::size_t>(image.length);
    return checkStream(stream, length).kind == StreamFault::None &&
           planTransfer(stream, length).messages == length / 2;
}

// The shipped program as a process: its whole peak, in payloads.
Peak shippedPeak(const std::vector<std::string>& args, std::size_t payload) {
    Peak peak;
    ChildStart start;
    start.argv = args;
    const pid_t pid = spawnChild(start);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid)
        return peak;
    peak.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    peak.whole = static_cast<double>(usage.ru_maxrss) * 1024.0 / payload;
    return peak;
}

void printPeak(const char* what, const Peak& p, bool& within) {
    const bool measured = p.whole >= 0;
    const double counted = p.overIdle >= 0 ? p.overIdle : p.whole;
    within = within && measured && p.ok && counted <= kMostPayloads;
    if (p.overIdle >= 0)
        std::printf("  %-44s %6.3f   %6.3f   %s\n", what, p.overIdle, p.whole,
                    p.ok ? "ok" : "FAILED");
    else
        std::printf("  %-44s %6s   %6.3f   %s\n", what, "-", p.whole, p.ok ? "ok" : "FAILED");
}

} // namespace

int main(int argc, char** argv) {
    try {
        const long mib = argc > 1 ? std::atol(argv[1]) : 200;
        if (mib < 1 || mib > 2047) {
            std::fprintf(stderr, "Usage: orvik-memory-bench [MIB [DIR]]   (MIB from 1 to 2047)\n");
            return 2;
        }
        const ScratchDir dir(argc > 2 ? argv[2] : "");
        const std::string base = std::filesystem::path(dir.dir()).parent_path().string();
        // The port lock of the dry run goes to a folder of the run's own.
        PortLock::setBaseForTests(dir.dir());

        const std::size_t payload = static_cast<std::size_t>(mib) << 20;
        const std::string file = dir.path("tiny.syx");
        writeTinyMessages(file, payload);

        std::printf("orvik-memory-bench: %ld MiB of 2-byte messages (%zu messages) in %s; %s\n\n",
                    mib, payload / 2, base.c_str(), machineLine().c_str());
        std::printf("  %-44s %6s   %6s\n", "peak resident memory, in payloads", "work", "whole");
        bool within = true;
        printPeak("window's load (read, check, plan)",
                  peakOf([&] { return windowLoad(file); }, payload), within);
        printPeak("orvik-flash info",
                  peakOf(
                      [&] {
                          return flashInProcess({"info", file});
                      },
                      payload),
                  within);
        printPeak("orvik-flash send --dry-run (test double)",
                  peakOf(
                      [&] {
                          return flashInProcess({"send", file, "--port", "1", "--dry-run"});
                      },
                      payload),
                  within);
        printPeak("shipped orvik-flash info (own process)",
                  shippedPeak({ORVIK_FLASH_PATH, "info", file}, payload), within);
        std::printf("\n\"work\": the peak less the memory before it; \"whole\": the peak.\n");
        std::printf("each within %.1f payloads: %s\n", kMostPayloads, within ? "yes" : "NO");
        return within ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-memory-bench: %s\n", e.what());
        return 1;
    }
}
