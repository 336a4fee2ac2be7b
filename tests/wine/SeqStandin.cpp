// A stand-in for the ALSA sequencer, preloaded into wine (LD_PRELOAD) where
// the kernel has no sequencer: it gives wine's MIDI driver one sink client
// with one writable port, and logs what arrives there.
//
// It defines the snd_seq_* calls that wine's winealsa.so imports; everything
// else (snd_midi_event_*, snd_strerror) stays with the real libasound. Each
// process that loads it sees the same sink and appends to the same log.
//
// The log is the file named by ORVIK_SEQ_LOG (no log when unset), in
// orvik-midi-receiver's line format, "<t_ns> <n> <hex>" (CLOCK_MONOTONIC
// nanoseconds, byte count, lowercase hex), one line per SysEx event that
// reaches the sink. Any other event there is logged as "<t_ns> event <type>",
// a line that format's parser refuses, so a check that expects SysEx only
// sees it as a fault. Lines are written with one append each, never buffered,
// so a process that dies leaves whole lines behind.
//
// Nothing here has a destructor or runs at exit: wine's process teardown
// must find nothing of ours left to undo.

#include <alsa/asoundlib.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

// ---------------------------------------------------------------------------
// The sink and the sequencer's handles
// ---------------------------------------------------------------------------

