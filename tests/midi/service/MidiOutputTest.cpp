// The owning MIDI output with the MIDI test double: it closes with the drain,
// stays where it was made, and fails with the layer's own exception.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "RtMidi.h"
#include "midi/service/MidiService.h"
#include "midi/service/MidiOutput.h"

// ---------------------------------------------------------------------------
// What the types allow

namespace {

// The library's error callback points into the session: a copy or a move
// would leave it pointing at what was left behind.
template <typename T>
constexpr bool kStaysPut = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T> &&
                           !std::is_move_constructible_v<T> && !std::is_move_assignable_v<T>;
static_assert(kStaysPut<MidiOutput>, "a MidiOutput can be copied or moved");
static_assert(kStaysPut<MidiSession>, "a MidiSession can be copied or moved");

static_assert(std::is_base_of_v<MidiFailure, MidiServiceSilent>,
              "a silent service is not a MidiFailure");
static_assert(!std::is_base_of_v<RtMidiError, MidiFailure>, "MidiFailure is the library's error");

// ---------------------------------------------------------------------------
// Helpers

constexpr char kPort[] = "Synth:MIDI 1";
// How long the server holds still after a send in the drain test: well within
// the time the close may wait for it.
constexpr std::chrono::milliseconds kHold{50};

const std::vector<unsigned char> kMessage{0xF0, 0x01, 0x02, 0xF7};

class Output : public ::testing::Test {
protected:
    void SetUp() override {
        fakemidi::reset();
        fakemidi::setPorts({kPort});
    }
    void TearDown() override { EXPECT_EQ(fakemidi::state().live, 0) << "an output object leaked"; }

    // The kinds of the calls made so far, in order.
    static std::vector<fakemidi::Call::Kind> kinds() {
        const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
        std::vector<fakemidi::Call::Kind> out;
        for (const fakemidi::Call& c : fakemidi::state().calls)
            out.push_back(c.kind);
        return out;
    }
};

using Kind = fakemidi::Call::Kind;

void openPort(MidiOutput& out) {
    out.openNamed(kPort);
}

void openAndSend(MidiOutput& out, const std::vector<unsigned char>& message) {
    out.openNamed(kPort);
    out.send(message);
}

// One byte more than the JACK backend carries.
std::vector<unsigned char> tooLongForJack() {
    std::vector<unsigned char> message(kJackMaxMessage + 1, 0x10);
    message.front() = 0xF0;
    message.back() = 0xF7;
    return message;
}

// Every backend's listing throws the library's own error while the output
// object is made, before its error callback is set (no sequencer: each
// backend is tried and asked for its ports).
void throwOnListing(fakemidi::State& s) {
    s.alsaSequencer = false;
    s.failingPortCounts = {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
}

struct FailCase {
    const char* name;
    std::function<void(fakemidi::State&)> arrange;
    // Null: making the output fails.
    std::function<void(MidiOutput&)> act;
};

// Names the case in test output.
void PrintTo(const FailCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace

// ---------------------------------------------------------------------------
// Closing

TEST_F(Output, ClosingWaitsForTheMessageInFlightToLeave) {
    bool openWhileHeld = false;
    std::thread resume;
    {
        MidiOutput out(kFlashClientName);
        out.openNamed(kPort);
        fakemidi::state().serverDrains = false;
        out.send(kMessage);
        // The server takes the message only after a while; until then the
        // port must stay open, or the message is lost.
        resume = std::thread([&] {
            std::this_thread::sleep_for(kHold);
            const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
            openWhileHeld = !fakemidi::state().connections.empty();
            fakemidi::state().serverDrains = true;
        });
    }
    resume.join();
    EXPECT_TRUE(openWhileHeld) << "the port closed before the message left";
    EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Create, Kind::Open, Kind::Send, Kind::Close,
                                          Kind::Destroy}));
    EXPECT_TRUE(fakemidi::callsOf(Kind::Close).at(0).wasOpen);
}

TEST_F(Output, ClosesThePortBeforeTheObjectGoesOnEveryBackend) {
    for (const RtMidi::Api api : {RtMidi::UNIX_JACK, RtMidi::LINUX_ALSA}) {
        SCOPED_TRACE(api == RtMidi::UNIX_JACK ? "JACK" : "ALSA");
        fakemidi::reset();
        fakemidi::state().defaultApi = api;
        fakemidi::setPorts({kPort});
        {
            MidiOutput out(kFlashClientName);
            out.openNamed(kPort);
            out.send(kMessage);
        }
        EXPECT_EQ(kinds(), (std::vector<Kind>{Kind::Create, Kind::Open, Kind::Send, Kind::Close,
                                              Kind::Destroy}));
        EXPECT_TRUE(fakemidi::state().connections.empty());
    }
}

// ---------------------------------------------------------------------------
// Settings

