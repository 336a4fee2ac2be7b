// The stand-in sequencer called as wine's MIDI driver calls it: the port it
// lists, the events it logs and the ones it refuses.

#include <gtest/gtest.h>

#include <alsa/asoundlib.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/ScratchDir.h"
#include "tools/ReceiverLog.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A SysEx message of `size` bytes in all, its data made from `seed`.
Bytes sysex(unsigned char seed, std::size_t size) {
    // `size` counts the F0 and F7 too, so the loop stops one byte short to leave room for the F7.
    // sysex(1, 2) is just F0 F7, and a size below 2 gives the same two bytes. The 0x7F mask keeps
    // the data bytes below 0x80, as SysEx data must be: sysex(9, 10) starts its eight data bytes
    // with 9 + 1 * 5 = 14.
    Bytes m{0xF0};
    while (m.size() + 1 < size)
        m.push_back(static_cast<unsigned char>((seed + m.size() * 5) & 0x7F));
    m.push_back(0xF7);
    return m;
}

// Reads the clock that the log's time stamps use, so the two can be compared directly.
std::int64_t nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A file that does not exist yet gives an empty list, which SetUp relies on before the first event
// has created the log.
std::vector<std::string> lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// An event from `port` as wine's driver makes one: direct, to subscribers.
snd_seq_event_t directEvent(int port) {
    // The event starts uninitialised, so the clear must come before the setters, which fill in
    // only some of its fields.
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    return ev;
}

// One address as enumeration found it.
struct Found {
    int client;
    int port;
    std::string name; // "client - port", as wine joins them
    unsigned capability;
    unsigned type;
};

// Lists every port as wine's driver does: clients from -1, ports from -1.
std::vector<Found> enumerate(snd_seq_t* seq) {
    std::vector<Found> out;
    // ALSA keeps these structs opaque and gives their size only at run time, hence the zeroed heap
    // blocks released with free.
    std::unique_ptr<snd_seq_client_info_t, decltype(&std::free)> cinfo(
        static_cast<snd_seq_client_info_t*>(std::calloc(1, snd_seq_client_info_sizeof())),
        &std::free);
    std::unique_ptr<snd_seq_port_info_t, decltype(&std::free)> pinfo(
        static_cast<snd_seq_port_info_t*>(std::calloc(1, snd_seq_port_info_sizeof())), &std::free);
    // Each query looks for the next number above the one held, so starting from -1 lets client 0
    // or port 0 be found.
    snd_seq_client_info_set_client(cinfo.get(), -1);
    while (snd_seq_query_next_client(seq, cinfo.get()) >= 0) {
        snd_seq_port_info_set_client(pinfo.get(), snd_seq_client_info_get_client(cinfo.get()));
        // Reset for every client: otherwise the search would go on from the last port number of
        // the client before.
        snd_seq_port_info_set_port(pinfo.get(), -1);
        while (snd_seq_query_next_port(seq, pinfo.get()) >= 0) {
            const snd_seq_addr_t* addr = snd_seq_port_info_get_addr(pinfo.get());
            EXPECT_EQ(addr->port, snd_seq_port_info_get_port(pinfo.get()));
            out.push_back({addr->client, addr->port,
                           std::string(snd_seq_client_info_get_name(cinfo.get())) + " - " +
                               snd_seq_port_info_get_name(pinfo.get()),
                           snd_seq_port_info_get_capability(pinfo.get()),
                           snd_seq_port_info_get_type(pinfo.get())});
            // Giving up at the eleventh entry makes the callers' check for exactly one port fail
            // instead of hanging the test.
            if (out.size() > 10)
                return out; // a query that never ends
        }
    }
    return out;
}

class SeqStandin : public ::testing::Test {
protected:
    void SetUp() override {
        // The stand-in opens its log once per process, at the first event.
        static ScratchDir scratch;
        log_ = scratch.path("sink.log");
        ASSERT_EQ(setenv("ORVIK_SEQ_LOG", log_.c_str(), 1), 0);
        ASSERT_EQ(snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0), 0);
        ASSERT_EQ(snd_seq_set_client_name(seq_, "WINE midi driver"), 0);
        linesBefore_ = lines(log_).size();
    }
    void TearDown() override {
        // TearDown also runs when SetUp stopped at a failed assertion, possibly before the
        // sequencer was opened.
        if (seq_) {
            EXPECT_EQ(snd_seq_close(seq_), 0);
        }
    }
    // The lines this test added to the log.
    std::vector<std::string> newLines() const {
        // The log is shared by all tests of the process and must only grow: the lines counted in
        // SetUp are skipped, the rest belong to this test.
        std::vector<std::string> all = lines(log_);
        return {all.begin() + static_cast<std::ptrdiff_t>(linesBefore_), all.end()};
    }
    // An output port connected to the one sink, as midiOutOpen makes it.
    int openToSink() {
        // Checks with EXPECT and returns -1, because gtest's ASSERT macros work only in functions
        // that return void.
        const std::vector<Found> found = enumerate(seq_);
        EXPECT_EQ(found.size(), 1u);
        if (found.empty())
            return -1;
        // The capabilities are seen from the other side: an output port is one that others may
        // read from and subscribe to.
        const int port = snd_seq_create_simple_port(
            seq_, "WINE ALSA Output", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC);
        EXPECT_GE(port, 0);
        EXPECT_EQ(snd_seq_connect_to(seq_, port, found[0].client, found[0].port), 0);
        return port;
    }

    snd_seq_t* seq_ = nullptr;
    std::string log_;
    std::size_t linesBefore_ = 0;
};

} // namespace

