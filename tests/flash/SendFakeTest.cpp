// ports and send with the MIDI test double: the exit status of each kind of
// failure, what is opened and sent before it, and the port locks.

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include <sstream>
#include <thread>

#include "RtMidi.h"
#include "firmware/core/SysexStream.h"
#include "midi/service/PortLock.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/InProcess.h"
#include "tests/flash/SendFakeSupport.h"

namespace {

// The event names of JSON lines, in order.
std::vector<std::string> eventsOf(const std::string& out) {
    // Only lines that begin with the key count, so other output is passed over. For
    // {"event":"sent","port":... the key is 10 characters long, the closing quote is found at 14,
    // and substr(10, 4) gives sent.
    std::vector<std::string> events;
    std::istringstream lines(out);
    std::string line;
    const std::string key = "{\"event\":\"";
    // The rfind with position 0 can match only at the start of the line, so it is a prefix test
    // that doesn't search the rest of a long line.
    while (std::getline(lines, line))
        if (line.rfind(key, 0) == 0)
            events.push_back(line.substr(key.size(), line.find('"', key.size()) - key.size()));
    return events;
}

// ---------------------------------------------------------------------------
// ports

TEST_F(FakeMidi, PortsListsAsTheWindowNumbersThem) {
    // Standard output is compared whole, so a heading, a changed separator or a missing last
    // newline fails here. Numbers start at 1, while the double counts its ports from 0.
    const FlashRun text = runFlashWith({"ports"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out, "1) Synth A:MIDI 1\n2) Synth B:MIDI 1\n3) Drum:In\n");
    const FlashRun json = runFlashWith({"ports", "--json"});
    EXPECT_EQ(json.status, 0);
    // One port a line, the name first: the key a script keeps.
    EXPECT_EQ(json.out, "{\"name\":\"Synth A:MIDI 1\",\"number\":1}\n{\"name\":"
                        "\"Synth B:MIDI 1\",\"number\":2}\n{\"name\":\"Drum:In\",\"number\":3}\n");
    // Only listed: nothing opened.
    EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Open).empty());
}

// Both services are switched off by hand, since a missing sequencer alone would still leave JACK
// to list. The whole of standard error is compared, so the order in which the services are named
// as tried is fixed too.
TEST_F(FakeMidi, PortsWithoutAnyServiceSaysSoInOneLine) {
    fakemidi::state().alsaSequencer = false;
    fakemidi::state().jackServerRuns = false;
    const FlashRun run = runFlashWith({"ports"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "orvik-flash: No MIDI service is running (JACK, or the ALSA sequencer). "
                       "Tried: the ALSA sequencer (/dev/snd/seq: No such file or directory), "
                       "JACK (no server is running).\n");
    // Not even an output object was made to find that out.
    EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Create).empty());
}

// Unlike the case above, the services are left as the fixture has them and only the list is empty.
// Standard output must stay empty, so that a script reading it never takes the explanation for a
// port.
TEST_F(FakeMidi, PortsWithoutAnyPortIsExit2) {
    fakemidi::setPorts({});
    const FlashRun run = runFlashWith({"ports"});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("No MIDI OUTPUT ports have been found"), std::string::npos);
}

// ---------------------------------------------------------------------------
// ports and send with the ALSA sequencer and a JACK server both running

const std::vector<std::string> kAlsaPorts{"Midi Through:Midi Through Port-0 14:0",
                                          "Orvik:in 128:0"};
// Orvik:in is the whole name of a JACK port and also the beginning of the sequencer's Orvik:in
// 128:0. The listing and choice cases below rely on that overlap, so keep it when changing either
// list.
const std::vector<std::string> kJackPorts{"system:midi_playback_1", "Orvik:in"};

// The double with the sequencer's ports and a JACK server's; RtMidi's own
// choice is the sequencer's.
class BothServices : public FakeMidi {
protected:
    // The base goes first because it resets the double and gives it kPorts; the assignment to
    // s.ports then replaces that list as a whole. In the other order the two services' ports would
    // not be what the tests start with.
    void SetUp() override {
        FakeMidi::SetUp();
        fakemidi::State& s = fakemidi::state();
        s.defaultApi = RtMidi::LINUX_ALSA;
        s.ports = {{RtMidi::LINUX_ALSA, kAlsaPorts}, {RtMidi::UNIX_JACK, kJackPorts}};
    }
};

// One combination of running services and the complete standard output expected for it. The two
// flags are written over the fixture's state in the test body, after SetUp, while the port lists
// stay those of BothServices.
struct ListingCase {
    const char* name;
    bool sequencer;
    bool jackServer;
    const char* listing;
};

// The parameter comes in through WithParamInterface alone. TestWithParam would add a second
// ::testing::Test base beside the one FakeMidi already has.
class BothListing : public BothServices, public ::testing::WithParamInterface<ListingCase> {};

// A service that is switched off keeps its ports in the double's state, so the listing has to
// leave them out because of the flag and not because the list is empty. Listing must also open
// nothing, whichever service answers.
TEST_P(BothListing, JacksPortsAreMarkedOnlyBesideTheSequencers) {
    const ListingCase& c = GetParam();
    fakemidi::state().alsaSequencer = c.sequencer;
    fakemidi::state().jackServerRuns = c.jackServer;
    const FlashRun run = runFlashWith({"ports"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.listing);
    EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Open).empty());
}

// With both services the numbers run on from one list into the next: the sequencer's two ports are
// 1 and 2, so JACK's first is 3. With JACK alone the same port is 1 and carries no mark, as there
// is nothing to tell it apart from.
INSTANTIATE_TEST_SUITE_P(
    Cases, BothListing,
    ::testing::Values(ListingCase{"Both", true, true,
                                  "1) Midi Through:Midi Through Port-0 14:0\n2) Orvik:in 128:0\n"
                                  "3) system:midi_playback_1 (JACK)\n4) Orvik:in (JACK)\n"},
                      ListingCase{"SequencerAlone", true, false,
                                  "1) Midi Through:Midi Through Port-0 14:0\n2) Orvik:in 128:0\n"},
                      ListingCase{"JackAlone", false, true,
                                  "1) system:midi_playback_1\n2) Orvik:in\n"}),
    [](const ::testing::TestParamInfo<ListingCase>& info) {
        // GoogleTest appends this to the test's name, so each case name must be unique in its
        // suite, not empty, and made of letters, digits and underscores only.
        return std::string(info.param.name);
    });