// The shared-port setting holds on the service of the port opened, set
// before the open: on JACK alone, and on the JACK server beside the
// sequencer, whose ports are listed with their mark.
TEST_F(Output, TheSharedPortSettingHoldsOnEitherService) {
    for (const bool beside : {false, true}) {
        for (const bool letBe : {false, true}) {
            SCOPED_TRACE(std::string(beside ? "beside the sequencer" : "JACK alone") +
                         (letBe ? ", let be" : ", refused"));
            fakemidi::reset();
            fakemidi::State& s = fakemidi::state();
            s.defaultApi = beside ? RtMidi::LINUX_ALSA : RtMidi::UNIX_JACK;
            s.ports[RtMidi::LINUX_ALSA] = {"Sequencer port"};
            s.ports[RtMidi::UNIX_JACK] = {kPort};
            const std::string listed = beside ? std::string(kPort) + " (JACK)" : kPort;
            MidiOutput out(kFlashClientName);
            out.setSharedPort(letBe);
            out.openNamed(listed);
            ASSERT_EQ(out.check(listed), PortCheck::Ready);
            fakemidi::connect("other program:out", kPort);
            EXPECT_EQ(out.check(listed), letBe ? PortCheck::Ready : PortCheck::Shared);
        }
    }
}

// ---------------------------------------------------------------------------
// Made while the caller goes on

TEST_F(Output, OneStartedIsWatchedFromTheStart) {
    std::unique_ptr<MidiOutput> out = MidiOutput::start(kWindowClientName);
    out->awaitMade();
    EXPECT_EQ(fakemidi::state().watchesStarted, 1) << "not watched before any port is open";
    ASSERT_NE(out->jackWatch(), nullptr);
    EXPECT_EQ(out->raw().getCurrentApi(), RtMidi::UNIX_JACK);
    EXPECT_EQ(out->portNames(), std::vector<std::string>{kPort});
    EXPECT_FALSE(out->serverless());
    fakemidi::state().serverAlive = false;
    EXPECT_TRUE(out->serverGone());
    EXPECT_TRUE(out->serverless()) << "a gone server's object would still be asked";
}

TEST_F(Output, OneStartedAndNeverAwaitedIsClosedOnceMade) {
    fakemidi::state().createDelay = std::chrono::milliseconds(100);
    { std::unique_ptr<MidiOutput> out = MidiOutput::start(kWindowClientName); }
    // The object was made after the output had gone: TearDown finds it closed.
    EXPECT_EQ(fakemidi::callsOf(Kind::Create).size(), fakemidi::callsOf(Kind::Destroy).size());
}

TEST_F(Output, OneStartedFailsAsTheConstructorDoes) {
    throwOnListing(fakemidi::state());
    std::unique_ptr<MidiOutput> out = MidiOutput::start(kWindowClientName);
    EXPECT_THROW(out->awaitMade(), MidiLibraryError);
}

// ---------------------------------------------------------------------------
// A JACK server beside the sequencer

namespace {

const std::string kJackListed = std::string(kPort) + " (JACK)";
constexpr char kAlsaPort[] = "Sequencer port";

class Beside : public Output {
protected:
    void SetUp() override {
        Output::SetUp();
        fakemidi::State& s = fakemidi::state();
        s.defaultApi = RtMidi::LINUX_ALSA;
        s.ports[RtMidi::LINUX_ALSA] = {kAlsaPort};
        s.ports[RtMidi::UNIX_JACK] = {kPort};
    }

