// orvik-flash as shipped, through RtMidi's ALSA backend to receivers of our
// own on a real kernel sequencer (tests/alsa/guest.sh runs this in a guest
// that has one). Real time: few messages, one test at a time.
//

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "texts/FrontEndTexts.h"
#include "midi/service/MidiService.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/OtherSenderChecks.h"
#include "tests/support/Child.h"
#include "tests/alsa/AlsaReceiver.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

using namespace alsatest;

constexpr std::int64_t kIntervalNs = 800000000;
// The sequencer delivers as it is written to, and stamps each arrival: a
// gap shorter than the interval is a message sent too soon; one this much
// longer, a sender held up.
constexpr std::int64_t kSlackNs = 100000000;
// The stamps come from the receiver's queue, whose time moves on at each
// tick of the kernel's system timer and is filled in between from the clock:
// a tick that comes late (the guest's processors are emulated) sets it back
// by up to its lateness. Seen once: 0.28 ms. The gaps the old fixed grid
// gave were 792-799 ms.
constexpr std::int64_t kStampErrorNs = 1000000;
constexpr std::chrono::milliseconds kRunLimit{60000};

const PrivateLockFolder kLockFolder;

// The largest message alsa-lib's default output buffer of 16 KiB holds, as
// the trial with orvik-flash showed: longer ones fail in the send.
constexpr std::size_t kAlsaLargest = 16355;

std::size_t total(const std::vector<Bytes>& messages, std::size_t count) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < count && i < messages.size(); ++i)
        n += messages[i].size();
    return n;
}

// A stream of messages with these whole sizes (0xF0, the maker's byte and
// 0xF7 included), in a .syx file of its own.
struct SyxFile {
    explicit SyxFile(const std::vector<std::size_t>& sizes)
        : plain(sysexStream(bodiesOf(sizes))), messages(cutStream(plain)),
          path(dir.write("fw.syx", plain)) {
        for (std::size_t i = 0; i < sizes.size(); ++i)
            if (messages.at(i).size() != sizes[i])
                throw std::logic_error("a message of the wrong size was made");
    }
    static std::vector<std::size_t> bodiesOf(std::vector<std::size_t> sizes) {
        for (std::size_t& s : sizes)
            s -= 3;
        return sizes;
    }
    ScratchDir dir;
    Bytes plain;
    std::vector<Bytes> messages;
    std::string path;
};

Child flash(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVIK_FLASH_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv);
}

std::string doneLine(const std::string& port, std::size_t size) {
    return port + ": sent " + std::to_string(size) + " of " + std::to_string(size) +
           " bytes, done\n";
}

// Gaps between arrivals of the interval at least (within what the stamps can
// tell), and at most kSlackNs more.
void expectPaced(const std::vector<ReceivedMessage>& got) {
    for (std::size_t i = 1; i < got.size(); ++i) {
        const std::int64_t gap = got[i].ns - got[i - 1].ns;
        EXPECT_GE(gap, kIntervalNs - kStampErrorNs) << "message " << i;
        EXPECT_LE(gap, kIntervalNs + kSlackNs) << "message " << i;
    }
}

using FlashAlsa = alsatest::SequencerTest;

// How a transfer is cut short after its third message has arrived.
enum class Cut {
    Kill,       // the receiving program quits
    Restart,    // and starts again at once under its name (the same client number)
    Disconnect, // a patchbay cuts our output from it (aconnect -d)
};

struct CutCase {
    const char* name;
    Cut cut;
};

class FlashAlsaCut : public FlashAlsa, public ::testing::WithParamInterface<CutCase> {};

} // namespace

// ---------------------------------------------------------------------------
// Cases

TEST_F(FlashAlsa, SixMessagesArriveWholeAtThePace) {
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver");
    const SyxFile fw({200, 200, 200, 200, 200, 200});
    Child run = flash({"send", fw.path, "--port", receiver->portName()});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    const std::vector<ReceivedMessage> got = receiver->waitFor(fw.messages.size());
    EXPECT_EQ(bytesOf(got), fw.messages);
    expectPaced(got);
    EXPECT_EQ(run.out(), doneLine(receiver->portName(), fw.plain.size()));
    // The figure for docs/limits.md.
    std::int64_t least = INT64_MAX, most = 0;
    for (std::size_t i = 1; i < got.size(); ++i) {
        least = std::min(least, got[i].ns - got[i - 1].ns);
        most = std::max(most, got[i].ns - got[i - 1].ns);
    }
    std::printf("gaps between arrivals: %.1f to %.1f ms\n", double(least) / 1e6,
                double(most) / 1e6);
}

