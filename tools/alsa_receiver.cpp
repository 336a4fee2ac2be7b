// orvik-alsa-receiver: an ALSA sequencer client of its own, or a reader of a
// rawmidi device, that logs every message it receives, one line each, for the
// tests through a real sequencer.
//
// RtMidi's ALSA input gives no hold on what the tests need to set: the
// client's input pool (the kernel's room for events queued to it, which
// decides which messages a receiver can take at all) and the client's name
// apart from the port's. Line format: that of orvik-midi-receiver
// (tools/ReceiverLog.h). Told replies, it answers the MIDI standard's Device
// Inquiry as the stand-in instrument does on JACK, on the same port.

#include <alsa/asoundlib.h>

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
#include <poll.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// Helpers

namespace {

const char* const kProgram = "orvik-alsa-receiver";

const char* const kUsage =
    "Usage: orvik-alsa-receiver [--name NAME] [--pool N] [--rawmidi DEVICE] [--out FILE]\n"
    "                           [--ready-file PATH] [--reply HEX]... [--readable]\n"
    "                           [--help]\n"
    "\n"
    "Opens an ALSA sequencer client with one input port (or reads a rawmidi device)\n"
    "and writes one line per received message:\n"
    "  <t_ns> <n> <hex>\n"
    "t_ns is the arrival time on CLOCK_MONOTONIC in nanoseconds (on the sequencer,\n"
    "as the kernel stamped it), n the byte count, hex the bytes in lowercase hex.\n"
    "Runs until SIGINT or SIGTERM.\n"
    "\n"
    "  --name NAME        client and port name (default \"Orvik ALSA Receiver\")\n"
    "  --pool N           the client's input pool, in events (default: the kernel's)\n"
    "  --rawmidi DEVICE   read this rawmidi device (such as hw:0,0) instead\n"
    "  --out FILE         write the lines to FILE (default standard output)\n"
    "  --ready-file PATH  create PATH once the port is open; it holds the port's\n"
    "                     address (client:port) on the sequencer\n"
    "  --reply HEX        bytes (hex, spaces allowed) sent from the port, which\n"
    "                     then can be read from too, when a Device Inquiry\n"
    "                     (F0 7E <id> 06 01 F7) arrives; given several times,\n"
    "                     each is sent; as given, so a malformed one too\n"
    "  --readable         the port can be read from even with no --reply: an\n"
    "                     instrument that never answers\n"
    "  --help             show this text\n"
    "\n"
    "Exit status: 0 after a signal, 2 on a bad option, when the port or device\n"
    "cannot be opened or when the output cannot be written.\n";

// Bytes of a SysEx message: 0xF0 starts one, 0xF7 ends it.
constexpr unsigned char kSysexStart = 0xF0;
constexpr unsigned char kSysexEnd = 0xF7;

struct Options {
    std::string name = "Orvik ALSA Receiver";
    long pool = 0; // 0: the kernel's default
    std::string rawmidi;
    std::string out;
    std::string readyFile;
    std::vector<std::vector<unsigned char>> replies;
    bool readable = false;
    bool help = false;
};

volatile std::sig_atomic_t stopRequested = 0;

void onStopSignal(int) {
    stopRequested = 1;
}

void complain(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// Hex digits, with any spaces between them, as bytes. False for anything else.
bool parseHex(const std::string& text, std::vector<unsigned char>& bytes) {
    std::string digits;
    for (char c : text) {
        if (c == ' ')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
        digits += c;
    }
    if (digits.empty() || digits.size() % 2)
        return false;
    bytes.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        bytes.push_back(static_cast<unsigned char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// F0 7E <any device id> 06 01 F7.
bool isInquiry(const std::vector<unsigned char>& b) {
    return b.size() == 6 && b[0] == 0xF0 && b[1] == 0x7E && b[2] < 0x80 && b[3] == 0x06 &&
           b[4] == 0x01 && b[5] == 0xF7;
}

//! Parses the command line into \p opts.
//! Fails by returning false after naming the bad option or value on stderr.
bool parseOptions(int argc, char** argv, Options& opts) {
    std::string pool;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            opts.help = true;
            continue;
        }
        if (arg == "--readable") {
            opts.readable = true;
            continue;
        }
        if (arg == "--reply" && i + 1 < argc) {
            std::vector<unsigned char> bytes;
            if (!parseHex(argv[++i], bytes)) {
                complain(std::string("--reply wants bytes in hex, not '") + argv[i] + "'");
                return false;
            }
            opts.replies.push_back(bytes);
            continue;
        }
        std::string* target = arg == "--name"         ? &opts.name
                              : arg == "--pool"       ? &pool
                              : arg == "--rawmidi"    ? &opts.rawmidi
                              : arg == "--out"        ? &opts.out
                              : arg == "--ready-file" ? &opts.readyFile
                                                      : nullptr;
        if (!target) {
            complain("unknown option '" + arg + "' (see --help)");
            return false;
        }
        if (i + 1 >= argc) {
            complain("option " + arg + " needs a value (see --help)");
            return false;
        }
        *target = argv[++i];
    }
    if (!pool.empty()) {
        char* end = nullptr;
        opts.pool = std::strtol(pool.c_str(), &end, 10);
        if (*end != '\0' || opts.pool <= 0) {
            complain("--pool wants a whole number from 1, not '" + pool + "'");
            return false;
        }
    }
    if (opts.name.empty()) {
        complain("--name must not be empty");
        return false;
    }
    return true;
}

// Where the lines go.
struct Sink {
    std::FILE* file = stdout;
    std::string line;
    bool failed = false;
};

//! Writes one line for a message that arrived at \p tNs and flushes it.
//! Fails by setting sink.failed after saying why, once.
void logMessage(Sink& sink, std::uint64_t tNs, const std::vector<unsigned char>& message) {
    if (sink.failed || message.empty())
        return;
    static const char digits[] = "0123456789abcdef";
    char head[48];
    const int headLen = std::snprintf(head, sizeof head, "%" PRIu64 " %zu ", tNs, message.size());
    sink.line.assign(head, std::size_t(headLen));
    for (unsigned char byte : message) {
        sink.line += digits[byte >> 4];
        sink.line += digits[byte & 0x0f];
    }
    sink.line += '\n';
    if (std::fwrite(sink.line.data(), 1, sink.line.size(), sink.file) != sink.line.size() ||
        std::fflush(sink.file) != 0) {
        sink.failed = true;
        complain(std::string("cannot write the output: ") + std::strerror(errno));
    }
}

std::uint64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000000000u + std::uint64_t(now.tv_nsec);
}

//! Creates the ready file holding \p text.
//! Fails by returning false after saying why on stderr.
bool createReadyFile(const std::string& path, const std::string& text) {
    const std::string partial = path + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "we");
    if (!file || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0 ||
        std::rename(partial.c_str(), path.c_str()) != 0) {
        complain("cannot create ready file '" + path + "': " + std::strerror(errno));
        return false;
    }
    return true;
}