    // Looks until a server has answered, as a window's timer does, for at
    // most `patience`.
    static bool lookUntilFound(MidiOutput& out,
                               std::chrono::milliseconds patience = std::chrono::seconds(5)) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < deadline) {
            if (out.lookForJackBeside(std::chrono::milliseconds(0)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

} // namespace

// The port opened is on the service that lists it: the object, the session
// and the checks follow it there and back.
TEST_F(Beside, TheObjectInUseFollowsThePortOpened) {
    MidiOutput out(kWindowClientName);
    EXPECT_EQ(out.portNames(), (std::vector<std::string>{kAlsaPort, kJackListed}));
    EXPECT_EQ(out.raw().getCurrentApi(), RtMidi::LINUX_ALSA);

    out.openNamed(kJackListed);
    EXPECT_EQ(out.raw().getCurrentApi(), RtMidi::UNIX_JACK);
    EXPECT_TRUE(out.raw().isPortOpen());
    EXPECT_FALSE(out.session().ownPortName().empty()) << "not the JACK server's session";
    out.beginTransfer();
    out.send(kMessage);
    EXPECT_EQ(out.check(kJackListed), PortCheck::Ready);
    EXPECT_EQ(out.session().takenBytes(), kMessage.size());

    out.openNamed(kAlsaPort);
    EXPECT_EQ(out.raw().getCurrentApi(), RtMidi::LINUX_ALSA);
    EXPECT_TRUE(out.raw().isPortOpen());
    EXPECT_EQ(out.session().takenBytes(), 0U) << "the counts of the JACK server's session";
    EXPECT_EQ(fakemidi::state().connections.size(), 1U) << "the JACK port stayed open";
    out.close();
    EXPECT_FALSE(out.raw().isPortOpen());
}

// A server that goes takes its object and the port opened there; the
// sequencer's stays, and a second look finds nothing more to drop.
TEST_F(Beside, AServerThatGoesIsDroppedWithItsPort) {
    MidiOutput out(kWindowClientName);
    out.openNamed(kJackListed);
    EXPECT_FALSE(out.dropJackIfGone()) << "dropped while its server runs";

    fakemidi::state().serverAlive = false;
    EXPECT_EQ(out.portNames(), std::vector<std::string>{kAlsaPort}) << "a gone server's ports";
    EXPECT_TRUE(out.dropJackIfGone());
    EXPECT_FALSE(out.hasJackBeside());
    EXPECT_EQ(out.raw().getCurrentApi(), RtMidi::LINUX_ALSA);
    EXPECT_FALSE(out.raw().isPortOpen());
    EXPECT_EQ(fakemidi::callsOf(Kind::Destroy).size(), 1U) << "the JACK object was kept";
    EXPECT_FALSE(out.dropJackIfGone());
    EXPECT_EQ(out.portNames(), std::vector<std::string>{kAlsaPort});
}

// A server that comes later is looked for on its own; once it answers, its
// ports are listed beside the sequencer's and can be opened.
TEST_F(Beside, AServerThatComesLaterIsFoundByTheLook) {
    fakemidi::state().jackServerRuns = false;
    MidiOutput out(kWindowClientName);
    EXPECT_EQ(out.portNames(), std::vector<std::string>{kAlsaPort});
    EXPECT_FALSE(out.lookForJackBeside(std::chrono::hours(1))) << "looked before its time";
    EXPECT_FALSE(lookUntilFound(out, std::chrono::milliseconds(200))) << "found with no server";

    {
        // A look may still be under way on its thread.
        const std::lock_guard<std::recursive_mutex> guard(fakemidi::callLock());
        fakemidi::state().jackServerRuns = true;
    }
    ASSERT_TRUE(lookUntilFound(out));
    EXPECT_TRUE(out.hasJackBeside());
    EXPECT_NE(out.jackWatch(), nullptr);
    EXPECT_FALSE(out.lookForJackBeside(std::chrono::milliseconds(0))) << "a second server's object";
    EXPECT_EQ(out.portNames(), (std::vector<std::string>{kAlsaPort, kJackListed}));
    out.openNamed(kJackListed);
    EXPECT_EQ(out.raw().getCurrentApi(), RtMidi::UNIX_JACK);
}

// On JACK alone nothing is looked for beside it.
TEST_F(Output, NothingIsLookedForBesideJackAlone) {
    MidiOutput out(kFlashClientName);
    EXPECT_FALSE(out.lookForJackBeside(std::chrono::milliseconds(0)));
    EXPECT_FALSE(out.hasJackBeside());
    EXPECT_EQ(fakemidi::callsOf(Kind::Create).size(), 1U);
}

// ---------------------------------------------------------------------------
// Failures are the layer's own

class Fails : public Output, public ::testing::WithParamInterface<FailCase> {};

TEST_P(Fails, AsAMidiFailure) {
    GetParam().arrange(fakemidi::state());
    if (!GetParam().act) {
        EXPECT_THROW(MidiOutput{kFlashClientName}, MidiFailure);
        return;
    }
    MidiOutput out(kFlashClientName);
    EXPECT_THROW(GetParam().act(out), MidiFailure);
}

// The library's error leaves the layer as the layer's, with the library's text.
TEST_F(Output, TheLibrarysErrorKeepsItsText) {
    throwOnListing(fakemidi::state());
    try {
        MidiOutput out(kFlashClientName);
        ADD_FAILURE() << "the output was made";
    } catch (const MidiLibraryError& e) {
        EXPECT_STREQ(e.what(), fakemidi::kFailedPortCount);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Where, Fails,
    ::testing::Values(
        FailCase{"NoBackend",
                 [](fakemidi::State& s) {
                     s.failingApis = {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
                 },
                 nullptr},
        FailCase{"LibraryThrows", throwOnListing, nullptr},
        FailCase{"NoPortOfThatName", [](fakemidi::State&) {},
                 [](MidiOutput& out) { out.openNamed("Elsewhere"); }},
        FailCase{"OpenReported", [](fakemidi::State& s) { s.failingOpens = {0}; }, openPort},
        FailCase{"ServerNotWatched", [](fakemidi::State& s) { s.watchFails = true; }, openPort},
        FailCase{"EmptyMessage", [](fakemidi::State&) {},
                 [](MidiOutput& out) { openAndSend(out, {}); }},
        FailCase{"TooLongForJack", [](fakemidi::State&) {},
                 [](MidiOutput& out) { openAndSend(out, tooLongForJack()); }},
        FailCase{"SendReported", [](fakemidi::State& s) { s.failingSends = {0}; },
                 [](MidiOutput& out) { openAndSend(out, kMessage); }}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return std::string(info.param.name); });
