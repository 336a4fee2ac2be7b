// orvik-standin-instrument: a JACK client that stands in for an instrument on
// a repair bench. It logs every message it receives as orvik-midi-receiver
// does, answers the MIDI standard's Device Inquiry with the replies it is
// given, and "reboots" on SIGUSR1: it leaves the server, stays away a while
// and comes back under the same name with a new firmware version.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Runs a JACK client with one MIDI input and one output that writes down what it receives and
// answers inquiries with fixed byte strings. main parses the options, blocks the signals, opens
// the outputs and joins the server; from then on JACK calls process for each cycle, while main
// waits in sigwait. Both threads use one Instrument without a lock, which works because main joins
// only after filling it and leaves before changing it. SIGUSR1 takes the client down, patches the
// replies and joins again; SIGINT or SIGTERM ends the loop, and a failed write in the callback
// sends SIGTERM to end it the same way.
const char* const kProgram = "orvik-standin-instrument";

const char* const kUsage =
    "Usage: orvik-standin-instrument --name NAME [--reply HEX]... [--reboot-version HEX]\n"
    "                                [--reboot-ms MS] [--out FILE] [--syx FILE]\n"
    "                                [--ready-file PATH] [--mute-until-reboot]\n"
    "                                [--help]\n"
    "\n"
    "A JACK client NAME with an input port NAME:in and an output port NAME:out.\n"
    "Writes one line per received message to --out (default standard output):\n"
    "  <t_ns> <n> <hex>\n"
    "as orvik-midi-receiver does, and with --syx the received bytes themselves.\n"
    "\n"
    "  --reply HEX           bytes (hex, spaces allowed) sent on NAME:out when a\n"
    "                        Device Inquiry (F0 7E <id> 06 01 F7) arrives; given\n"
    "                        several times, each is sent, as devices chained on\n"
    "                        one cable answer; none: it never answers. The bytes\n"
    "                        are sent as given, so a malformed reply is one too\n"
    "  --reboot-version HEX  on SIGUSR1: leave the server, and come back under the\n"
    "                        same name with these 4 bytes in place of the 4 before\n"
    "                        each reply's last byte\n"
    "  --reboot-ms MS        how long a reboot stays away (default 500)\n"
    "  --ready-file PATH     create PATH once the ports are there, again after each\n"
    "                        reboot\n"
    "  --mute-until-reboot   answer nothing until the first reboot, as a bootloader\n"
    "                        that does not answer\n"
    "\n"
    "Prints \"ready\" on standard error once the ports are there. Runs until SIGINT\n"
    "or SIGTERM. Exit status: 0 after a signal, 2 on a bad option, when the client\n"
    "cannot join the server under NAME or the output cannot be written.\n";

using Bytes = std::vector<unsigned char>;

struct Options {
    std::string name;
    // The master copy: main patches it on a reboot and copies it into Instrument, whose own list
    // may be empty while muted.
    std::vector<Bytes> replies;
    Bytes rebootVersion; // 4 bytes, or none
    long rebootMs = 500;
    std::string out;
    std::string syx;
    std::string readyFile;
    bool muteUntilReboot = false;
};

// What the process callback shares with the main thread. The main thread
// touches it only while no client is active.
struct Instrument {
    jack_client_t* client = nullptr;
    jack_port_t* in = nullptr;
    jack_port_t* out = nullptr;
    // Empty means that inquiries are logged but not answered.
    std::vector<Bytes> replies;
    std::FILE* log = nullptr;
    std::FILE* syx = nullptr;
    // Set once by the callback on the first write error; it stops further logging and becomes exit
    // status 2.
    bool failed = false;
    std::string line; // reused
};

