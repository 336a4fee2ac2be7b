// orvik-midi-receiver: a virtual MIDI input port that logs every message it
// receives, one line each, for the tests, the benchmark and demos.
//
// Line format: "<t_ns> <n> <hex>", where t_ns is CLOCK_MONOTONIC at arrival in
// nanoseconds (comparable with the test's own monotonic clock), n the byte
// count and hex the bytes in lowercase hex without separators.

#include <RtMidi.h>
#include <jack/jack.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace {

const char* const kProgram = "orvik-midi-receiver";

const char* const kUsage =
    "Usage: orvik-midi-receiver [--name NAME] [--api jack|alsa|auto] [--out FILE]\n"
    "                           [--ready-file PATH] [--help]\n"
    "\n"
    "Opens a virtual MIDI input port and writes one line per received message:\n"
    "  <t_ns> <n> <hex>\n"
    "t_ns is the arrival time on CLOCK_MONOTONIC in nanoseconds, n the byte count,\n"
    "hex the bytes in lowercase hex. SysEx is accepted; timing clock and active\n"
    "sensing are ignored. Runs until SIGINT or SIGTERM.\n"
    "\n"
    "  --name NAME        port and client name (default \"Orvik Test Receiver\")\n"
    "  --api API          jack, alsa or auto (default auto: JACK when a JACK\n"
    "                     server answers, else ALSA)\n"
    "  --out FILE         write the lines to FILE (default standard output)\n"
    "  --ready-file PATH  create PATH once the port is open\n"
    "  --sleep-on N:MS    sleep MS milliseconds in the MIDI callback after the\n"
    "                     Nth message (from 1): on JACK the server overruns\n"
    "  --help             show this text\n"
    "\n"
    "Prints \"ready\" on standard error once the port is open. Exit status: 0 after\n"
    "a signal, 2 on a bad option, when the port cannot be opened or when the\n"
    "output cannot be written.\n";

struct Options {
    std::string name = "Orvik Test Receiver";
    std::string api = "auto";
    std::string out;       // empty: standard output
    std::string readyFile; // empty: none
    std::string sleepOn;   // "N:MS", empty: none
    bool help = false;
};

// Where the lines go; shared between the main thread and RtMidi's thread.
struct Sink {
    std::mutex lock;
    std::FILE* file = nullptr;
    std::string line; // reused: after the largest message, no more allocations
    bool failed = false;
    std::size_t count = 0;     // messages so far
    std::size_t sleepAt = 0;   // after this one, sleep: 0 never
    unsigned long sleepMs = 0; // that long
};

// What RtMidi reported through its error callback.
struct MidiErrors {
    std::mutex lock;
    std::string first; // first error (not warning) text, empty if none
};

//! Prints "orvik-midi-receiver: <text>" on standard error.
//! Cannot fail in a way worth reporting.
void complain(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

//! Parses the command line into \p opts.
//! Fails by returning false after naming the bad option or value on stderr.
bool parseOptions(int argc, char** argv, Options& opts) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        // Accept both "--opt VALUE" and "--opt=VALUE".
        std::string::size_type eq = arg.find('=');
        if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.erase(eq);
            hasValue = true;
        }
        if (arg == "--help" || arg == "-h") {
            opts.help = true;
            continue;
        }
        std::string* target = arg == "--name"         ? &opts.name
                              : arg == "--api"        ? &opts.api
                              : arg == "--out"        ? &opts.out
                              : arg == "--ready-file" ? &opts.readyFile
                              : arg == "--sleep-on"   ? &opts.sleepOn
                                                      : nullptr;
        if (!target) {
            complain("unknown option '" + std::string(argv[i]) + "' (see --help)");
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                complain("option " + arg + " needs a value (see --help)");
                return false;
            }
            value = argv[++i];
        }
        *target = value;
    }
    if (opts.name.empty()) {
        complain("--name must not be empty");
        return false;
    }
    if (!opts.sleepOn.empty()) {
        unsigned long n = 0, ms = 0;
        char end = 0;
        if (std::sscanf(opts.sleepOn.c_str(), "%lu:%lu%c", &n, &ms, &end) != 2 || n == 0) {
            complain("--sleep-on wants N:MS, two whole numbers, N from 1, not '" + opts.sleepOn +
                     "'");
            return false;
        }
    }
    if (opts.api != "jack" && opts.api != "alsa" && opts.api != "auto") {
        complain("--api must be jack, alsa or auto, not '" + opts.api + "'");
        return false;
    }
    return true;
}

