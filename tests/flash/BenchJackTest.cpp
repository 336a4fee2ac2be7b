// The bench's commands end to end: identify and verify as shipped, against
// the stand-in instrument on a private JACK server.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/flash/FlashTestSupport.h"
#include "tests/jack/JackRig.h"
#include "tests/support/Child.h"
#include "tests/support/TestKey.h"

namespace {

constexpr std::chrono::milliseconds kRunLimit{15000};
// Far above what a stand-in needs to join the server.
constexpr std::chrono::milliseconds kReadyLimit{15000};

// Identity Replies as the MIDI standard lays them out: a one-byte
// manufacturer id and a three-byte one, then family, model and version.
constexpr char kReplyShort[] = "f0 7e 10 06 02 43 11 02 22 03 01 02 00 0d f7";
constexpr char kReplyLong[] = "f0 7e 11 06 02 00 20 6b 01 00 02 00 00 00 03 04 f7";

// The stand-in instrument, ports NAME:in and NAME:out, started with `options`.
class Standin {
public:
    Standin(const std::string& name, const std::vector<std::string>& options) {
        std::vector<std::string> argv{ORVIK_STANDIN_PATH, "--name",       name,   "--out",
                                      dir_.path("log"),   "--ready-file", ready()};
        argv.insert(argv.end(), options.begin(), options.end());
        child_ = std::make_unique<Child>(argv);
        waitReady();
    }
    ~Standin() { child_->signal(SIGTERM); }

    // Unplugged: gone from the server for good, so that another may take its name.
    void leave() {
        child_->signal(SIGTERM);
        if (child_->wait(kReadyLimit) != 0)
            throw std::runtime_error("the stand-in did not leave: " + child_->err());
    }