namespace {

// The sink's address. Clients of 128 and up are user clients in ALSA.
constexpr int kSinkClient = 128;
constexpr int kSinkPort = 0;
// The client number every process's own handle gets.
constexpr int kOwnClient = 129;
// Names as a real cable's client would give them; wine joins them as
// "client - port" and WinMM keeps 31 characters.
const char* const kSinkClientName = "Orvik Sink";
const char* const kSinkPortName = "SysEx In";

constexpr unsigned kSinkCapability = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
constexpr unsigned kSinkType =
    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_HARDWARE | SND_SEQ_PORT_TYPE_PORT;

// Ports one handle may create; wine makes one per open device and one input.
constexpr int kMaxPorts = 64;
constexpr std::size_t kNameSize = 64;

const char* const kLogVariable = "ORVIK_SEQ_LOG";

// A port made with snd_seq_create_simple_port, and whether it feeds the sink.
struct OwnPort {
    bool used = false;
    bool toSink = false;
};

// A zero-filled calloc() of this is a valid empty value: wine allocates the
// info structures that way.
struct Address {
    int client;
    int port;
};

pthread_mutex_t gLogLock = PTHREAD_MUTEX_INITIALIZER;
int gLogFd = -1;
bool gLogTried = false;

// Opens the log once per process. Fails quietly: with no log, events are
// taken and dropped, as a sequencer with a silent sink would.
int logFd() {
    pthread_mutex_lock(&gLogLock);
    if (!gLogTried) {
        gLogTried = true;
        if (const char* path = std::getenv(kLogVariable); path && *path)
            gLogFd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }
    pthread_mutex_unlock(&gLogLock);
    return gLogFd;
}

std::int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Writes one whole line with a single append. Fails quietly (see logFd).
void writeLine(const char* line, std::size_t size) {
    const int fd = logFd();
    if (fd < 0)
        return;
    while (size > 0) {
        const ssize_t n = write(fd, line, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        line += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Logs one SysEx event's bytes. Fails quietly when memory or the log fails.
void logSysex(std::int64_t ns, const unsigned char* bytes, std::size_t size) {
    char head[48];
    const int headSize = std::snprintf(head, sizeof head, "%" PRId64 " %zu ", ns, size);
    const std::size_t lineSize = static_cast<std::size_t>(headSize) + 2 * size + 1;
    char* line = static_cast<char*>(std::malloc(lineSize));
    if (!line)
        return;
    std::memcpy(line, head, static_cast<std::size_t>(headSize));
    static const char kHex[] = "0123456789abcdef";
    char* out = line + headSize;
    for (std::size_t i = 0; i < size; ++i) {
        *out++ = kHex[bytes[i] >> 4];
        *out++ = kHex[bytes[i] & 0x0F];
    }
    *out = '\n';
    writeLine(line, lineSize);
    std::free(line);
}

void logOther(std::int64_t ns, int type) {
    char line[64];
    const int size = std::snprintf(line, sizeof line, "%" PRId64 " event %d\n", ns, type);
    writeLine(line, static_cast<std::size_t>(size));
}

} // namespace

// The layouts behind ALSA's opaque types, as far as wine looks into them.
struct _snd_seq {
    char name[kNameSize];
    OwnPort ports[kMaxPorts];
    int wake[2]; // a pipe that never becomes readable: nothing comes in
};

struct _snd_seq_client_info {
    int client;
    char name[kNameSize];
};

struct _snd_seq_port_info {
    snd_seq_addr_t addr;
    int client; // as set, before a query fills addr
    int port;
    char name[kNameSize];
    unsigned capability;
    unsigned type;
};

namespace {

bool ownPort(const snd_seq_t* seq, int port) {
    return seq && port >= 0 && port < kMaxPorts && seq->ports[port].used;
}

void copyName(char (&to)[kNameSize], const char* from) {
    std::snprintf(to, kNameSize, "%s", from ? from : "");
}

} // namespace

// ---------------------------------------------------------------------------
// The calls wine's MIDI driver makes
// ---------------------------------------------------------------------------

extern "C" {

int snd_seq_open(snd_seq_t** handle, const char*, int, int) {
    if (!handle)
        return -EINVAL;
    auto* seq = static_cast<snd_seq_t*>(std::calloc(1, sizeof(snd_seq_t)));
    if (!seq)
        return -ENOMEM;
    if (pipe2(seq->wake, O_CLOEXEC) != 0) {
        std::free(seq);
        return -errno;
    }
    *handle = seq;
    return 0;
}

int snd_seq_close(snd_seq_t* seq) {
    if (!seq)
        return -EINVAL;
    close(seq->wake[0]);
    close(seq->wake[1]);
    std::free(seq);
    return 0;
}

int snd_seq_set_client_name(snd_seq_t* seq, const char* name) {
    if (!seq)
        return -EINVAL;
    copyName(seq->name, name);
    return 0;
}

int snd_seq_poll_descriptors_count(snd_seq_t* seq, short) {
    return seq ? 1 : 0;
}

int snd_seq_poll_descriptors(snd_seq_t* seq, struct pollfd* pfds, unsigned int space,
                             short events) {
    if (!seq || !pfds || space < 1)
        return 0;
    pfds[0].fd = seq->wake[0];
    pfds[0].events = static_cast<short>(events & POLLIN);
    pfds[0].revents = 0;
    return 1;
}

size_t snd_seq_client_info_sizeof(void) {
    return sizeof(snd_seq_client_info_t);
}

int snd_seq_client_info_get_client(const snd_seq_client_info_t* info) {
    return info->client;
}

const char* snd_seq_client_info_get_name(snd_seq_client_info_t* info) {
    return info->name;
}

snd_seq_client_type_t snd_seq_client_info_get_type(const snd_seq_client_info_t*) {
    return SND_SEQ_USER_CLIENT;
}

void snd_seq_client_info_set_client(snd_seq_client_info_t* info, int client) {
    info->client = client;
}

// The sink is the one client there is; wine's own is left out of the list, as
// its ports are not ones to send to.
int snd_seq_query_next_client(snd_seq_t* seq, snd_seq_client_info_t* info) {
    if (!seq || !info)
        return -EINVAL;
    if (info->client >= kSinkClient)
        return -ENOENT;
    info->client = kSinkClient;
    copyName(info->name, kSinkClientName);
    return 0;
}

size_t snd_seq_port_info_sizeof(void) {
    return sizeof(snd_seq_port_info_t);
}

void snd_seq_port_info_set_client(snd_seq_port_info_t* info, int client) {
    info->client = client;
}

void snd_seq_port_info_set_port(snd_seq_port_info_t* info, int port) {
    info->port = port;
}

int snd_seq_port_info_get_port(const snd_seq_port_info_t* info) {
    return info->port;
}

const snd_seq_addr_t* snd_seq_port_info_get_addr(const snd_seq_port_info_t* info) {
    return &info->addr;
}

const char* snd_seq_port_info_get_name(const snd_seq_port_info_t* info) {
    return info->name;
}

unsigned int snd_seq_port_info_get_capability(const snd_seq_port_info_t* info) {
    return info->capability;
}

unsigned int snd_seq_port_info_get_type(const snd_seq_port_info_t* info) {
    return info->type;
}

int snd_seq_query_next_port(snd_seq_t* seq, snd_seq_port_info_t* info) {
    if (!seq || !info)
        return -EINVAL;
    if (info->client != kSinkClient || info->port >= kSinkPort)
        return -ENOENT;
    info->port = kSinkPort;
    info->addr.client = static_cast<unsigned char>(kSinkClient);
    info->addr.port = static_cast<unsigned char>(kSinkPort);
    copyName(info->name, kSinkPortName);
    info->capability = kSinkCapability;
    info->type = kSinkType;
    return 0;
}

int snd_seq_create_simple_port(snd_seq_t* seq, const char*, unsigned int, unsigned int) {
    if (!seq)
        return -EINVAL;
    for (int port = 0; port < kMaxPorts; ++port)
        if (!seq->ports[port].used) {
            seq->ports[port] = OwnPort{true, false};
            return port;
        }
    return -ENOMEM;
}

int snd_seq_delete_simple_port(snd_seq_t* seq, int port) {
    if (!ownPort(seq, port))
        return -EINVAL;
    seq->ports[port] = OwnPort{};
    return 0;
}

int snd_seq_connect_to(snd_seq_t* seq, int myPort, int destClient, int destPort) {
    if (!ownPort(seq, myPort))
        return -EINVAL;
    if (destClient != kSinkClient || destPort != kSinkPort)
        return -ENOENT;
    if (seq->ports[myPort].toSink)
        return -EBUSY;
    seq->ports[myPort].toSink = true;
    return 0;
}

// The sink sends nothing, so there is nothing to read from.
int snd_seq_connect_from(snd_seq_t* seq, int myPort, int, int) {
    return ownPort(seq, myPort) ? -EPERM : -EINVAL;
}

int snd_seq_disconnect_from(snd_seq_t* seq, int myPort, int, int) {
    return ownPort(seq, myPort) ? -ENOENT : -EINVAL;
}

// Delivers a direct event to the sink when its source port feeds it. Fails
// with -EINVAL for a port that is not the caller's and -ENOENT for one that
// is not connected, as the sequencer does for an event with no subscriber.
int snd_seq_event_output_direct(snd_seq_t* seq, snd_seq_event_t* ev) {
    if (!seq || !ev || !ownPort(seq, ev->source.port))
        return -EINVAL;
    if (!seq->ports[ev->source.port].toSink)
        return -ENOENT;
    const std::int64_t ns = monotonicNs();
    const bool variable = (ev->flags & SND_SEQ_EVENT_LENGTH_MASK) == SND_SEQ_EVENT_LENGTH_VARIABLE;
    if (ev->type == SND_SEQ_EVENT_SYSEX && variable)
        logSysex(ns, static_cast<const unsigned char*>(ev->data.ext.ptr), ev->data.ext.len);
    else
        logOther(ns, ev->type);
    return static_cast<int>(sizeof(snd_seq_event_t) + (variable ? ev->data.ext.len : 0));
}

int snd_seq_event_input(snd_seq_t* seq, snd_seq_event_t** ev) {
    if (ev)
        *ev = nullptr;
    return seq ? -EAGAIN : -EINVAL;
}

int snd_seq_event_input_pending(snd_seq_t*, int) {
    return 0;
}

int snd_seq_free_event(snd_seq_event_t*) {
    return 0;
}

} // extern "C"