//! Tells whether this RtMidi library was built with \p api.
//! Cannot fail.
bool compiledWith(RtMidi::Api api) {
    std::vector<RtMidi::Api> apis;
    RtMidi::getCompiledApi(apis);
    return std::find(apis.begin(), apis.end(), api) != apis.end();
}

//! JACK message handler that drops the text, for probing without noise.
//! Cannot fail.
void quietJack(const char*) {}

enum class JackProbe { NoServer, NameFree, NameRefused };

//! Asks the JACK server (JACK_DEFAULT_SERVER honoured, none started) whether
//! a client called \p name could join under exactly that name.
//! Cannot fail: a missing server is NoServer, any other refusal NameRefused.
//! JACK's own complaints are muted meanwhile: on a machine without JACK
//! they only confuse.
JackProbe probeJack(const std::string& name) {
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
    jack_status_t status{};
    jack_client_t* client = jack_client_open(
        name.c_str(), jack_options_t(JackNoStartServer | JackUseExactName), &status);
    if (client)
        jack_client_close(client);
    jack_set_error_function(nullptr); // back to JACK's default printers
    jack_set_info_function(nullptr);
    if (client)
        return JackProbe::NameFree;
    return (status & JackServerFailed) ? JackProbe::NoServer : JackProbe::NameRefused;
}

//! Chooses the MIDI API for the --api value.
//! Fails by returning RtMidi::UNSPECIFIED after saying why on stderr.
RtMidi::Api chooseApi(const Options& opts) {
    bool wantJack = opts.api == "jack";
    if (opts.api != "alsa" && compiledWith(RtMidi::UNIX_JACK)) {
        switch (probeJack(opts.name)) {
        case JackProbe::NameFree:
            return RtMidi::UNIX_JACK;
        case JackProbe::NameRefused:
            // Usually the name is in use: JACK would then rename us "NAME-01"
            // and senders looking for NAME would find the other receiver.
            complain("the JACK server refuses a client named '" + opts.name +
                     "' (another one running? name too long?)");
            return RtMidi::UNSPECIFIED;
        case JackProbe::NoServer:
            if (wantJack) {
                complain(
                    "no JACK server answers (is jackd running? is JACK_DEFAULT_SERVER right?)");
                return RtMidi::UNSPECIFIED;
            }
            break;
        }
    } else if (wantJack) {
        complain("this RtMidi library has no JACK support");
        return RtMidi::UNSPECIFIED;
    }
    if (compiledWith(RtMidi::LINUX_ALSA))
        return RtMidi::LINUX_ALSA;
    complain(opts.api == "auto"
                 ? "no JACK server answers and this RtMidi library has no ALSA support"
                 : "this RtMidi library has no ALSA support");
    return RtMidi::UNSPECIFIED;
}

//! Collects RtMidi errors and passes warnings on to stderr.
//! Cannot fail; runs on whichever thread RtMidi reports from.
void onMidiError(RtMidiError::Type type, const std::string& text, void* userData) {
    auto* errors = static_cast<MidiErrors*>(userData);
    if (type == RtMidiError::WARNING || type == RtMidiError::DEBUG_WARNING) {
        complain("RtMidi: " + text);
        return;
    }
    std::lock_guard<std::mutex> guard(errors->lock);
    if (errors->first.empty())
        errors->first = text;
}