// One value of --port and the port it must lead to. For a case that is refused, api and number are
// placeholders that the test never reads, since it returns before comparing them.
struct ChoiceCase {
    const char* name;
    const char* port; // --port
    int status;
    RtMidi::Api api; // of the one port opened, when sent
    // Counted from 0 within one service, unlike the number a user types. Typing 3 means the third
    // line of the joint listing, which is JACK's first port after the sequencer's two, so the
    // expected value is 0.
    unsigned number; // its number in its service's list
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ChoiceCase. Without it a failure would show the struct as raw bytes instead of the case's name.
void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class BothChoice : public BothServices, public ::testing::WithParamInterface<ChoiceCase> {};

// A port is resolved against the joint listing, but opened by its place in its own service. The
// test therefore checks both halves of that translation, the API and the index, and then that the
// bytes went the same way.
TEST_P(BothChoice, ThePortIsChosenByItsListedNameAndSentToOnItsService) {
    const ChoiceCase& c = GetParam();
    // Each number is a message length that comes out 3 bytes longer in the stream: 3 gives 6 bytes
    // and 10 gives 13, so this stream has two messages and 19 bytes in all.
    const Bytes plain = sysexStream({3, 10});
    dir.write("fw.syx", plain);
    const FlashRun run = runFlashWith({"send", dir.path("fw.syx"), "--port", c.port});
    EXPECT_EQ(run.status, c.status) << run.err;
    const std::vector<fakemidi::Call> opened = fakemidi::callsOf(fakemidi::Call::Open);
    // A refused choice has to help the user choose again, so both candidates must appear with the
    // names the listing gives them, including the JACK mark. The return keeps the checks for a
    // sent stream from running on a run that sent nothing.
    if (c.status != 0) {
        // Ambiguous: nothing opened, the candidates named.
        EXPECT_TRUE(opened.empty());
        EXPECT_NE(run.err.find("Orvik:in 128:0"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("Orvik:in (JACK)"), std::string::npos) << run.err;
        EXPECT_TRUE(fakemidi::state().stream.empty());
        return;
    }
    // An assertion that stops the test, because the next lines index the first element. It also
    // shows that the port of the same name in the other service was not opened along the way.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].api, c.api);
    EXPECT_EQ(opened[0].port, c.number);
    EXPECT_EQ(fakemidi::state().stream, plain);
    // The stream alone doesn't say where it went, so the API of each send is compared as well.
    for (const fakemidi::Call& send : fakemidi::callsOf(fakemidi::Call::Send))
        EXPECT_EQ(send.api, c.api);
}

// Three ways to name a port are covered: the full listed name, a part found in just one name, and
// the listed number. Orvik:in fits both services and is refused with status 1 even though it is
// the exact name of the JACK port, so an exact match gets no preference over a partial one there.
INSTANTIATE_TEST_SUITE_P(
    Cases, BothChoice,
    ::testing::Values(ChoiceCase{"JackByListedName", "Orvik:in (JACK)", 0, RtMidi::UNIX_JACK, 1},
                      ChoiceCase{"JackByPart", "playback_1", 0, RtMidi::UNIX_JACK, 0},
                      ChoiceCase{"JackByNumber", "3", 0, RtMidi::UNIX_JACK, 0},
                      ChoiceCase{"AlsaByListedName", "Orvik:in 128:0", 0, RtMidi::LINUX_ALSA, 1},
                      ChoiceCase{"AlsaByPart", "Through", 0, RtMidi::LINUX_ALSA, 0},
                      // In both services: the service part tells them apart.
                      ChoiceCase{"InBothWithoutService", "Orvik:in", 1, RtMidi::UNSPECIFIED, 0}),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// send: each failure, and how far it lets the run go

struct SendCase {
    // Becomes the end of the test's name through the generator at the end of the list, so it is
    // limited to letters, digits and underscores and must not repeat.
    const char* name;
    const char* file;                 // in the fixture's folder
    std::vector<std::string> options; // after the file
    // A plain function pointer, so the lambdas in the table can't capture anything. It is called
    // once before the run; a failure that has to strike during the run is planted from here as an
    // onSend hook.
    void (*failure)(fakemidi::State&);
    int status;
    // An empty string is found at position 0 of any text, so the search passes without looking at
    // anything. It doesn't mean that standard error must be empty.
    const char* err;    // on standard error; "" for nothing to look for
    const char* out;    // on standard output; "" for nothing to look for
    // Counts attempts and not successes: OpenFails expects 1 although its only open is refused. A
    // run turned away before it reaches the ports expects 0.
    std::size_t opens;  // ports opened
    // A message that fails or never gets through still counts here. In SendFails this is 2, while
    // the output reports only the 6 bytes of the first message as sent.
    std::size_t handed; // messages handed to the library
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

// For cases that change nothing. The tests call the pointer without a null check, so a case has to
// name this function and can't pass nullptr.
void none(fakemidi::State&) {}

// Each case starts from FakeMidi's fresh double, and its TearDown also checks after each failure
// that no output object is left alive.
class Send : public FakeMidi, public ::testing::WithParamInterface<SendCase> {};

// Writes the files a case may name, plants the failure, runs the command and compares three
// accounts of the run: what the user is told, what the double was asked to do, and which bytes it
// accepted. All three matter, since a run can report the right error and still have sent too much.
TEST_P(Send, ExitStatusAndWhatWentOut) {
    const SendCase& c = GetParam();
    const Bytes plain = sysexStream({3, 10});
    dir.write("fw.syx", plain);
    dir.write("bad.syx", {0xF0, 0x01, 0x90, 0xF7});
    // One message of 16377 + 3 = 16380 bytes, a single byte over the 16379 that the error text of
    // MessageTooLongForJack gives as the limit. A shorter one would not reach that check.
    dir.write("long.syx", sysexStream({16377}));
    // After the files are written and before the run, so that the command meets the failure from
    // its first look at the services.
    c.failure(fakemidi::state());

    // The file's name is turned into a path in the scratch folder even when no such file was
    // written; missing.syx relies on this to fail at opening the file.
    std::vector<std::string> args{"send", dir.path(c.file)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The run returns only once the command has ended, so the state read below is final and no
    // send can still be changing it.
    const FlashRun run = runFlashWith(args);
    // An output left on a server that takes nothing is kept, never destroyed.
    if (!fakemidi::state().serverDrains)
        --fakemidi::state().live;
    EXPECT_EQ(run.status, c.status) << run.err;
    // Only part of the text is looked for, because the plan and progress lines are printed beside
    // it. The full text is added to the failure message, which is the quickest way to see what was
    // said instead.
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Open).size(), c.opens);
    EXPECT_EQ(fakemidi::state().sends, c.handed);
    // What the library accepted is the stream's beginning, whole messages.
    const Bytes& got = fakemidi::state().stream;
    // Always cut from the plain file, also for cases that name another one. Those cases hand over
    // nothing, so got is empty, the loop below doesn't run and the empty prefix matches.
    const std::vector<Bytes> messages = cutStream(plain);
    Bytes prefix;
    // Whole messages are added until the prefix is at least as long as what was accepted. With
    // messages of 6 and 13 bytes, 6 accepted bytes give a prefix of 6 and 19 give 19, but 8 would
    // give a prefix of 19 and fail, so a message cut in the middle can't pass.
    for (std::size_t i = 0; i < messages.size() && prefix.size() < got.size(); ++i)
        prefix.insert(prefix.end(), messages[i].begin(), messages[i].end());
    EXPECT_EQ(got, prefix);
}

// Status 1 stands for a request that can't be used, such as a bad file, option or port name, and
// these cases open and send nothing. Status 2 stands for MIDI trouble. Two of the number cases
// work out as follows: 02000 must give 2 messages x 2000 ms = 4.0 s, where octal would give 1024
// ms, and 0x320 would be 800 if hex were read, so it must be refused by its form and not by its
// size.
INSTANTIATE_TEST_SUITE_P(
    Cases, Send,
    ::testing::Values(
        SendCase{"Done",
                 "fw.syx",
                 {"--port", "2"},
                 none,
                 0,
                 "",
                 "Synth B:MIDI 1: sent 19 of 19 "
                 "bytes, done\n",
                 1,
                 2},
        SendCase{"FileNotValid",
                 "bad.syx",
                 {"--port", "1"},
                 none,
                 1,
                 "Not a valid firmware file: a status byte inside a message",
                 "",
                 0,
                 0},
        SendCase{"MessageTooLongForJack",
                 "long.syx",
                 {"--port", "1"},
                 none,
                 1,
                 "too long for the MIDI service: 16380 bytes, at most 16379",
                 "",
                 0,
                 0},
        SendCase{"IntervalBelowThePace",
                 "fw.syx",
                 {"--port", "1", "--interval", "799"},
                 none,
                 1,
                 "--interval",
                 "",
                 0,
                 0},
        // Numbers are decimal only: not octal for a leading zero, not hex.
        SendCase{"IntervalWithALeadingZeroIsDecimal",
                 "fw.syx",
                 {"--port", "1", "--interval", "02000", "--dry-run"},
                 none,
                 0,
                 "",
                 "one every 2000 ms, 4.0 s, to 1 port",
                 1,
                 0},
        // Whole milliseconds only, said as such rather than as out of range.
        SendCase{"IntervalWithAnExponent",
                 "fw.syx",
                 {"--port", "1", "--interval", "1.5e3"},
                 none,
                 1,
                 "--interval: whole milliseconds only: 1.5e3 is 1500; write 1500",
                 "",
                 0,
                 0},
        SendCase{"IntervalWithAFraction",
                 "fw.syx",
                 {"--port", "1", "--interval", "800.5"},
                 none,
                 1,
                 "--interval: whole milliseconds only: 800.5 is not a whole number of milliseconds",
                 "",
                 0,
                 0},
        SendCase{"MissingFileSaysWhy",
                 "missing.syx",
                 {"--port", "1"},
                 none,
                 1,
                 "Could not open file: ",
                 "",
                 0,
                 0},
        SendCase{"IntervalInHexIsRefused",
                 "fw.syx",
                 {"--port", "1", "--interval", "0x320"},
                 none,
                 1,
                 "--interval: not a whole number in decimal digits: 0x320",
                 "",
                 0,
                 0},
        SendCase{"IntervalWithASignIsRefused",
                 "fw.syx",
                 {"--port", "1", "--interval=+900"},
                 none,
                 1,
                 "--interval: not a whole number in decimal digits: +900",
                 "",
                 0,
                 0},
        SendCase{"StallTimeoutInHexIsRefused",
                 "fw.syx",
                 {"--port", "1", "--stall-timeout", "0x10"},
                 none,
                 1,
                 "--stall-timeout: not a whole number in decimal digits: 0x10",
                 "",
                 0,
                 0},
        SendCase{"StallTimeoutWithLeadingZerosIsDecimal",
                 "fw.syx",
                 {"--port", "1", "--stall-timeout", "0009", "--dry-run"},
                 none,
                 0,
                 "",
                 "dry run: opened, nothing sent",
                 1,
                 0},
        SendCase{"UnknownPort",
                 "fw.syx",
                 {"--port", "Piano"},
                 none,
                 1,
                 "no MIDI output port is 'Piano'. The ports are:\n  1) Synth A:MIDI 1\n  2) "
                 "Synth B:MIDI 1\n  3) Drum:In\n",
                 "",
                 0,
                 0},
        SendCase{"AmbiguousPort",
                 "fw.syx",
                 {"--port", "Synth"},
                 none,
                 1,
                 "'Synth' could be more than one MIDI output port:\n  1) Synth A:MIDI 1\n  2) "
                 "Synth B:MIDI 1\n",
                 "",
                 0,
                 0},
        SendCase{"SamePortTwice",
                 "fw.syx",
                 {"--port", "3", "--port", "Drum"},
                 none,
                 1,
                 "'3' and 'Drum' are the same port: 3) Drum:In",
                 "",
                 0,
                 0},
        SendCase{"NoPortAtAll",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) { s.ports.clear(); },
                 2,
                 "No MIDI OUTPUT ports have been found",
                 "",
                 0,
                 0},
        SendCase{"NoMidiService",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) {
                     // Both services have to fail, or the other could still be used. The flags for
                     // a running sequencer and JACK server are not touched here, which is why the
                     // expected text is about starting the service and not about none running.
                     s.failingApis = {RtMidi::LINUX_ALSA, RtMidi::UNIX_JACK};
                 },
                 2,
                 "Unable to start the MIDI service",
                 "",
                 0,
                 0},
        SendCase{"OpenFails",
                 "fw.syx",
                 {"--port", "Drum"},
                 [](fakemidi::State& s) { s.failingOpens = {2}; },
                 2,
                 "",
                 "Drum:In: sent 0 of 19 bytes, failed: Unable to open MIDI Output port",
                 1,
                 0},
        SendCase{"OneOfTwoOpensFailsSoNoneIsSent",
                 "fw.syx",
                 {"--port", "1", "--port", "3"},
                 [](fakemidi::State& s) { s.failingOpens = {2}; },
                 2,
                 "",
                 "Synth A:MIDI 1: sent 0 of 19 bytes, not sent: another port could not be opened",
                 2,
                 0},
        SendCase{"SendFails",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) { s.failingSends = {1}; },
                 2,
                 "Unknown error sending MIDI data",
                 "Synth A:MIDI 1: sent 6 of 19 bytes, failed: Unknown error sending MIDI data",
                 1,
                 2},
        SendCase{"PortGone",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) { s.serverAlive = false; },
                 2,
                 "The MIDI port is gone",
                 "sent 0 of 19 bytes, failed: The MIDI port is gone",
                 1,
                 0},
        SendCase{"ConnectionLostMidway",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) {
                     // Restarted with the first message on its way: listed as
                     // before, unconnected, and that message never counted.
                     s.onSend = [] { fakemidi::disconnect("Synth A:MIDI 1"); };
                 },
                 2,
                 "The MIDI port is gone",
                 "Synth A:MIDI 1: sent 0 of 19 bytes, failed: The MIDI port is gone",
                 1,
                 1},
        SendCase{"RestartedAndReconnectedMidway",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) {
                     // A new port under the old name, connected to ours by a
                     // patchbay while the first message was on its way.
                     s.onSend = [] { fakemidi::reregister("Synth A:MIDI 1", true); };
                 },
                 2,
                 "The MIDI port is gone",
                 "Synth A:MIDI 1: sent 0 of 19 bytes, failed: The MIDI port is gone",
                 1,
                 1},
        SendCase{"RestartedAfterTheLastMessageWasTaken",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) {
                     // The server took the last message, then told of the
                     // restart: that message counts, and there is no Done.
                     s.onSend = [] {
                         // Fetched when the hook runs, on each send, and not captured from the
                         // setup, so the counts are those of that moment.
                         fakemidi::State& now = fakemidi::state();
                         // The double counts a send before it calls the hook: the first message
                         // sees 1 and returns, the second sees 2 and goes on. The restart thus
                         // falls on the last of the two messages.
                         if (now.sends < 2)
                             return;
                         fakemidi::reregister("Synth A:MIDI 1", true);
                         // Set after reregister, so that this value is the one that stands. It
                         // puts the news of the change 6 cycles later, which leaves the server
                         // time to take the message: all 19 bytes count, whereas the same restart
                         // without the delay, in the case above, counts 0.
                         now.changeCycle = now.cycles + 6;
                     };
                 },
                 2,
                 "The MIDI port is gone",
                 "Synth A:MIDI 1: sent 19 of 19 bytes, failed: The MIDI port is gone",
                 1,
                 2},
        SendCase{"AnotherSenderRefusesTheStart",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State&) { fakemidi::connect("Seq:Out\n", "Synth A:MIDI 1"); },
                 2,
                 "orvik-flash: Another program is connected to this port: Synth A:MIDI 1\n"
                 "Connected: Seq:Out\\n\n"
                 "Its messages would mix into the update. Disconnect it, then send again",
                 "Synth A:MIDI 1: sent 0 of 19 bytes, failed: Another program is connected to "
                 "this port\n",
                 1,
                 0},
        SendCase{"AnotherSenderOnOnePortHoldsBoth",
                 "fw.syx",
                 {"--port", "1", "--port", "2"},
                 [](fakemidi::State&) {
                     // Only port 2 has foreign senders, but port 1 must be held back too, with a
                     // reason of its own. The expected text names Clock:Out first although it is
                     // connected second, so the list is not in the order of connecting.
                     fakemidi::connect("Seq:Out", "Synth B:MIDI 1");
                     fakemidi::connect("Clock:Out", "Synth B:MIDI 1");
                 },
                 2,
                 "Connected: Clock:Out, Seq:Out\n",
                 "Synth A:MIDI 1: sent 0 of 19 bytes, not sent: another program is connected to "
                 "another port of this run",
                 2,
                 0},
        SendCase{"AnotherSenderWithSharedPortIsWarnedOf",
                 "fw.syx",
                 {"--port", "1", "--shared-port"},
                 [](fakemidi::State&) { fakemidi::connect("Seq:Out", "Synth A:MIDI 1"); },
                 0,
                 "orvik-flash: warning: Another program is connected to this port: Synth A:MIDI 1 "
                 "(Connected: Seq:Out). Sending anyway",
                 "Synth A:MIDI 1: sent 19 of 19 bytes, done",
                 1,
                 2},
        SendCase{"AnotherSenderWithSharedPortIsAJsonEvent",
                 "fw.syx",
                 {"--port", "1", "--shared-port", "--json"},
                 [](fakemidi::State&) { fakemidi::connect("Seq:Out", "Synth A:MIDI 1"); },
                 0,
                 "",
                 "{\"event\":\"shared_port\",\"port\":\"Synth A:MIDI 1\",\"connected\":[\"Seq:Out\"]}\n",
                 1,
                 2},
        SendCase{"AnotherSenderJoinsMidway",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) {
                     // The hook runs while the first message is being sent. That message still
                     // reaches the port and counts, giving 6 of 19 bytes, and the run must stop
                     // before it hands over the second, so handed is 1.
                     s.onSend = [] { fakemidi::connect("Seq:Out", "Synth A:MIDI 1"); };
                 },
                 2,
                 "orvik-flash: Synth A:MIDI 1: Another program connected to this port during the "
                 "update. Sent 6 of 19 bytes. The update is not complete.",
                 "Synth A:MIDI 1: sent 6 of 19 bytes, failed: Another program connected to this "
                 "port during the update\n",
                 1,
                 1},
        SendCase{"ServiceStopsTakingMidway",
                 "fw.syx",
                 {"--port", "1", "--stall-timeout", "1"},
                 [](fakemidi::State& s) {
                     // The server takes the first message and stops at the second, so 2 are handed
                     // over but only 6 bytes count. The case sets a stall timeout of 1 to keep the
                     // wait short, and since the output is then left alive on purpose, the test
                     // body takes it off the live count before TearDown looks.
                     s.onSend = [] {
                         if (fakemidi::state().sends == 2)
                             fakemidi::state().serverDrains = false;
                     };
                 },
                 2,
                 "The MIDI service stopped answering",
                 // The second message was handed over, never taken: not counted.
                 "Synth A:MIDI 1: sent 6 of 19 bytes, failed: The MIDI service stopped answering",
                 1,
                 2},
        SendCase{"OverrunWithTheSecondInFlight",
                 "fw.syx",
                 {"--port", "1"},
                 [](fakemidi::State& s) {
                     // The overrun falls on the second message only. Both messages were taken, so
                     // the count is the full 19 bytes, yet the result is a failure with status 2:
                     // a full byte count alone doesn't make an update done.
                     s.onSend = [] {
                         if (fakemidi::state().sends == 2)
                             ++fakemidi::state().xruns;
                     };
                 },
                 2,
                 "",
                 "Synth A:MIDI 1: sent 19 of 19 bytes, failed: The MIDI service dropped data while "
                 "message 2 was in flight",
                 1,
                 2},
        // Each port on its own: the one that cannot be opened stops no other.
        SendCase{"KeepGoingSendsToTheOthersWhenOneCannotBeOpened",
                 "fw.syx",
                 {"--port", "1", "--port", "3", "--keep-going"},
                 [](fakemidi::State& s) { s.failingOpens = {2}; },
                 2,
                 "orvik-flash: 1 of 2 ports done; 1 failed: Drum:In\n",
                 "Synth A:MIDI 1: sent 19 of 19 bytes, done\n"
                 "Drum:In: sent 0 of 19 bytes, failed: Unable to open MIDI Output port",
                 2,
                 2},
        SendCase{"KeepGoingPastAPortAnotherProgramIsConnectedTo",
                 "fw.syx",
                 {"--port", "1", "--port", "2", "--keep-going"},
                 [](fakemidi::State&) { fakemidi::connect("Seq:Out", "Synth A:MIDI 1"); },
                 2,
                 "orvik-flash: 1 of 2 ports done; 1 failed: Synth A:MIDI 1\n",
                 "Synth A:MIDI 1: sent 0 of 19 bytes, failed: Another program is connected to "
                 "this port\nSynth B:MIDI 1: sent 19 of 19 bytes, done\n",
                 2,
                 2},
        SendCase{"AnEmptyLogNameIsRefused",
                 "fw.syx",
                 {"--port", "1", "--log", ""},
                 none,
                 1,
                 "--log: the log's name is empty",
                 "",
                 0,
                 0},
        SendCase{"KeepGoingWhenEveryOpenFails",
                 "fw.syx",
                 {"--port", "1", "--port", "3", "--keep-going"},
                 [](fakemidi::State& s) { s.failingOpens = {0, 2}; },
                 2,
                 "orvik-flash: 0 of 2 ports done; 2 failed: Synth A:MIDI 1, Drum:In\n",
                 "",
                 2,
                 0},
        SendCase{"DryRunOpensAndSendsNothing",
                 "fw.syx",
                 {"--port", "1", "--dry-run"},
                 none,
                 0,
                 "",
                 "Synth A:MIDI 1: sent 0 of 19 bytes, dry run: opened, nothing sent",
                 1,
                 0}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return info.param.name; });