void complain(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// Hex digits, with any spaces between them, as bytes. False for anything else.
bool parseHex(const std::string& text, Bytes& bytes) {
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    // Spaces are already gone, so only the total counts: "F 0" is one byte, while "F0 7" has three
    // digits and is refused, as is an empty text.
    if (digits.empty() || digits.size() % 2)
        return false;
    bytes.clear();
    // "F0 7E" has become "F07E" here and gives 0xF0, then 0x7E. stoi cannot throw, since both
    // characters of each pair are known hex digits.
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Fills the options and checks them, returning false once the reason is on stderr. Values must be
// separate arguments; a repeated option overrides the earlier one, except --reply, which adds to
// the list. Checks that involve several options wait until the loop has ended, so their order on
// the command line does not matter.
bool parseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (arg == "--mute-until-reboot") {
            o.muteUntilReboot = true;
            continue;
        }
        if (i + 1 >= argc) {
            complain("option " + arg + " needs a value (see --help)");
            return false;
        }
        const std::string value = argv[++i];
        Bytes bytes;
        if (arg == "--name") {
            o.name = value;
        } else if (arg == "--reply" || arg == "--reboot-version") {
            if (!parseHex(value, bytes)) {
                complain(arg + " wants bytes in hex, not '" + value + "'");
                return false;
            }
            if (arg == "--reply")
                o.replies.push_back(bytes);
            else
                o.rebootVersion = bytes;
        } else if (arg == "--reboot-ms") {
            char* end = nullptr;
            o.rebootMs = std::strtol(value.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so "500x" leaves end at the x and
            // is refused.
            if (value.empty() || *end || o.rebootMs < 0) {
                complain("--reboot-ms wants a whole number, not '" + value + "'");
                return false;
            }
        } else if (arg == "--out") {
            o.out = value;
        } else if (arg == "--syx") {
            o.syx = value;
        } else if (arg == "--ready-file") {
            o.readyFile = value;
        } else {
            complain("unknown option '" + arg + "' (see --help)");
            return false;
        }
    }
    if (o.name.empty()) {
        complain("--name is required (see --help)");
        return false;
    }
    if (!o.rebootVersion.empty() && o.rebootVersion.size() != 4) {
        complain("--reboot-version wants 4 bytes");
        return false;
    }
    // main overwrites the four bytes before the last one, starting at end() - 5. A shorter reply
    // would make that copy start before the buffer. Without a reboot version nothing is patched,
    // so any length passes.
    for (const Bytes& r : o.replies)
        if (!o.rebootVersion.empty() && r.size() < 5) {
            complain("a reply too short to hold a version cannot be given a new one");
            return false;
        }
    return true;
}

// F0 7E <any device id> 06 01 F7.
bool isInquiry(const unsigned char* b, std::size_t n) {
    // The length is tested first, so no byte is read past a short message. The id may be any data
    // byte, 00 to 7F: F0 7E 7F 06 01 F7 matches.
    return n == 6 && b[0] == 0xF0 && b[1] == 0x7E && b[2] < 0x80 && b[3] == 0x06 && b[4] == 0x01 &&
           b[5] == 0xF7;
}

// Logs one message: a line, and its bytes in the capture.
void logMessage(Instrument& s, const unsigned char* bytes, std::size_t n) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ns = std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
    static const char digits[] = "0123456789abcdef";
    // Two 64-bit numbers take at most 20 digits each; with two spaces and the terminator that is
    // 43 characters, so head is never cut short.
    char head[48];
    const int headLen = std::snprintf(head, sizeof head, "%" PRIu64 " %zu ", ns, n);
    s.line.assign(head, std::size_t(headLen));
    for (std::size_t i = 0; i < n; ++i) {
        s.line += digits[bytes[i] >> 4];
        s.line += digits[bytes[i] & 0x0F];
    }
    s.line += '\n';
    // Flushing after each line lets a reader of the log see a message at once, and brings a write
    // error to light here rather than at exit.
    bool ok = std::fwrite(s.line.data(), 1, s.line.size(), s.log) == s.line.size() &&
              std::fflush(s.log) == 0;
    if (s.syx)
        ok = ok && std::fwrite(bytes, 1, n, s.syx) == n && std::fflush(s.syx) == 0;
    if (!ok && !s.failed) {
        s.failed = true;
        complain(std::string("cannot write the output: ") + std::strerror(errno));
        // SIGTERM is blocked in every thread, so it does not kill the process: it stays pending
        // until main's sigwait takes it and shuts down in order.
        kill(getpid(), SIGTERM);
    }
}

// The server's cycle: what arrived is logged; an inquiry is answered in the
// same cycle, every reply in order.
int process(jack_nframes_t frames, void* arg) {
    auto& s = *static_cast<Instrument*>(arg);
    void* inBuffer = jack_port_get_buffer(s.in, frames);
    void* outBuffer = jack_port_get_buffer(s.out, frames);
    // JACK does not empty an output MIDI buffer between cycles; it must be cleared each time
    // before writing, even when there is nothing to send.
    jack_midi_clear_buffer(outBuffer);
    const jack_nframes_t count = jack_midi_get_event_count(inBuffer);
    for (jack_nframes_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        if (jack_midi_event_get(&event, inBuffer, i) != 0)
            continue;
        // After a write error only the logging stops; inquiries are still answered until main
        // leaves the server.
        if (!s.failed)
            logMessage(s, event.buffer, event.size);
        if (!isInquiry(event.buffer, event.size))
            continue;
        // Replies carry the inquiry's own frame offset. Input events come in time order, so the
        // output times never go backwards, which JACK requires.
        for (const Bytes& reply : s.replies)
            jack_midi_event_write(outBuffer, event.time, reply.data(), reply.size());
    }
    return 0;
}