//! Writes one line for a received message and flushes it.
//! Fails by reporting the write error once and sending SIGTERM to the
//! process, so that the main thread stops and exits with status 2.
void onMessage(double, std::vector<unsigned char>* message, void* userData) {
    // Take the time first: it is what the tests compare with their clock.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::uint64_t tNs = std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);

    auto* sink = static_cast<Sink*>(userData);
    std::lock_guard<std::mutex> guard(sink->lock);
    if (sink->failed || !sink->file)
        return;

    static const char digits[] = "0123456789abcdef";
    char head[48];
    int headLen = std::snprintf(head, sizeof head, "%" PRIu64 " %zu ", tNs, message->size());
    std::string& line = sink->line;
    line.assign(head, std::size_t(headLen));
    line.reserve(line.size() + 2 * message->size() + 1);
    for (unsigned char byte : *message) {
        line += digits[byte >> 4];
        line += digits[byte & 0x0f];
    }
    line += '\n';

    if (std::fwrite(line.data(), 1, line.size(), sink->file) != line.size() ||
        std::fflush(sink->file) != 0) {
        sink->failed = true;
        complain(std::string("cannot write the output: ") + std::strerror(errno));
        kill(getpid(), SIGTERM);
    }
    // On JACK this runs in the process callback: sleeping past the period
    // makes the server overrun, as a receiver on a busy machine does.
    if (++sink->count == sink->sleepAt) {
        const timespec pause{static_cast<time_t>(sink->sleepMs / 1000),
                             static_cast<long>(sink->sleepMs % 1000) * 1000000L};
        nanosleep(&pause, nullptr);
    }
}

//! Creates (or empties) the file whose existence tells the tests we are ready.
//! Fails by returning false after saying why on stderr.
bool createReadyFile(const std::string& path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        complain("cannot create ready file '" + path + "': " + std::strerror(errno));
        return false;
    }
    close(fd);
    return true;
}

} // namespace

//! Opens the port, logs messages until SIGINT or SIGTERM, then closes it.
//! Fails with exit status 2 on a bad option, an unusable output or port.
int main(int argc, char** argv) {
    Options opts;
    if (!parseOptions(argc, argv, opts))
        return 2;
    if (opts.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }

    // Block the stop signals before any library thread exists, so that every
    // thread inherits the mask and only sigwait() below ever sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A reader that goes away must show up as a write error, not kill us.
    std::signal(SIGPIPE, SIG_IGN);

    Sink sink;
    sink.file = stdout;
    if (!opts.sleepOn.empty())
        std::sscanf(opts.sleepOn.c_str(), "%zu:%lu", &sink.sleepAt, &sink.sleepMs);
    if (!opts.out.empty()) {
        sink.file = std::fopen(opts.out.c_str(), "we");
        if (!sink.file) {
            complain("cannot open output file '" + opts.out + "': " + std::strerror(errno));
            return 2;
        }
    }

    RtMidi::Api api = chooseApi(opts);
    if (api == RtMidi::UNSPECIFIED)
        return 2;
    const char* apiName = api == RtMidi::UNIX_JACK ? "JACK" : "ALSA";

    MidiErrors errors;
    std::unique_ptr<RtMidiIn> in;
    try {
        // With a callback set, RtMidi reports errors to it instead of throwing,
        // so each step below checks errors.first; the constructor still throws.
        in = std::make_unique<RtMidiIn>(api, opts.name);
        in->setErrorCallback(onMidiError, &errors);
        in->ignoreTypes(false, true, true); // keep SysEx, drop clock and active sensing
        in->setCallback(onMessage, &sink);
        in->openVirtualPort(opts.name);
    } catch (const RtMidiError& e) {
        std::lock_guard<std::mutex> guard(errors.lock);
        errors.first = e.getMessage();
    }
    {
        std::lock_guard<std::mutex> guard(errors.lock);
        if (!errors.first.empty()) {
            // In auto mode ALSA is only tried when JACK was not there: say so.
            const char* hint = opts.api == "auto" && api == RtMidi::LINUX_ALSA
                                   ? " (and no JACK server answers)"
                                   : "";
            complain(std::string("cannot open the ") + apiName + " MIDI input port '" + opts.name +
                     "': " + errors.first + hint);
            return 2;
        }
    }

    if (!opts.readyFile.empty() && !createReadyFile(opts.readyFile))
        return 2;
    std::fputs("ready\n", stderr);
    std::fflush(stderr);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }

    in->closePort();
    in.reset(); // closes the client: no callback runs after this
    std::lock_guard<std::mutex> guard(sink.lock);
    bool failed = sink.failed;
    if (sink.file != stdout && std::fclose(sink.file) != 0 && !failed) {
        complain(std::string("cannot write the output: ") + std::strerror(errno));
        failed = true;
    }
    sink.file = nullptr;
    return failed ? 2 : 0;
}