// Cuts a byte stream into messages: a SysEx message whole, any other bytes
// from one status byte to the next.
struct Assembler {
    std::vector<unsigned char> pending;

    template <typename Emit> void feed(const unsigned char* bytes, std::size_t n, Emit emit) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned char byte = bytes[i];
            const bool inSysex = !pending.empty() && pending.front() == kSysexStart;
            if (byte & 0x80) {
                if (byte == kSysexEnd && inSysex) {
                    pending.push_back(byte);
                    emit(pending);
                    pending.clear();
                    continue;
                }
                if (!pending.empty())
                    emit(pending);
                pending.assign(1, byte);
                continue;
            }
            pending.push_back(byte);
        }
    }
};

//! Logs what the sequencer port receives until a stop signal.
//! Fails by returning 2 after saying why.
int runSequencer(const Options& opts, Sink& sink) {
    snd_seq_t* seq = nullptr;
    const bool answers = !opts.replies.empty() || opts.readable;
    // Duplex: starting its queue is an event it sends, and so is an answer.
    int err = snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, 0);
    if (err < 0) {
        complain(std::string("cannot open the ALSA sequencer: ") + snd_strerror(err));
        return 2;
    }
    snd_seq_set_client_name(seq, opts.name.c_str());
    if (opts.pool > 0 && (err = snd_seq_set_client_pool_input(seq, size_t(opts.pool))) < 0) {
        complain(std::string("cannot set the input pool: ") + snd_strerror(err));
        return 2;
    }
    // Room for the largest event in alsa-lib's own buffer: only the pool limits.
    snd_seq_set_input_buffer_size(seq, 1 << 20);
    // The sequencer stamps each event with the time it reached the port, on
    // a queue of the receiver's own: arrival times that this process's own
    // wake-ups do not shift.
    const int queue = snd_seq_alloc_queue(seq);
    if (queue < 0) {
        complain(std::string("cannot make a queue: ") + snd_strerror(queue));
        return 2;
    }
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    snd_seq_port_info_set_name(info, opts.name.c_str());
    // One port both ways when it answers, as an instrument's USB port is.
    const unsigned readable = answers ? SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ : 0;
    snd_seq_port_info_set_capability(info, SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE |
                                               readable);
    snd_seq_port_info_set_type(info,
                               SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_seq_port_info_set_timestamping(info, 1);
    snd_seq_port_info_set_timestamp_real(info, 1);
    snd_seq_port_info_set_timestamp_queue(info, queue);
    err = snd_seq_create_port(seq, info);
    if (err < 0) {
        complain(std::string("cannot create the port: ") + snd_strerror(err));
        return 2;
    }
    const int port = snd_seq_port_info_get_port(info);
    if ((err = snd_seq_start_queue(seq, queue, nullptr)) < 0 ||
        (err = snd_seq_drain_output(seq)) < 0) {
        complain(std::string("cannot start the queue: ") + snd_strerror(err));
        return 2;
    }
    // The queue's time 0, on CLOCK_MONOTONIC: within a few microseconds of now.
    const std::uint64_t queueStart = nowNs();
    snd_midi_event_t* decoder = nullptr;
    snd_midi_event_new(256, &decoder);
    snd_midi_event_no_status(decoder, 1);

    if (!opts.readyFile.empty() &&
        !createReadyFile(opts.readyFile, std::to_string(snd_seq_client_id(seq)) + ":" +
                                             std::to_string(port) + "\n"))
        return 2;
    std::fputs("ready\n", stderr);
    std::fflush(stderr);

    Assembler assembler;
    std::uint64_t stamp = 0; // the kernel's stamp of the event being read
    auto emit = [&](const std::vector<unsigned char>& message) {
        logMessage(sink, stamp, message); // arrival: once the message is whole
        if (!isInquiry(message))
            return;
        // To whoever reads the port, at once.
        for (std::vector<unsigned char> reply : opts.replies) {
            snd_seq_event_t out;
            snd_seq_ev_clear(&out);
            snd_seq_ev_set_source(&out, port);
            snd_seq_ev_set_subs(&out);
            snd_seq_ev_set_direct(&out);
            snd_seq_ev_set_sysex(&out, unsigned(reply.size()), reply.data());
            snd_seq_event_output_direct(seq, &out);
        }
    };
    std::vector<pollfd> fds(size_t(snd_seq_poll_descriptors_count(seq, POLLIN)));
    snd_seq_poll_descriptors(seq, fds.data(), unsigned(fds.size()), POLLIN);
    while (!stopRequested && !sink.failed) {
        if (snd_seq_event_input_pending(seq, 1) == 0 && poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        snd_seq_event_t* ev = nullptr;
        err = snd_seq_event_input(seq, &ev);
        if (err == -EAGAIN || err == -EINTR)
            continue;
        if (err == -ENOSPC) {
            complain("the input overran: events were lost");
            continue;
        }
        if (err < 0 || !ev)
            continue;
        stamp = queueStart + std::uint64_t(ev->time.time.tv_sec) * 1000000000u +
                std::uint64_t(ev->time.time.tv_nsec);
        if (ev->type == SND_SEQ_EVENT_SYSEX) {
            const auto* data = static_cast<const unsigned char*>(ev->data.ext.ptr);
            assembler.feed(data, ev->data.ext.len, emit);
            continue;
        }
        unsigned char bytes[16];
        const long n = snd_midi_event_decode(decoder, bytes, sizeof bytes, ev);
        if (n > 0)
            assembler.feed(bytes, std::size_t(n), emit);
    }
    snd_midi_event_free(decoder);
    snd_seq_close(seq);
    return sink.failed ? 2 : 0;
}

//! Logs what the rawmidi device gives until a stop signal.
//! Fails by returning 2 after saying why.
int runRawmidi(const Options& opts, Sink& sink) {
    snd_rawmidi_t* in = nullptr;
    int err = snd_rawmidi_open(&in, nullptr, opts.rawmidi.c_str(), SND_RAWMIDI_NONBLOCK);
    if (err < 0) {
        complain("cannot open rawmidi device '" + opts.rawmidi + "': " + snd_strerror(err));
        return 2;
    }
    if (!opts.readyFile.empty() && !createReadyFile(opts.readyFile, opts.rawmidi + "\n"))
        return 2;
    std::fputs("ready\n", stderr);
    std::fflush(stderr);

    Assembler assembler;
    auto emit = [&](const std::vector<unsigned char>& message) {
        logMessage(sink, nowNs(), message); // arrival: once the message is whole
    };
    std::vector<pollfd> fds(size_t(snd_rawmidi_poll_descriptors_count(in)));
    snd_rawmidi_poll_descriptors(in, fds.data(), unsigned(fds.size()));
    unsigned char buffer[4096];
    while (!stopRequested && !sink.failed) {
        if (poll(fds.data(), fds.size(), 200) <= 0)
            continue;
        const ssize_t n = snd_rawmidi_read(in, buffer, sizeof buffer);
        if (n <= 0)
            continue;
        assembler.feed(buffer, std::size_t(n), emit);
    }
    snd_rawmidi_close(in);
    return sink.failed ? 2 : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

//! Opens the port or device, logs messages until SIGINT or SIGTERM.
//! Fails with exit status 2 on a bad option, an unusable output or port.
int main(int argc, char** argv) {
    Options opts;
    if (!parseOptions(argc, argv, opts))
        return 2;
    if (opts.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    struct sigaction stop {};
    stop.sa_handler = onStopSignal;
    sigaction(SIGINT, &stop, nullptr);
    sigaction(SIGTERM, &stop, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    Sink sink;
    if (!opts.out.empty()) {
        sink.file = std::fopen(opts.out.c_str(), "we");
        if (!sink.file) {
            complain("cannot open output file '" + opts.out + "': " + std::strerror(errno));
            return 2;
        }
    }
    const int status = opts.rawmidi.empty() ? runSequencer(opts, sink) : runRawmidi(opts, sink);
    if (sink.file != stdout && std::fclose(sink.file) != 0 && status == 0) {
        complain(std::string("cannot write the output: ") + std::strerror(errno));
        return 2;
    }
    return status;
}