// The file stands after two port options here, where the other tests put it first. If --port took
// more than one value, the file's path would be read as a third port and the run would be refused.
TEST_F(FakeMidi, EachPortOptionTakesOneValueWhereverTheFileIs) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    const FlashRun run = runFlashWith({"send", "--port", "1", "--port", "3", file, "--dry-run"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Open).size(), 2u);
    // The plan printed before the results is skipped by starting at the first result line. The
    // comparison runs to the end of the output, so it also fixes the order of the ports and that
    // nothing follows them.
    EXPECT_EQ(run.out.substr(run.out.find("\nSynth A")),
              "\nSynth A:MIDI 1: sent 0 of 19 bytes, dry run: opened, nothing sent\n"
              "Drum:In: sent 0 of 19 bytes, dry run: opened, nothing sent\n");
}

// Scripts read these events as they arrive, so their order is as much a part of the format as
// their fields. Two messages give two sent events between start and result.
TEST_F(FakeMidi, JsonEventsComeInOrderOneALine) {
    dir.write("fw.syx", sysexStream({3, 10}));
    const FlashRun run = runFlashWith({"send", dir.path("fw.syx"), "--port", "Drum", "--json"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(eventsOf(run.out), (std::vector<std::string>{"plan", "opened", "start", "sent",
                                                           "sent", "result", "end"}));
    // Searched with its opening brace and line end, so the order of the fields is fixed and an
    // added field would fail the test. The numbers are 6 + 13 = 19 bytes in 2 messages.
    EXPECT_NE(run.out.find("{\"event\":\"result\",\"port\":\"Drum:In\",\"result\":\"done\","
                           "\"bytes\":19,\"total\":19,\"messages_sent\":2,\"messages\":2}\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("{\"event\":\"end\",\"status\":0}\n"), std::string::npos);
    // Standard error stays for people, and has nothing to say here.
    EXPECT_EQ(run.err, "");
}

// The live line on a terminal, its last state: what follows the last
// erase before the line is ended.
std::string lastLiveLine(const std::string& err) {
    // The sequence is a carriage return followed by the terminal's erase-to-end-of-line. The live
    // line is redrawn in place, so the text holds each earlier state too and only the last one is
    // wanted.
    const std::size_t erase = err.rfind("\r\033[K");
    if (erase == std::string::npos)
        return "";
    // The erase sequence is 4 characters: carriage return, escape, bracket and K. If no line end
    // follows, the length passed to substr is larger than what is left and the rest of the text is
    // returned.
    const std::size_t from = erase + 4;
    return err.substr(from, err.find('\n', from) - from);
}

TEST_F(FakeMidi, TheLiveLineAfterAFailureSaysHowFarItGotAndNoTimeLeft) {
    // 6, 13 and 23 bytes; the second message fails.
    dir.write("fw.syx", sysexStream({3, 10, 20}));
    // Sends are numbered from 0 here, so 1 is the second message. The first one's 6 bytes have
    // gone out by then.
    fakemidi::state().failingSends = {1};
    const FlashRun one = runFlashWith({"send", dir.path("fw.syx"), "--port", "1"}, true);
    EXPECT_EQ(one.status, 2) << one.err;
    const std::string line = lastLiveLine(one.err);
    // 6 of 42 bytes is 14.28 percent, shown as 14. The elapsed time after this part varies from
    // run to run, so the line is checked by its beginning and its end and not as a whole.
    EXPECT_EQ(line.rfind("Sent 6/42 bytes (14%), message 1 of 3, ", 0), 0u) << line;
    EXPECT_EQ(line.substr(line.size() - std::strlen(" elapsed, failed")), " elapsed, failed")
        << line;
    EXPECT_EQ(line.find("left"), std::string::npos) << line;
    // The plan says one message in the singular.
    dir.write("one.syx", sysexStream({3}));
    // Only SetUp resets the double, so a failure planted for the first run would otherwise stay in
    // place for the second.
    fakemidi::state().failingSends.clear();
    const FlashRun single = runFlashWith({"send", dir.path("one.syx"), "--port", "1"});
    EXPECT_EQ(single.status, 0) << single.err;
    EXPECT_NE(single.err.find(": 6 bytes in 1 message (largest 6 bytes), "), std::string::npos)
        << single.err;
}

TEST_F(FakeMidi, JsonTellsAFailedPortsResultAsItHappens) {
    dir.write("fw.syx", sysexStream({3, 10, 20}));
    // The second message handed over, one port's first, fails; the other goes on.
    fakemidi::state().failingSends = {1};
    // Two ports, so that there is still something to send after one has failed. With a single
    // port, a result told at once and one told at the end would look the same.
    const FlashRun run =
        runFlashWith({"send", dir.path("fw.syx"), "--port", "1", "--port", "3", "--json"});
    EXPECT_EQ(run.status, 2) << run.err;
    // The position is used as the start of the next search: a sent event must come after the
    // failed result. Its being found at all is asserted first, since the search would mean nothing
    // from npos.
    const std::size_t failed = run.out.find("\"result\":\"failed\"");
    ASSERT_NE(failed, std::string::npos) << run.out;
    // Told before the other port's next messages, not at the end.
    EXPECT_NE(run.out.find("{\"event\":\"sent\"", failed), std::string::npos) << run.out;
    // Each port's result once.
    EXPECT_EQ(countOf(run.out, "\"event\":\"result\""), 2u) << run.out;
}

// ---------------------------------------------------------------------------
// --json: every failure ends with one error event of the exit status

struct ErrorCase {
    // Also names the test, so the same limits hold as for the cases of Send.
    const char* name;
    std::vector<std::string> args; // names of .syx files stand for files in the fixture's folder
    // Called after the files are written and just before the command runs, and never checked for
    // null.
    void (*failure)(fakemidi::State&);
    int status;
    const char* message; // part of the event's message
};

void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

class ErrorEvent : public FakeMidi, public ::testing::WithParamInterface<ErrorCase> {};

// A script should be able to learn why a command failed from standard output alone. Whatever went
// wrong, the output must be JSON lines throughout, with just one error event whose status equals
// the exit status, and for send an end event after it.
TEST_P(ErrorEvent, EndsTheOutputWithTheExitStatus) {
    const ErrorCase& c = GetParam();
    dir.write("fw.syx", sysexStream({3, 10}));
    dir.write("bad.syx", {0xF0, 0x01, 0x90, 0xF7});
    c.failure(fakemidi::state());
    std::vector<std::string> args;
    // Only arguments that end in .syx and are longer than that ending become paths: for fw.syx the
    // last 4 of 6 characters are compared. The length is tested first, so that short arguments
    // such as 1 never reach the subtraction. Options and port names pass unchanged.
    for (const std::string& a : c.args)
        args.push_back(a.size() > 4 && a.compare(a.size() - 4, 4, ".syx") == 0 ? dir.path(a) : a);
    const FlashRun run = runFlashWith(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    std::string why;
    EXPECT_TRUE(isJsonLines(run.out, why)) << why << "\n" << run.out;
    // Takes in the start of the message field, so that the status is matched as a complete number
    // and the order of the fields is fixed.
    const std::string prefix =
        "{\"event\":\"error\",\"status\":" + std::to_string(c.status) + ",\"message\":\"";
    // send's output ends with its end event, the error just before it.
    std::string rest = run.out;
    // Only send closes with an end event; for ports and info the error itself is the last line,
    // and the last check expects no end event at all.
    if (c.args[0] == "send") {
        EXPECT_EQ(lastLine(rest), "{\"event\":\"end\",\"status\":" + std::to_string(c.status) + "}")
            << run.out;
        // Drops the last line. The search starts at size - 2 to step over the final line end: in
        // "a\nb\n", of 4 characters, it finds the one at 1 and keeps "a\n". With a single line it
        // finds nothing, and npos + 1 wraps to 0, which leaves an empty string.
        rest = rest.substr(0, rest.rfind('\n', rest.size() - 2) + 1);
    }
    const std::string error = lastLine(rest);
    EXPECT_EQ(error.rfind(prefix, 0), 0u) << run.out;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // Counted over the whole output, because a failure told both where it happens and again at the
    // end would still pass the check of the last line.
    EXPECT_EQ(countOf(run.out, "\"event\":\"error\""), 1u) << run.out;
    EXPECT_EQ(countOf(run.out, "\"event\":\"end\""), c.args[0] == "send" ? 1u : 0u) << run.out;
}

// The statuses follow the same rule as in the cases of Send, 1 for the request and 2 for MIDI
// trouble. When a port fails during the run, the event sums up how many ports are not complete,
// and the port's own reason is left to its result event.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorEvent,
    ::testing::Values(
        ErrorCase{"BadUsage", {"send", "fw.syx", "--json"}, none, 1, "--port is required"},
        ErrorCase{"IntervalNotWhole",
                  {"send", "fw.syx", "--port", "1", "--interval", "800.5", "--json"},
                  none,
                  1,
                  "whole milliseconds only"},
        ErrorCase{"FileNotValid",
                  {"send", "bad.syx", "--port", "1", "--json"},
                  none,
                  1,
                  "Not a valid firmware file"},
        ErrorCase{"MissingFile",
                  {"send", "missing.syx", "--port", "1", "--json"},
                  none,
                  1,
                  "Could not open file: "},
        ErrorCase{"UnknownPort",
                  {"send", "fw.syx", "--port", "Piano", "--json"},
                  none,
                  1,
                  "no MIDI output port is 'Piano'"},
        ErrorCase{"NoPort",
                  {"send", "fw.syx", "--port", "1", "--json"},
                  [](fakemidi::State& s) { s.ports.clear(); },
                  2,
                  "No MIDI OUTPUT ports"},
        ErrorCase{"OpenFails",
                  {"send", "fw.syx", "--port", "1", "--json"},
                  [](fakemidi::State& s) { s.failingOpens = {0}; },
                  2,
                  "the update is not complete on 1 of 1 port"},
        ErrorCase{"SendFails",
                  {"send", "fw.syx", "--port", "1", "--json"},
                  [](fakemidi::State& s) { s.failingSends = {1}; },
                  2,
                  "the update is not complete on 1 of 1 port"},
        ErrorCase{
            "InfoOfABadFile", {"info", "bad.syx", "--json"}, none, 1, "1 of 1 file is not valid"},
        ErrorCase{"InfoBadUsage", {"info", "--json"}, none, 1, "FILE is required"},
        ErrorCase{"PortsWithoutAPort",
                  {"ports", "--json"},
                  [](fakemidi::State& s) { s.ports.clear(); },
                  2,
                  "No MIDI OUTPUT ports"},
        ErrorCase{"PortsWithoutAService",
                  {"ports", "--json"},
                  [](fakemidi::State& s) {
                      // Both have to be off, as either one alone would still count as a running
                      // service.
                      s.alsaSequencer = false;
                      s.jackServerRuns = false;
                  },
                  2,
                  "No MIDI service is running"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// send --wait

struct WaitCase {
    const char* name;
    // Each case has to contain --wait 1, because the test expects the run to take about that long.
    std::vector<std::string> options; // after the file
    void (*failure)(fakemidi::State&);
    int status;
    const char* err; // on standard error
    const char* out; // on standard output; "" for nothing to look for
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class Wait : public FakeMidi, public ::testing::WithParamInterface<WaitCase> {};

// Covers the reasons a wait can run out: the name is not listed, the port is listed but takes no
// connection, or there is no service to ask. Each must be a failure of status 2 with the last
// known reason in the message.
TEST_P(Wait, GivesUpWithExit2AfterSayingWhatItWaitsFor) {
    const WaitCase& c = GetParam();
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    c.failure(fakemidi::state());
    std::vector<std::string> args{"send", file};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // A steady clock, so that a change of the system time during the test can't alter the result.
    // The lower bound of 950 ms leaves 50 ms below the 1 s asked for; there is no upper bound, so
    // a slow machine doesn't fail it.
    const auto started = std::chrono::steady_clock::now();
    const FlashRun run = runFlashWith(args);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    // It waited its time, and no message went out.
    EXPECT_GE(took, std::chrono::milliseconds(950));
    EXPECT_EQ(fakemidi::state().sends, 0u);
}

// The message names a port as well as it is known at the time: Drum becomes Drum:In once the list
// has been read, but stays Drum when no service can be asked. In the JSON case only Piano is
// reported as waited for, since Drum is already there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Wait,
    ::testing::Values(
        WaitCase{"APortThatNeverComes",
                 {"--port", "Piano", "--wait", "1"},
                 none,
                 2,
                 "Waiting up to 1 s for port 'Piano' to appear and take a connection...\n"
                 "orvik-flash: waited 1 s for 'Piano': not listed\n",
                 ""},
        WaitCase{"APortListedThatTakesNoConnection",
                 {"--port", "Drum", "--wait", "1"},
                 [](fakemidi::State& s) { s.connectFails = true; },
                 2,
                 "waited 1 s for 'Drum:In': MidiService: the output is not connected",
                 ""},
        WaitCase{"NoServiceAtAll",
                 {"--port", "Drum", "--wait", "1"},
                 [](fakemidi::State& s) {
                     // Waiting has to cover this as well: no running service is a reason to keep
                     // looking until the time is up, not an error that ends the run at once.
                     s.alsaSequencer = false;
                     s.jackServerRuns = false;
                 },
                 2,
                 "waited 1 s for 'Drum': No MIDI service is running",
                 ""},
        WaitCase{"InJson",
                 {"--port", "Piano", "--port", "Drum", "--wait", "1", "--json"},
                 none,
                 2,
                 "waited 1 s for 'Piano': not listed",
                 "{\"event\":\"waiting\",\"ports\":[\"Piano\"],\"wait_s\":1}\n"
                 "{\"event\":\"error\",\"status\":2,\"message\":\"waited 1 s for 'Piano': "
                 "not listed\"}\n"}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return info.param.name; });

// The wait is an upper limit and not a pause. With the port already there, the run must not
// announce a wait, and it sends the complete stream.
TEST_F(FakeMidi, WaitGoesOnAtOnceWhenEveryPortIsThere) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    const FlashRun run = runFlashWith({"send", file, "--port", "Drum", "--wait", "30"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err.find("Waiting"), std::string::npos) << run.err;
    EXPECT_EQ(fakemidi::state().stream, sysexStream({3, 10}));
}

// ---------------------------------------------------------------------------
// send: a backend whose send blocks (WinMM's waits until its driver has sent it all)

TEST_F(FakeMidi, ABlockingSendKeepsItsIntervalFromItsReturn) {
    // Comes before the run, since it changes the API the double reports and sets the ports again.
    // With three messages the run then spends about 3 s inside the sends alone.
    useBlockingSends();
    const Bytes plain = sysexStream({3, 10, 20});
    const FlashRun run = runFlashWith({"send", dir.write("fw.syx", plain), "--port", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fakemidi::state().stream, plain);
    const auto& spans = fakemidi::state().sendSpans;
    // The loop indexes the spans, and with fewer than two of them it would check nothing and pass.
    ASSERT_EQ(spans.size(), 3u);
    // The clock's grain; the wait itself is not cut short.
    const std::chrono::milliseconds tolerance{20};
    // Each gap is measured from the return of one send to the start of the next. If the interval
    // were counted from the start of a send, the second the send blocks would be taken out of the
    // gap, which would come out shorter than kSendInterval and fail here.
    for (std::size_t k = 1; k < spans.size(); ++k)
        EXPECT_GE(spans[k].first - spans[k - 1].second, kSendInterval - tolerance)
            << "before send " << k;
}

// ---------------------------------------------------------------------------
// send: one update per port

TEST_F(FakeMidi, APortAnotherUpdateHoldsIsRefusedAndNoPortIsSentTo) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    // The lock is taken under the port's full name, the one the command arrives at from --port 2.
    // It is held by this process, which also runs the command, so two holders in one process must
    // exclude each other too.
    PortLock::Result other = PortLock::take("Synth B:MIDI 1");
    ASSERT_EQ(other.kind, PortLock::Result::Taken) << other.problem;
    // The expected messages name the holder of the lock, which is the test's own process.
    const std::string pid = std::to_string(getpid());

    // Port 1 is free and listed first, yet nothing may go to it: without --keep-going one held
    // port stops the whole run. Each port gets its own reason, so the user can see which one is
    // the cause.
    const FlashRun text = runFlashWith({"send", file, "--port", "1", "--port", "2"});
    EXPECT_EQ(text.status, 2);
    EXPECT_NE(text.err.find("orvik-flash: Another update is sending to this port: Synth B:MIDI 1 "
                            "(process " +
                            pid + ")\n"),
              std::string::npos)
        << text.err;
    EXPECT_NE(text.out.find("Synth A:MIDI 1: sent 0 of 19 bytes, not sent: another update is "
                            "sending to another port of this run\n"
                            "Synth B:MIDI 1: sent 0 of 19 bytes, failed: Another update is "
                            "sending to this port (process " +
                            pid + ")\n"),
              std::string::npos)
        << text.out;

    const FlashRun json = runFlashWith({"send", file, "--port", "2", "--json"});
    EXPECT_EQ(json.status, 2);
    // No opened and no start event: the lock is asked for between the plan and the first open.
    EXPECT_EQ(eventsOf(json.out), (std::vector<std::string>{"plan", "result", "error", "end"}));
    // The process number is given twice, in the text for people and as a number in holder_pid, so
    // that a script need not take the message apart.
    EXPECT_NE(json.out.find("{\"event\":\"result\",\"port\":\"Synth B:MIDI 1\",\"result\":"
                            "\"failed\",\"bytes\":0,\"total\":19,\"messages_sent\":0,\"messages\":"
                            "2,\"error\":\"Another update is sending to this port (process " +
                            pid + ")\",\"holder_pid\":" + pid + "}\n"),
              std::string::npos)
        << json.out;
    EXPECT_EQ(json.err, "");
    // Refused before anything was opened.
    EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Open).empty());
    EXPECT_EQ(fakemidi::state().sends, 0u);

    // Given up, the lock lets the next send through, which gives it up in turn.
    other.lock.release();
    // The two refused runs sent nothing, so the stream compared below is this run's alone. No
    // reset is needed in between.
    const FlashRun after = runFlashWith({"send", file, "--port", "2"});
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_EQ(fakemidi::state().stream, sysexStream({3, 10}));
    EXPECT_EQ(PortLock::take("Synth B:MIDI 1").kind, PortLock::Result::Taken);
}

TEST_F(FakeMidi, KeepGoingSendsToTheFreePortsBesideOneAnotherUpdateHolds) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    // Held until the test ends, unlike in the test above, so the port stays refused for the whole
    // run.
    PortLock::Result other = PortLock::take("Synth B:MIDI 1");
    ASSERT_EQ(other.kind, PortLock::Result::Taken) << other.problem;

    const FlashRun run =
        runFlashWith({"send", file, "--port", "1", "--port", "2", "--port", "3", "--keep-going"});
    EXPECT_EQ(run.status, 2);
    // One search over three adjacent lines, so it also shows that the results come in the order of
    // the options, with the refused port in its place and not at the end.
    EXPECT_NE(run.out.find("Synth A:MIDI 1: sent 19 of 19 bytes, done\n"
                           "Synth B:MIDI 1: sent 0 of 19 bytes, failed: Another update is sending "
                           "to this port (process " +
                           std::to_string(getpid()) +
                           ")\n"
                           "Drum:In: sent 19 of 19 bytes, done\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.err.find("orvik-flash: 2 of 3 ports done; 1 failed: Synth B:MIDI 1\n"),
              std::string::npos)
        << run.err;
    // The held port was never opened.
    EXPECT_EQ(fakemidi::callsOf(fakemidi::Call::Open).size(), 2u);
    // Two free ports with two messages each make 4 sends; any send to the held port would raise
    // the count.
    EXPECT_EQ(fakemidi::state().sends, 4u);
}

// ---------------------------------------------------------------------------
// send --log, where every system opens it

TEST_F(FakeMidi, TheLogIsAppendedToALineARunAndAFolderIsRefused) {
    const std::string file = dir.write("fw.syx", sysexStream({3, 10}));
    // The log already has a line that is not JSON, which makes a log that was emptied or written
    // from its start show up.
    const std::string log = dir.write("bench.log", bytesOf("kept\n"));
    // Two runs on different ports, so that each one's line can be told by its port's name and a
    // second run that replaced the first one's line would be noticed.
    for (const char* port : {"1", "3"}) {
        const FlashRun run = runFlashWith({"send", file, "--port", port, "--log", log});
        EXPECT_EQ(run.status, 0) << run.err;
    }
    const Bytes logged = readBytes(log);
    const std::string text(logged.begin(), logged.end());
    // Must hold before going on, since the next check skips the 5 bytes of the kept line, its line
    // end included, and expects JSON from there.
    ASSERT_EQ(text.rfind("kept\n", 0), 0u) << text;
    std::string why;
    EXPECT_TRUE(isJsonLines(text.substr(5), why)) << why << "\n" << text;
    // One line end from the kept line and one from each of the two runs make 3.
    EXPECT_EQ(countOf(text, "\n"), 3u) << text;
    EXPECT_EQ(countOf(text, "\"port\":\"Synth A:MIDI 1\""), 1u) << text;
    EXPECT_EQ(countOf(text, "\"port\":\"Drum:In\""), 1u) << text;

    // Clears the opens and sends of the two earlier runs, because the checks below expect none at
    // all. The ports are given again after the reset, as in SetUp.
    fakemidi::reset();
    fakemidi::setPorts(kPorts);
    // A log that can't be written is a fault of the request, hence status 1. It must be found
    // before any port is opened, so that no update goes out without its record.
    const FlashRun folder = runFlashWith({"send", file, "--port", "1", "--log", dir.dir()});
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.err.rfind("orvik-flash: cannot append to the log ", 0), 0u) << folder.err;
    EXPECT_TRUE(fakemidi::callsOf(fakemidi::Call::Open).empty());
    EXPECT_EQ(fakemidi::state().sends, 0u);
}

} // namespace