TEST_F(FlashAlsa, FourPortsAtOnceEachGetTheWholeStream) {
    std::vector<std::unique_ptr<Receiver>> receivers;
    std::vector<std::string> args;
    const SyxFile fw({20, 3000, 200, 8000});
    for (int i = 1; i <= 4; ++i) {
        receivers.push_back(
            Receiver::sequencer("Orvik Instrument " + std::to_string(i), kLargePool));
        args.insert(args.end(), {"--port", receivers.back()->portName()});
    }
    args.insert(args.begin(), {"send", fw.path});
    Child run = flash(args);
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    for (const auto& r : receivers) {
        const std::vector<ReceivedMessage> got = r->waitFor(fw.messages.size());
        EXPECT_EQ(bytesOf(got), fw.messages) << r->portName();
        expectPaced(got);
        EXPECT_NE(run.out().find(doneLine(r->portName(), fw.plain.size())), std::string::npos)
            << run.out();
    }
}

TEST_P(FlashAlsaCut, EndsAsPortGoneWithTheCounts) {
    const std::string name = "Orvik ALSA Receiver";
    auto receiver = Receiver::sequencer(name);
    const std::string port = receiver->portName();
    const SyxFile fw(std::vector<std::size_t>(12, 200));
    Child run = flash({"send", fw.path, "--port", port});
    ASSERT_EQ(receiver->waitFor(3).size(), 3u);

    std::unique_ptr<Receiver> again;
    switch (GetParam().cut) {
    case Cut::Kill:
        receiver->kill();
        break;
    case Cut::Restart:
        receiver->kill();
        again = Receiver::sequencer(name);
        // The case is the one where nothing in the name tells them apart.
        ASSERT_EQ(again->portName(), port);
        break;
    case Cut::Disconnect: {
        const std::string ours = clientAddress(kFlashClientName);
        ASSERT_FALSE(ours.empty());
        Child aconnect({"aconnect", "-d", ours, receiver->address()});
        ASSERT_EQ(aconnect.wait(std::chrono::milliseconds(10000)), 0) << aconnect.err();
        break;
    }
    }
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    const std::size_t arrived = receiver->received().size();
    EXPECT_GE(arrived, 3u);
    EXPECT_LT(arrived, fw.messages.size());
    if (again) {
        EXPECT_EQ(again->received().size(), 0u);
    }
    // Counted as sent: what reached the first receiver, or one more when
    // the cut came while that one was on its way.
    const std::string head = port + ": sent ";
    const std::string out = run.out();
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    const std::size_t sent = std::stoul(out.substr(head.size()));
    EXPECT_TRUE(sent == total(fw.messages, arrived) || sent == total(fw.messages, arrived + 1))
        << out;
    EXPECT_NE(out.find(std::string("failed: ") + kPortGoneText), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Cuts, FlashAlsaCut,
                         ::testing::Values(CutCase{"Kill", Cut::Kill},
                                           CutCase{"Restart", Cut::Restart},
                                           CutCase{"Disconnect", Cut::Disconnect}),
                         [](const ::testing::TestParamInfo<CutCase>& info) {
                             return std::string(info.param.name);
                         });

// Where the port takes less than the sender's limit, SEND refuses the file
// before the first message: that message and every later one would be lost.
struct ShortPortCase {
    const char* name;
    bool rawmidi;                   // the virmidi port, else a receiver with the kernel's pool
    std::vector<std::size_t> sizes; // the file's messages
    std::size_t takes;              // the most the port takes
};

class FlashAlsaShortPort : public FlashAlsa, public ::testing::WithParamInterface<ShortPortCase> {};

TEST_P(FlashAlsaShortPort, RefusesTheFileBeforeTheFirstMessage) {
    const ShortPortCase& c = GetParam();
    auto receiver = c.rawmidi ? Receiver::rawmidi() : Receiver::sequencer("Orvik ALSA Receiver");
    const SyxFile fw(c.sizes);
    std::size_t largest = 0;
    for (std::size_t s : c.sizes)
        largest = std::max(largest, s);
    Child run = flash({"send", fw.path, "--port", receiver->portName()});
    EXPECT_EQ(run.wait(kRunLimit), 1) << run.err();
    EXPECT_NE(run.err().find(receiver->portName() +
                             ": A message in this file is too long for this MIDI port: " +
                             std::to_string(largest) + " bytes; it takes at most " +
                             std::to_string(c.takes) + ". Nothing was sent."),
              std::string::npos)
        << run.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(receiver->received().empty());
}

// The kernel's default input pool is 200 events of 28 bytes, one for the
// event itself: 5,572 bytes of SysEx, as the trial found. snd-virmidi's
// rawmidi buffer is 4 KiB.
INSTANTIATE_TEST_SUITE_P(
    Ports, FlashAlsaShortPort,
    ::testing::Values(ShortPortCase{"DefaultPool", false, {200, 6000, 200, 200, 200}, 5572},
                      ShortPortCase{"DefaultPoolOneByteOver", false, {5573}, 5572},
                      ShortPortCase{"Virmidi", true, {200, 5000}, 4096}),
    [](const ::testing::TestParamInfo<ShortPortCase>& info) {
        return std::string(info.param.name);
    });

// The largest the default pool takes does arrive.
TEST_F(FlashAlsa, TheLargestMessageTheDefaultPoolTakesArrives) {
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver");
    const SyxFile fw({5572});
    Child run = flash({"send", fw.path, "--port", receiver->portName()});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    EXPECT_EQ(bytesOf(receiver->waitFor(1)), fw.messages) << receiver->err();
}

// The cells in use in the input pool of the sequencer client at `address`
// (client:port), as the kernel shows them; -1 when it shows none.
long inputCellsInUse(const std::string& address) {
    std::istringstream lines(readText("/proc/asound/seq/clients"));
    const int client = std::stoi(address);
    std::string line;
    bool inClient = false, inInput = false;
    while (std::getline(lines, line)) {
        if (line.rfind("Client ", 0) == 0 && line.find_first_not_of(' ', 7) != std::string::npos &&
            std::isdigit(static_cast<unsigned char>(line[line.find_first_not_of(' ', 7)]))) {
            inClient = std::stoi(line.substr(7)) == client;
            inInput = false;
        } else if (inClient && line.find("Input pool") != std::string::npos) {
            inInput = true;
        } else if (inInput && line.find("Cells in use") != std::string::npos) {
            return std::stol(line.substr(line.find(':') + 1));
        }
    }
    return -1;
}

// A receiver that stops reading fills its pool; the sequencer would then
// refuse what follows, and alsa-lib keep it without a word to RtMidi's caller.
TEST_F(FlashAlsa, AMessageTheServiceDidNotDeliverEndsTheTransfer) {
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver");
    const SyxFile fw(std::vector<std::size_t>(10, 1000));
    Child run = flash({"send", fw.path, "--port", receiver->portName()});
    ASSERT_EQ(receiver->waitFor(1).size(), 1u);
    receiver->pause();
    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    receiver->resume();
    // Each message needs 37 of the pool's 200 events: a few wait unread,
    // then the next has no room. What was counted as sent arrives.
    const std::string out = run.out();
    const std::string head = receiver->portName() + ": sent ";
    ASSERT_EQ(out.rfind(head, 0), 0u) << out;
    const std::size_t sent = std::stoul(out.substr(head.size())) / fw.messages[0].size();
    EXPECT_LT(sent, fw.messages.size());
    EXPECT_EQ(bytesOf(receiver->waitFor(sent)),
              std::vector<Bytes>(fw.messages.begin(), fw.messages.begin() + long(sent)));
    EXPECT_NE(out.find(" of " + std::to_string(fw.plain.size()) +
                       " bytes, failed: The MIDI service did not deliver message " +
                       std::to_string(sent + 1) + ": "),
              std::string::npos)
        << out;
}

struct FullPoolCase {
    const char* name;
    // How long the receiver stays stopped once the message fills its pool;
    // negative: until the transfer has ended.
    int stoppedMs;
    // orvik-flash's --stall-timeout, in seconds: far longer than the stop, or
    // short; nullptr: the default.
    const char* stallTimeout;
};

class FlashAlsaFullPool : public FlashAlsa, public ::testing::WithParamInterface<FullPoolCase> {};

// A message that fills the receiver's pool to the last cell, which the
// receiver has not read yet: the notice of our port's close would find no
// cell, and the kernel then empties the pool, the message with it. So the
// message counts as sent once the receiver has read it, and a receiver that
// never reads it makes the transfer fail, not end "done".
TEST_P(FlashAlsaFullPool, TheMessageCountsOnceTheReceiverHasReadIt) {
    const FullPoolCase& c = GetParam();
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver");
    const SyxFile fw({5572});
    std::vector<std::string> args{"send", fw.path, "--port", receiver->portName()};
    if (c.stallTimeout)
        args.insert(args.end(), {"--stall-timeout", c.stallTimeout});
    Child run = flash(args);
    // Stopped once it has read the notice of our subscription, before the
    // message comes (a pace's interval later).
    ASSERT_TRUE(waitUntil(
        [&] {
            return readText("/proc/asound/seq/clients").find("Connected From") !=
                       std::string::npos &&
                   inputCellsInUse(receiver->address()) == 0;
        },
        kArriveLimit));
    receiver->pause();
    // 200 cells: the message, whole, in the default pool of 200.
    const bool full =
        waitUntil([&] { return inputCellsInUse(receiver->address()) == 200; }, kArriveLimit);
    int status = -1;
    if (c.stoppedMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.stoppedMs));
        receiver->resume();
        status = run.wait(kRunLimit);
    } else {
        status = run.wait(kRunLimit);
        receiver->resume();
    }
    ASSERT_TRUE(full) << readText("/proc/asound/seq/clients");
    if (c.stoppedMs >= 0) {
        EXPECT_EQ(status, 0) << run.err();
        EXPECT_EQ(bytesOf(receiver->waitFor(1)), fw.messages) << receiver->err();
    } else {
        EXPECT_EQ(status, 2) << run.out() << run.err();
        EXPECT_NE(run.out().find(receiver->portName() + ": sent 0 of " +
                                 std::to_string(fw.plain.size()) + " bytes, failed: " +
                                 kStalledText),
                  std::string::npos)
            << run.out();
    }
}