TEST_F(SeqStandin, ListsOneWritablePortThatWinMMNamesWhole) {
    const std::vector<Found> found = enumerate(seq_);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].capability & SND_SEQ_PORT_CAP_WRITE);
    EXPECT_TRUE(found[0].type & SND_SEQ_PORT_TYPE_MIDI_GENERIC);
    // WinMM keeps 31 characters and RtMidi adds " <number>".
    EXPECT_LE(found[0].name.size() + 2, 31u) << found[0].name;
}

TEST_F(SeqStandin, LogsEachSysExWithItsBytesAndArrivalTime) {
    const int port = openToSink();
    // From an empty SysEx, F0 F7 alone, up to 4096 bytes.
    const std::vector<Bytes> sent{sysex(1, 2), sysex(2, 300), sysex(3, 4096)};
    const std::int64_t before = nowNs();
    for (const Bytes& m : sent) {
        snd_seq_event_t ev = directEvent(port);
        // The event holds only a pointer to the bytes, so the message must outlive the output
        // call.
        snd_seq_ev_set_sysex(&ev, m.size(), const_cast<unsigned char*>(m.data()));
        EXPECT_GE(snd_seq_event_output_direct(seq_, &ev), static_cast<int>(m.size()));
    }
    const std::int64_t after = nowNs();
    // Read at once, without waiting: a line must be in the file by the time its output call
    // returns.
    const std::vector<std::string> logged = newLines();
    ASSERT_EQ(logged.size(), sent.size());
    // Chains the checks: before <= first <= second <= third <= after, with equal stamps allowed.
    std::int64_t previous = before;
    for (std::size_t i = 0; i < sent.size(); ++i) {
        ReceivedMessage m;
        ASSERT_TRUE(parseReceiverLine(logged[i], m)) << logged[i];
        EXPECT_EQ(m.bytes, sent[i]) << "message " << i;
        EXPECT_GE(m.ns, previous);
        EXPECT_LE(m.ns, after);
        previous = m.ns;
    }
}

TEST_F(SeqStandin, LogsOtherEventsInALineTheReceiverFormatRefuses) {
    const int port = openToSink();
    snd_seq_event_t ev = directEvent(port);
    snd_seq_ev_set_noteon(&ev, 0, 60, 100);
    EXPECT_GT(snd_seq_event_output_direct(seq_, &ev), 0);
    const std::vector<std::string> logged = newLines();
    ASSERT_EQ(logged.size(), 1u);
    ReceivedMessage m;
    EXPECT_FALSE(parseReceiverLine(logged[0], m)) << logged[0];
    // The line names the event's type by its number, and programs that read the log with this
    // parser do not take it for a message.
    EXPECT_NE(logged[0].find(" event " + std::to_string(SND_SEQ_EVENT_NOTEON)), std::string::npos)
        << logged[0];
}

TEST_F(SeqStandin, RefusesEventsThatReachNoSink) {
    const Bytes m = sysex(9, 10);
    struct Case {
        const char* what;
        bool create;
        int expected;
    };
    // The first case makes a port but never connects it; the second uses number 17, which this
    // client never created. The two must give different errors.
    for (const Case& c : {Case{"port not connected", true, -ENOENT},
                          Case{"port not the caller's", false, -EINVAL}}) {
        const int port = c.create ? snd_seq_create_simple_port(seq_, "out", SND_SEQ_PORT_CAP_READ,
                                                               SND_SEQ_PORT_TYPE_MIDI_GENERIC)
                                  : 17;
        snd_seq_event_t ev = directEvent(port);
        snd_seq_ev_set_sysex(&ev, m.size(), const_cast<unsigned char*>(m.data()));
        EXPECT_EQ(snd_seq_event_output_direct(seq_, &ev), c.expected) << c.what;
    }
    // A deleted port no longer feeds the sink.
    const int port = openToSink();
    ASSERT_EQ(snd_seq_delete_simple_port(seq_, port), 0);
    snd_seq_event_t ev = directEvent(port);
    snd_seq_ev_set_sysex(&ev, m.size(), const_cast<unsigned char*>(m.data()));
    // After deletion the number counts as not the caller's, so the error is -EINVAL, not the
    // -ENOENT of a port without a connection.
    EXPECT_EQ(snd_seq_event_output_direct(seq_, &ev), -EINVAL);
    // Covers all three refused events, since lines are counted from SetUp on.
    EXPECT_TRUE(newLines().empty());
}

TEST_F(SeqStandin, GivesTheInputThreadADescriptorThatStaysQuiet) {
    ASSERT_EQ(snd_seq_poll_descriptors_count(seq_, POLLIN), 1);
    pollfd fd{};
    ASSERT_EQ(snd_seq_poll_descriptors(seq_, &fd, 1, POLLIN), 1);
    // A timeout of 0 makes poll return at once, and 0 means that nothing is ready to read.
    EXPECT_EQ(poll(&fd, 1, 0), 0);
    // Any non-null value will do: it is never dereferenced, and finding null afterwards proves
    // that the call itself cleared the pointer.
    snd_seq_event_t* ev = reinterpret_cast<snd_seq_event_t*>(&fd);
    // The sequencer was opened in blocking mode, yet the call has to return an error here, not
    // wait for input.
    EXPECT_LT(snd_seq_event_input(seq_, &ev), 0);
    EXPECT_EQ(ev, nullptr);
    EXPECT_EQ(snd_seq_event_input_pending(seq_, 0), 0);
}