void quiet(const char*) {}

// Joins the server as `name` exactly, with both ports, and starts the cycle.
bool join(Instrument& s, const std::string& name) {
    jack_status_t status{};
    // With these options the call fails when no server runs or the name is taken, instead of
    // starting a server or joining under an altered name.
    s.client = jack_client_open(name.c_str(), jack_options_t(JackNoStartServer | JackUseExactName),
                                &status);
    if (!s.client) {
        complain("the JACK server refuses a client named '" + name +
                 "' (no server? another one running under that name?)");
        return false;
    }
    s.in = jack_port_register(s.client, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    s.out = jack_port_register(s.client, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    // The order matters: process reads s.in and s.out and may run as soon as the client is
    // activated, so ports and callback must be in place before that.
    if (!s.in || !s.out || jack_set_process_callback(s.client, process, &s) != 0 ||
        jack_activate(s.client) != 0) {
        complain("cannot make the ports of '" + name + "'");
        return false;
    }
    return true;
}

// Once this returns, no callback runs and main may change the Instrument or close its files. A
// second call does nothing.
void leave(Instrument& s) {
    if (!s.client)
        return;
    jack_deactivate(s.client);
    jack_client_close(s.client);
    s.client = nullptr;
}

bool announceReady(const std::string& readyFile) {
    if (!readyFile.empty()) {
        const int fd = open(readyFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            complain("cannot create ready file '" + readyFile + "': " + std::strerror(errno));
            return false;
        }
        close(fd);
    }
    std::fputs("ready\n", stderr);
    std::fflush(stderr);
    return true;
}

// An empty path gives the fallback, which may itself be null, so the caller has to tell "not asked
// for" from "could not open".
std::FILE* openOutput(const std::string& path, std::FILE* fallback) {
    if (path.empty())
        return fallback;
    std::FILE* file = std::fopen(path.c_str(), "we");
    if (!file)
        complain("cannot open output file '" + path + "': " + std::strerror(errno));
    return file;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;
    // Only sigwait below sees these: every thread JACK starts inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A log reader that goes away then causes a failed write, which logMessage reports, instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    jack_set_info_function(quiet);

    Instrument s;
    if (!options.muteUntilReboot)
        s.replies = options.replies;
    s.log = openOutput(options.out, stdout);
    s.syx = options.syx.empty() ? nullptr : openOutput(options.syx, nullptr);
    if (!s.log || (!options.syx.empty() && !s.syx))
        return 2;
    // The outputs are opened before this because messages can arrive as soon as join has activated
    // the client.
    if (!join(s, options.name) || !announceReady(options.readyFile))
        return 2;

    for (;;) {
        int sig = 0;
        if (sigwait(&signals, &sig) != 0)
            continue;
        if (sig != SIGUSR1)
            break;
        // A reboot: gone from the server, back later with the new version.
        leave(s);
        // Removed while the client is away, so that its return marks the end of the reboot.
        if (!options.readyFile.empty())
            unlink(options.readyFile.c_str());
        // 1500 ms becomes 1 s and 500000000 ns. The blocked signals cannot cut the sleep short;
        // one sent meanwhile stays pending and is handled after the client is back.
        const timespec away{options.rebootMs / 1000, (options.rebootMs % 1000) * 1000000L};
        nanosleep(&away, nullptr);
        // In a 15-byte reply this replaces bytes 10 to 13 and keeps byte 14, the last. Later
        // reboots write the same version again.
        if (!options.rebootVersion.empty())
            for (Bytes& reply : options.replies)
                std::copy(options.rebootVersion.begin(), options.rebootVersion.end(),
                          reply.end() - 5);
        // This also ends the muting, as the list was left empty until now.
        s.replies = options.replies;
        if (!join(s, options.name) || !announceReady(options.readyFile))
            return 2;
    }
    // The client goes first, so that the callback can no longer set failed or write to files being
    // closed.
    leave(s);
    bool failed = s.failed;
    // fclose can still report a write error, which counts as a failure too.
    if (s.log != stdout && std::fclose(s.log) != 0)
        failed = true;
    if (s.syx && std::fclose(s.syx) != 0)
        failed = true;
    return failed ? 2 : 0;
}