INSTANTIATE_TEST_SUITE_P(Receivers, FlashAlsaFullPool,
                         ::testing::Values(FullPoolCase{"ReadsLate", 1000, "10"},
                                           // Read a little later than the last
                                           // message, well within the time the
                                           // close gives the receiver.
                                           FullPoolCase{"ReadsJustAfter", 50, nullptr},
                                           FullPoolCase{"NeverReads", -1, "2"}),
                         [](const ::testing::TestParamInfo<FullPoolCase>& info) {
                             return std::string(info.param.name);
                         });

// What the virmidi port takes whole does arrive whole through it.
TEST_F(FlashAlsa, TheVirmidiPortDeliversWhatItsBufferHolds) {
    auto reader = Receiver::rawmidi();
    const SyxFile fw({200, 4000});
    Child run = flash({"send", fw.path, "--port", reader->portName()});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    EXPECT_EQ(bytesOf(reader->waitFor(fw.messages.size())), fw.messages);
}

// The largest message alsa-lib's buffer holds is loaded; one byte more is
// refused at load, and `info` says so, before any port is opened.
TEST_F(FlashAlsa, TheSendersLimitIsKnownAtLoad) {
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver", kLargePool);
    struct Row {
        std::size_t size;
        bool sendable;
    };
    for (const Row row : {Row{kAlsaLargest, true}, Row{kAlsaLargest + 1, false}}) {
        SCOPED_TRACE(row.size);
        const SyxFile fw({row.size});
        Child info = flash({"info", fw.path});
        ASSERT_EQ(info.wait(kRunLimit), row.sendable ? 0 : 1) << info.err();
        EXPECT_EQ(field(info.out(), "sendable:").rfind(row.sendable ? "yes" : "no", 0), 0u)
            << info.out();
        Child run = flash({"send", fw.path, "--port", receiver->portName()});
        if (row.sendable) {
            EXPECT_EQ(run.wait(kRunLimit), 0) << run.err();
            EXPECT_EQ(bytesOf(receiver->waitFor(1)), fw.messages);
        } else {
            EXPECT_EQ(run.wait(kRunLimit), 1) << run.err();
            EXPECT_NE(run.err().find(std::to_string(row.size) + " bytes, at most " +
                                     std::to_string(kAlsaLargest)),
                      std::string::npos)
                << run.err();
        }
    }
}