    std::string path(const std::string& name) const { return dir_.path(name); }
    // Gone from the server, and back under its name.
    void reboot() {
        unlink(ready().c_str());
        child_->signal(SIGUSR1);
        waitReady();
    }

private:
    std::string ready() const { return dir_.path("ready"); }
    void waitReady() {
        const auto end = std::chrono::steady_clock::now() + kReadyLimit;
        struct stat st {};
        while (stat(ready().c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > end)
                throw std::runtime_error("the stand-in did not come up: " + child_->err());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    ScratchDir dir_;
    std::unique_ptr<Child> child_;
};

// The messages a stand-in logged, in order.
std::vector<Bytes> heard(const std::string& log) {
    const Bytes text = readBytes(log);
    std::istringstream lines(std::string(text.begin(), text.end()));
    std::vector<Bytes> got;
    std::string line;
    ReceivedMessage m;
    while (std::getline(lines, line))
        if (parseReceiverLine(line, m))
            got.push_back(m.bytes);
    return got;
}

Child flash(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVIK_FLASH_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv);
}

// orvik-flash under the locale `locale`, as a console that shows it would.
std::unique_ptr<Child> flashIn(const std::string& locale, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"env", "LC_ALL=" + locale, ORVIK_FLASH_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Child>(argv);
}

const Bytes kInquiry{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};

// What an instrument hears of a send: the stream's messages in order, with
// an inquiry first and last when it was asked around the update.
std::vector<Bytes> sendHeard(const Bytes& plain, bool asked) {
    std::vector<Bytes> expected;
    if (asked)
        expected.push_back(kInquiry);
    for (const Bytes& m : cutStream(plain))
        expected.push_back(m);
    if (asked)
        expected.push_back(kInquiry);
    return expected;
}

// Waits until `log` holds `count` messages; false when it never does.
bool awaitHeard(const std::string& log, std::size_t count) {
    const auto end = std::chrono::steady_clock::now() + kRunLimit;
    while (heard(log).size() < count)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

// Waits until the run has said on standard error that it waits: for a port
// to appear anew, or, once done, for the instrument to restart.
bool awaitWaiting(const Child& run) {
    const auto end = std::chrono::steady_clock::now() + kRunLimit;
    while (run.err().find("Waiting up to") == std::string::npos)
        if (std::chrono::steady_clock::now() > end)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return true;
}

} // namespace

TEST(BenchJack, IdentifyPrintsEveryDeviceThatAnswers) {
    JackRig rig(kTestPeriodFrames);
    // Two devices chained on one cable: both answer the one inquiry.
    Standin bench("Bench", {"--reply", kReplyShort, "--reply", kReplyLong});

    Child run = flash({"identify", "--port", "Bench"});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    EXPECT_EQ(run.out(), "Bench:out: manufacturer 43, family 11 02 (273), model 22 03 (418), "
                         "version 01 02 00 0d (1.2.0.13), device 10\n"
                         "Bench:out: manufacturer 00 20 6b, family 01 00 (1), model 02 00 (2), "
                         "version 00 00 03 04 (0.0.3.4), device 11\n");
    // The instrument heard the standard's inquiry and nothing else.
    const Bytes inquiry{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    EXPECT_EQ(heard(bench.path("log")), std::vector<Bytes>{inquiry});

    Child json = flash({"identify", "--port", "Bench:in", "--json"});
    ASSERT_EQ(json.wait(kRunLimit), 0) << json.err();
    std::string why;
    EXPECT_TRUE(isJsonLines(json.out(), why)) << why << json.out();
    EXPECT_NE(json.out().find("\"version\":\"01 02 00 0d\",\"version_dotted\":\"1.2.0.13\""),
              std::string::npos)
        << json.out();
    EXPECT_NE(json.out().find("\"manufacturer\":\"00 20 6b\""), std::string::npos) << json.out();
}

TEST(BenchJack, IdentifyWithNoAnswerExitsTwoSayingSo) {
    JackRig rig(kTestPeriodFrames);
    Standin mute("Mute", {});
    Child run = flash({"identify", "--port", "Mute", "--timeout", "300"});
    ASSERT_EQ(run.wait(kRunLimit), 2) << run.err();
    EXPECT_EQ(run.out(), "");
    EXPECT_EQ(run.err(), "orvik-flash: No instrument answered on Mute:in within 300 ms.\n");

    // The input named outright: the same.
    Child named = flash({"identify", "--port", "Mute:in", "--in", "Mute:out", "--timeout", "300"});
    ASSERT_EQ(named.wait(kRunLimit), 2) << named.err();
    EXPECT_EQ(named.err(), "orvik-flash: No instrument answered on Mute:in within 300 ms.\n");

    // A device with no output of its own to answer on: told, nothing asked.
    Child deaf = flash({"identify", "--port", JackRig::receiverPort()});
    ASSERT_EQ(deaf.wait(kRunLimit), 2) << deaf.err();
    EXPECT_NE(deaf.err().find("no MIDI input port belongs to '" + JackRig::receiverName() + "'"),
              std::string::npos)
        << deaf.err();
    EXPECT_TRUE(rig.received().empty());
}

TEST(BenchJack, IdentifyShowsBadRepliesAndTakesNone) {
    JackRig rig(kTestPeriodFrames);
    Standin odd("Odd", {"--reply", "f0 7e 10 06 02 43 11 02 22 03 01 02 00 0d 00 f7", //
                        "--reply", "f0 7e 10 06 02 43 11 02 22 03 01 90 00 0d f7",    //
                        "--reply", "f0 7e 10 06 02 43 11 02 f7",                      //
                        "--reply", "f0 43 10 4c 00 f7"});
    Child run = flash({"identify", "--port", "Odd", "--timeout", "500"});
    ASSERT_EQ(run.wait(kRunLimit), 2) << run.err();
    EXPECT_EQ(run.out(), "Odd:out: not an identity reply (malformed): "
                         "f0 7e 10 06 02 43 11 02 22 03 01 02 00 0d 00 f7\n"
                         "Odd:out: not an identity reply (malformed): "
                         "f0 7e 10 06 02 43 11 02 22 03 01 90 00 0d f7\n"
                         "Odd:out: not an identity reply (truncated): f0 7e 10 06 02 43 11 02 f7\n"
                         "Odd:out: not an identity reply (foreign): f0 43 10 4c 00 f7\n");
    EXPECT_EQ(run.err(), "orvik-flash: No instrument answered on Odd:in within 500 ms.\n");
}

TEST(BenchJack, IdentifyAfterARebootSeesTheNewVersion) {
    JackRig rig(kTestPeriodFrames);
    Standin bench("Bench", {"--reply", kReplyShort, "--reboot-version", "02 01 00 00"});
    Child before = flash({"identify", "--port", "Bench", "--timeout", "300"});
    ASSERT_EQ(before.wait(kRunLimit), 0) << before.err();
    EXPECT_NE(before.out().find("version 01 02 00 0d (1.2.0.13)"), std::string::npos);
    bench.reboot();
    Child after = flash({"identify", "--port", "Bench", "--timeout", "300"});
    ASSERT_EQ(after.wait(kRunLimit), 0) << after.err();
    EXPECT_NE(after.out().find("version 02 01 00 00 (2.1.0.0)"), std::string::npos) << after.out();
}

TEST(BenchJack, VerifyFindsARealSendsCaptureIdentical) {
    JackRig rig(kTestPeriodFrames);
    ScratchDir dir;
    const Bytes plain = sysexStream({3, 2000, 40});
    const std::string file = dir.write("fw.ofw", makeContainer("BENCH", plain, testFirmwareKey()));
    Standin bench("Bench", {"--syx", dir.path("capture.syx")});

    Child send = flash({"send", file, "--port", "Bench"});
    ASSERT_EQ(send.wait(kRunLimit), 0) << send.err();
    // "done" is the service's word; the capture is written a cycle later.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(5000);
    while (readBytes(dir.path("capture.syx")).size() < plain.size() &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    Child same = flash({"verify", file, dir.path("capture.syx")});
    ASSERT_EQ(same.wait(kRunLimit), 0) << same.err();
    EXPECT_EQ(same.out(), "identical\n");

    // The same capture, its last message lost: a monitor that stopped early.
    const Bytes captured = readBytes(dir.path("capture.syx"));
    const std::size_t last = cutStream(plain).back().size();
    const std::string cut = dir.write(
        "cut.syx", Bytes(captured.begin(), captured.end() - static_cast<std::ptrdiff_t>(last)));
    Child shorter = flash({"verify", file, cut});
    ASSERT_EQ(shorter.wait(kRunLimit), 2) << shorter.err();
    EXPECT_EQ(shorter.out(), "the capture ends early, at message 3, offset 0 in it (offset " +
                                 std::to_string(plain.size() - last) + " in the stream): " +
                                 std::to_string(last) + " bytes missing, 1 message not whole\n");
}

TEST(BenchJack, SendIdentifyTellsTheVersionBeforeAndAfterARestart) {
    JackRig rig(kTestPeriodFrames);
    ScratchDir dir;
    const Bytes plain = sysexStream({3, 200});
    const std::string file = dir.write("fw.ofw", makeContainer("BENCH", plain, testFirmwareKey()));
    Standin bench("Bench", {"--reply", kReplyShort, "--reboot-version", "02 01 00 00"});

    auto run = flashIn("C.UTF-8", {"send", file, "--port", "Bench", "--identify", "--wait", "20",
                                   "--log", dir.path("bench.log")});
    // The update is done; then the instrument restarts into its new firmware.
    ASSERT_TRUE(awaitWaiting(*run)) << run->err();
    bench.reboot();
    ASSERT_EQ(run->wait(kRunLimit), 0) << run->err();
    EXPECT_EQ(run->out(), "Bench:in: sent " + std::to_string(plain.size()) + " of " +
                              std::to_string(plain.size()) +
                              " bytes, done\n"
                              "Bench:in: identity before \u2192 after: version 1.2.0.13 \u2192 "
                              "2.1.0.0 (manufacturer 43, family 273, model 418)\n");
    EXPECT_NE(run->err().find("Bench:in: before the update: manufacturer 43, family 273, model "
                              "418, version 1.2.0.13\n"),
              std::string::npos)
        << run->err();
    // Asked before the first message and after the restart, never in between.
    EXPECT_EQ(heard(bench.path("log")), sendHeard(plain, true));
    // The log keeps both answers.
    const Bytes logged = readBytes(dir.path("bench.log"));
    const std::string line(logged.begin(), logged.end());
    EXPECT_NE(line.find("\"identity_before\":{\"device\":16,\"manufacturer\":\"43\",\"family\":"
                        "\"11 02\",\"family_number\":273,\"model\":\"22 03\",\"model_number\":"
                        "418,\"version\":\"01 02 00 0d\",\"version_dotted\":\"1.2.0.13\"}"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find("\"identity_after\":{\"device\":16,\"manufacturer\":\"43\",\"family\":"
                        "\"11 02\",\"family_number\":273,\"model\":\"22 03\",\"model_number\":"
                        "418,\"version\":\"02 01 00 00\",\"version_dotted\":\"2.1.0.0\"}"),
              std::string::npos)
        << line;
}

TEST(BenchJack, SendIdentifyGoesOnWhenNothingAnswersBefore) {
    JackRig rig(kTestPeriodFrames);
    ScratchDir dir;
    const Bytes plain = sysexStream({3, 200});
    const std::string file = dir.write("fw.syx", plain);

    // A bootloader that says nothing, in an instrument whose new firmware does.
    Standin boot(
        "Boot", {"--reply", kReplyShort, "--reboot-version", "02 01 00 00", "--mute-until-reboot"});
    auto run = flashIn("C", {"send", file, "--port", "Boot", "--identify", "--wait", "20"});
    ASSERT_TRUE(awaitWaiting(*run)) << run->err();
    boot.reboot();
    ASSERT_EQ(run->wait(kRunLimit), 0) << run->err();
    EXPECT_NE(run->out().find("Boot:in: identity before -> after: no answer before the update -> "
                              "manufacturer 43, family 273, model 418, version 2.1.0.0\n"),
              std::string::npos)
        << run->out();
    EXPECT_NE(run->err().find("Boot:in: before the update: no answer within 1000 ms; sending all "
                              "the same"),
              std::string::npos)
        << run->err();
    EXPECT_EQ(heard(boot.path("log")), sendHeard(plain, true));

    // One that never answers nor restarts: asked once the wait is up, and told.
    Standin mute("Mute", {});
    Child json = flash({"send", file, "--port", "Mute", "--identify", "--wait", "2", "--json",
                        "--log", dir.path("mute.log")});
    ASSERT_EQ(json.wait(kRunLimit), 0) << json.err();
    std::string why;
    EXPECT_TRUE(isJsonLines(json.out(), why)) << why << json.out();
    EXPECT_NE(json.out().find("{\"event\":\"identity_before\",\"port\":\"Mute:in\",\"identity\":"
                              "null,\"problem\":\"no answer within 1000 ms\"}"),
              std::string::npos)
        << json.out();
    EXPECT_NE(json.out().find("{\"event\":\"identity_after\",\"port\":\"Mute:in\",\"identity\":"
                              "null,\"problem\":\"it did not restart within 2 s, and then no "
                              "answer within 1000 ms\",\"restarted\":false}"),
              std::string::npos)
        << json.out();
    EXPECT_EQ(heard(mute.path("log")), sendHeard(plain, true));
    const Bytes logged = readBytes(dir.path("mute.log"));
    EXPECT_NE(std::string(logged.begin(), logged.end())
                  .find("\"identity_before\":{\"problem\":\"no answer within 1000 ms\"},"
                        "\"identity_after\":{\"problem\":\"it did not restart within 2 s, and "
                        "then no answer within 1000 ms\"}}\n"),
              std::string::npos)
        << std::string(logged.begin(), logged.end());

    // Ctrl+C while it waits: the wait ends, and the program by the signal,
    // so that a loop around it stops; the update itself was done.
    auto run2 = flashIn("C", {"send", file, "--port", "Mute", "--identify", "--wait", "600"});
    Child& stopped = *run2;
    ASSERT_TRUE(awaitWaiting(stopped)) << stopped.err();
    stopped.signal(SIGINT);
    ASSERT_EQ(stopped.wait(kRunLimit), 128 + SIGINT) << stopped.err();
    EXPECT_NE(stopped.out().find("Mute:in: sent " + std::to_string(plain.size()) + " of " +
                                 std::to_string(plain.size()) + " bytes, done\n"),
              std::string::npos)
        << stopped.out();
    EXPECT_NE(stopped.out().find("after: no answer before the update -> not asked: stopped by "
                                 "SIGINT\n"),
              std::string::npos)
        << stopped.out();
    EXPECT_NE(stopped.err().find("orvik-flash: stopped by SIGINT after every port had finished\n"),
              std::string::npos)
        << stopped.err();
}

TEST(BenchJack, WaitNewFlashesEachInstrumentOnceInALoop) {
    JackRig rig(kTestPeriodFrames);
    ScratchDir dir;
    const Bytes plain = sysexStream({3, 200});
    const std::string file = dir.write("fw.syx", plain);
    const std::vector<std::string> send{"send", file, "--port", "Bench", "--wait-new", "30"};
    const std::vector<Bytes> once = sendHeard(plain, false);

    // The first is there when the loop starts: flashed only once it has
    // restarted, so quickly that only the port's identity tells.
    auto first = std::make_unique<Standin>("Bench", std::vector<std::string>{"--reboot-ms", "0"});
    Child run1 = flash(send);
    ASSERT_TRUE(awaitWaiting(run1)) << run1.err();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(heard(first->path("log")).empty());
    first->reboot();
    ASSERT_EQ(run1.wait(kRunLimit), 0) << run1.err();
    ASSERT_TRUE(awaitHeard(first->path("log"), once.size()));

    // The next ones come while the one before is still plugged in.
    std::unique_ptr<Standin> before = std::move(first);
    std::vector<std::unique_ptr<Standin>> flashed;
    for (int i = 0; i < 2; ++i) {
        Child run = flash(send);
        ASSERT_TRUE(awaitWaiting(run)) << run.err();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        before->leave();
        auto next = std::make_unique<Standin>("Bench", std::vector<std::string>{});
        ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
        ASSERT_TRUE(awaitHeard(next->path("log"), once.size()));
        EXPECT_EQ(heard(before->path("log")), once) << "instrument " << i + 1;
        flashed.push_back(std::move(before));
        before = std::move(next);
    }
    EXPECT_EQ(heard(before->path("log")), once) << "instrument 3";

    // The last one still plugged in, no other coming: the time is up.
    Child idle = flash({"send", file, "--port", "Bench", "--wait-new", "1"});
    ASSERT_EQ(idle.wait(kRunLimit), 2) << idle.err();
    EXPECT_NE(idle.err().find("orvik-flash: waited 1 s for 'Bench' to appear anew: 'Bench': the "
                              "port there at the start has not gone yet\n"),
              std::string::npos)
        << idle.err();
    EXPECT_EQ(heard(before->path("log")), once);
}
