// The ALSA half of the platform seam: a sequencer client of the process's
// own, which registers no port and only asks the kernel about others.

#include "midi/service/MidiPlatform.h"

#include <alsa/asoundlib.h>
#include <sys/ioctl.h>

#include <mutex>
#include <string>

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kAlsaWatchName[] = "Orvik port watch";

// The kernel keeps an event in cells of the size of one event; a SysEx
// message takes one cell for the event and as many as its bytes fill.
constexpr std::size_t kCellBytes = sizeof(snd_seq_event_t);

// A rawmidi device's buffer unless its driver sets another: the kernel's
// page. The sequencer does not tell it; snd-virmidi and the USB and card
// drivers keep this size.
constexpr std::size_t kRawmidiBuffer = 4096;

// The kernel's answer about a client's pools (its sequencer interface,
// struct snd_seq_client_pool), which alsa-lib gives only for its own client.
struct KernelClientPool {
    int client;
    int outputPool;
    int inputPool;
    int outputRoom;
    int outputFree;
    int inputFree;
    char reserved[64];
};
const unsigned long kGetClientPool = _IOWR('S', 0x4b, KernelClientPool);

// The process's query client, opened at the first question; null when the
// sequencer cannot be opened. Its calls are serialised by `lock`.
struct Watch {
    std::mutex lock;
    snd_seq_t* seq = nullptr;
    bool tried = false;
};

Watch& watch() {
    static Watch w;
    return w;
}

// Reads the address at the end of `name` ("... 128:0"). Fails by returning false.
bool addressOf(const std::string& name, int& client, int& port) {
    const std::string::size_type space = name.rfind(' ');
    const std::string tail = space == std::string::npos ? name : name.substr(space + 1);
    char end = 0;
    return std::sscanf(tail.c_str(), "%d:%d%c", &client, &port, &end) == 2;
}

// The input pool of client `client`, its size and its free cells; zeros for
// a kernel client or when it cannot be asked. alsa-lib asks only about its
// own client; the kernel answers about any.
KernelClientPool inputPool(snd_seq_t* seq, int client) {
    KernelClientPool pool{};
    pollfd fd{};
    if (snd_seq_poll_descriptors(seq, &fd, 1, POLLIN) != 1)
        return pool;
    pool.client = client;
    if (ioctl(fd.fd, kGetClientPool, &pool) < 0)
        return KernelClientPool{};
    return pool;
}

// The bytes of the largest SysEx message `cells` cells hold.
std::size_t sysexIn(int cells) {
    return cells > 1 ? std::size_t(cells - 1) * kCellBytes : 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

AlsaPortFacts alsaPortFacts(const std::string& name, const std::string& ownPort) {
    AlsaPortFacts facts;
    int client = 0, port = 0;
    if (!addressOf(name, client, port))
        return facts;
    Watch& w = watch();
    const std::lock_guard<std::mutex> guard(w.lock);
    if (!w.tried) {
        w.tried = true;
        if (snd_seq_open(&w.seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0)
            w.seq = nullptr;
        else
            snd_seq_set_client_name(w.seq, kAlsaWatchName);
    }
    if (!w.seq)
        return facts;

    snd_seq_client_info_t* clientInfo = nullptr;
    snd_seq_port_info_t* portInfo = nullptr;
    snd_seq_query_subscribe_t* subs = nullptr;
    snd_seq_client_info_alloca(&clientInfo);
    snd_seq_port_info_alloca(&portInfo);
    snd_seq_query_subscribe_alloca(&subs);
    if (snd_seq_get_any_port_info(w.seq, client, port, portInfo) < 0 ||
        snd_seq_get_any_client_info(w.seq, client, clientInfo) < 0)
        return facts;

    if (snd_seq_client_info_get_type(clientInfo) == SND_SEQ_USER_CLIENT) {
        const KernelClientPool pool = inputPool(w.seq, client);
        if (pool.inputPool > 0) {
            facts.largest = sysexIn(pool.inputPool);
            facts.room = sysexIn(pool.inputFree);
            facts.full = pool.inputFree <= 0;
        }
    } else if (snd_seq_client_info_get_card(clientInfo) >= 0) {
        facts.largest = kRawmidiBuffer;
    }

    // The senders subscribed to the port, by the name of ours.
    snd_seq_addr_t root{};
    root.client = static_cast<unsigned char>(client);
    root.port = static_cast<unsigned char>(port);
    snd_seq_query_subscribe_set_root(subs, &root);
    snd_seq_query_subscribe_set_type(subs, SND_SEQ_QUERY_SUBS_WRITE);
    snd_seq_query_subscribe_set_index(subs, 0);
    while (snd_seq_query_port_subscribers(w.seq, subs) >= 0) {
        const snd_seq_addr_t* from = snd_seq_query_subscribe_get_addr(subs);
        const std::string address =
            std::to_string(from->client) + ":" + std::to_string(from->port);
        if (snd_seq_get_any_port_info(w.seq, from->client, from->port, portInfo) >= 0) {
            const std::string portName = snd_seq_port_info_get_name(portInfo);
            if (ownPort == portName)
                facts.senders.push_back(address);
            std::string clientName;
            if (snd_seq_get_any_client_info(w.seq, from->client, clientInfo) >= 0)
                clientName = snd_seq_client_info_get_name(clientInfo);
            facts.writers.push_back(clientName + ":" + portName + " " + address);
        } else {
            // Gone between the two questions: still named by its address.
            facts.writers.push_back(address);
        }
        snd_seq_query_subscribe_set_index(subs, snd_seq_query_subscribe_get_index(subs) + 1);
    }
    return facts;
}