// ---------------------------------------------------------------------------
// The instrument asked which it is, through the sequencer: the answering
// receiver's one port is read from as well as written to, as an
// instrument's USB port is.

namespace {

// An Identity Reply as the MIDI standard lays it out: a one-byte maker's
// id, family, model, version.
constexpr char kReply[] = "f0 7e 10 06 02 43 11 02 22 03 01 02 00 0d f7";
constexpr char kReplyNew[] = "f0 7e 10 06 02 43 11 02 22 03 02 01 00 00 f7";
const Bytes kInquiry{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

bool saysWaiting(const Child& run) {
    return run.err().find("Waiting up to") != std::string::npos ||
           run.out().find("\"event\":\"waiting_identity\"") != std::string::npos;
}

} // namespace

TEST_F(FlashAlsa, IdentifyHearsTheReplyOrSaysNoneCame) {
    struct Row {
        const char* name;
        std::vector<std::string> options;
        int status;
        std::string out; // after the port's name
        std::string err;
    };
    const Row rows[] = {
        {"Orvik Bench",
         {"--reply", kReply},
         0,
         ": manufacturer 43, family 11 02 (273), model 22 03 (418), version 01 02 00 0d "
         "(1.2.0.13), device 10\n",
         ""},
        {"Orvik Mute", {"--readable"}, 2, "", "orvik-flash: No instrument answered on "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto instrument = Receiver::sequencer(row.name, 0, row.options);
        const std::string port = instrument->portName();
        Child run = flash({"identify", "--port", row.name, "--timeout", "500"});
        ASSERT_EQ(run.wait(kRunLimit), row.status) << run.err();
        EXPECT_EQ(run.out(), row.out.empty() ? "" : port + row.out);
        if (row.err.empty())
            EXPECT_EQ(run.err(), "");
        else
            EXPECT_EQ(run.err(), row.err + port + " within 500 ms.\n");
        // It heard the standard's inquiry and nothing else.
        EXPECT_EQ(bytesOf(instrument->waitFor(1)), std::vector<Bytes>{kInquiry});
    }
}

TEST_F(FlashAlsa, SendIdentifyAsksBeforeAndAfterARestart) {
    const std::string name = "Orvik Bench";
    auto instrument = Receiver::sequencer(name, 0, {"--reply", kReply});
    const SyxFile fw({200, 200});
    Child run = flash({"send", fw.path, "--port", name, "--identify", "--wait", "20", "--json"});
    ASSERT_TRUE(waitUntil([&] { return saysWaiting(run); }, kRunLimit)) << run.err();
    std::vector<Bytes> before{kInquiry};
    before.insert(before.end(), fw.messages.begin(), fw.messages.end());
    EXPECT_EQ(bytesOf(instrument->received()), before);
    // Restarted into its new firmware, away long enough for a look to see it gone.
    instrument->kill();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    instrument = Receiver::sequencer(name, 0, {"--reply", kReplyNew});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    EXPECT_NE(run.out().find("\"event\":\"identity_before\""), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("\"version_dotted\":\"1.2.0.13\"}}"), std::string::npos) << run.out();
    EXPECT_NE(run.out().find("\"version_dotted\":\"2.1.0.0\"},\"restarted\":true}"),
              std::string::npos)
        << run.out();
    EXPECT_EQ(bytesOf(instrument->waitFor(1)), std::vector<Bytes>{kInquiry});
}

// Another program subscribed to write to the receiver, as a patchbay would
// connect a sequencer (here the kernel's "Midi Through"): it refuses the
// start, and --shared-port sends anyway with a warning.
TEST_F(FlashAlsa, AnotherSenderRefusesTheStartAndSharedPortSendsAnyway) {
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver");
    const std::string port = receiver->portName();
    const std::string through = clientAddress(kThroughClient);
    ASSERT_FALSE(through.empty());
    ASSERT_TRUE(aconnect({through, receiver->address()}));
    const SyxFile fw({200, 200});

    Child refused = flash({"send", fw.path, "--port", port});
    expectRefusedForAnotherSender(refused, port, std::string(kThroughPort) + " " + through,
                                  fw.plain.size(), kRunLimit);
    EXPECT_TRUE(receiver->received().empty());

    Child shared = flash({"send", fw.path, "--port", port, "--shared-port"});
    expectSentDespiteAnotherSender(shared, port, kRunLimit);
    EXPECT_EQ(bytesOf(receiver->waitFor(fw.messages.size())), fw.messages);
}

TEST_F(FlashAlsa, AnotherSenderSubscribingDuringTheTransferFailsIt) {
    auto receiver = Receiver::sequencer("Orvik ALSA Receiver");
    const std::string port = receiver->portName();
    const SyxFile fw({200, 200, 200, 200});
    // A long interval: the subscription surely comes before the second message.
    Child run = flash({"send", fw.path, "--port", port, "--interval", "4000"});
    ASSERT_EQ(receiver->waitFor(1).size(), 1u) << run.err();
    ASSERT_TRUE(aconnect({clientAddress(kThroughClient), receiver->address()}));

    EXPECT_EQ(run.wait(kRunLimit), 2) << run.err();
    const std::string counts = "Sent " + std::to_string(total(fw.messages, 1)) + " of " +
                               std::to_string(fw.plain.size()) + " bytes.";
    EXPECT_NE(run.err().find("orvik-flash: " + port +
                             ": Another program connected to this port during the update. " +
                             counts + " The update is not complete."),
              std::string::npos)
        << run.err();
    EXPECT_EQ(bytesOf(receiver->received()), (std::vector<Bytes>{fw.messages[0]}));
}
