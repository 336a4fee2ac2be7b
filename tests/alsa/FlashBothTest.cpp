// orvik-flash with the ALSA sequencer and a JACK server both running (in the
// guest of tests/alsa/guest.sh, whose /dev/shm is its own): the ports of
// both listed, each told apart by its name, and sent to on its own service.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Streams.h"
#include "tests/alsa/BothServices.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr std::chrono::milliseconds kRunLimit{60000};

Child flash(const std::vector<std::string>& args) {
    std::vector<std::string> argv{ORVIK_FLASH_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    return Child(argv);
}

// The names of `ports`' listing ("N) NAME" a line), in order.
std::vector<std::string> listedNames(const std::string& listing) {
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < listing.size()) {
        const std::size_t end = listing.find('\n', at);
        const std::string line = listing.substr(at, end - at);
        names.push_back(line.substr(line.find(") ") + 2));
        at = end == std::string::npos ? listing.size() : end + 1;
    }
    return names;
}

bool has(const std::vector<std::string>& names, const std::string& name) {
    for (const std::string& n : names)
        if (n == name)
            return true;
    return false;
}

std::string doneLine(const std::string& port, std::size_t size) {
    return port + ": sent " + std::to_string(size) + " of " + std::to_string(size) +
           " bytes, done\n";
}

// The stand-in instrument on the JACK server, ports NAME:in and NAME:out,
// answering the inquiry with `reply`.
class Standin {
public:
    Standin(const std::string& name, const std::string& reply) {
        child_ = std::make_unique<Child>(
            std::vector<std::string>{ORVIK_STANDIN_PATH, "--name", name, "--out", dir_.path("log"),
                                     "--ready-file", dir_.path("ready"), "--reply", reply});
        struct stat st {};
        const auto end = std::chrono::steady_clock::now() + alsatest::kArriveLimit;
        while (stat(dir_.path("ready").c_str(), &st) != 0) {
            if (std::chrono::steady_clock::now() > end)
                throw std::runtime_error("the stand-in did not come up: " + child_->err());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ~Standin() { child_->signal(SIGTERM); }

private:
    ScratchDir dir_;
    std::unique_ptr<Child> child_;
};

using FlashBoth = alsatest::BothServicesTest;

} // namespace

// ---------------------------------------------------------------------------
// Cases

TEST_F(FlashBoth, ListsBothServicesAndSendsToAJackAndAnAlsaPortAtOnce) {
    // One instrument name on each service: only the service part tells them apart.
    const std::string name = "Orvik Both";
    const std::size_t j = jack->addReceiver(name);
    auto receiver = alsatest::Receiver::sequencer(name);
    const std::string alsaPort = receiver->portName();
    const std::string jackPort = jack->receiverPort(j) + alsatest::kJackMark;

    Child ports = flash({"ports"});
    ASSERT_EQ(ports.wait(kRunLimit), 0) << ports.err();
    const std::vector<std::string> names = listedNames(ports.out());
    EXPECT_TRUE(has(names, alsaPort)) << ports.out();
    EXPECT_TRUE(has(names, jackPort)) << ports.out();
    EXPECT_TRUE(has(names, JackRig::receiverPort() + alsatest::kJackMark)) << ports.out();
    // The sequencer's own port, as it is listed without JACK.
    bool through = false;
    for (const std::string& n : names)
        through = through || n.rfind("Midi Through:Midi Through Port-0 ", 0) == 0;
    EXPECT_TRUE(through) << ports.out();

    const Bytes plain = sysexStream({197, 2997, 197});
    const std::vector<Bytes> messages = cutStream(plain);
    const std::string fw = dir.write("fw.syx", plain);

    // A name in both services without its service part.
    Child ambiguous = flash({"send", fw, "--port", name});
    EXPECT_EQ(ambiguous.wait(kRunLimit), 1) << ambiguous.err();
    EXPECT_NE(ambiguous.err().find(jackPort), std::string::npos) << ambiguous.err();
    EXPECT_NE(ambiguous.err().find(alsaPort), std::string::npos) << ambiguous.err();

    Child run = flash({"send", fw, "--port", alsaPort, "--port", jackPort});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    EXPECT_NE(run.out().find(doneLine(alsaPort, plain.size())), std::string::npos) << run.out();
    EXPECT_NE(run.out().find(doneLine(jackPort, plain.size())), std::string::npos) << run.out();
    EXPECT_EQ(alsatest::bytesOf(receiver->waitFor(messages.size())), messages);
    EXPECT_EQ(bytesOf(jack->waitFor(j, messages.size(), alsatest::kArriveLimit)), messages);
    // Only what the sends above sent: the ambiguous one sent nothing.
    EXPECT_EQ(receiver->received().size(), messages.size());
    EXPECT_EQ(jack->received(j).size(), messages.size());
}

TEST_F(FlashBoth, IdentifyAsksAJackInstrumentAndListensOnJack) {
    Standin bench("Orvik Bench", "f0 7e 10 06 02 43 11 02 22 03 01 02 00 0d f7");
    Child run = flash({"identify", "--port", "Orvik Bench:in" + alsatest::kJackMark});
    ASSERT_EQ(run.wait(kRunLimit), 0) << run.err();
    // Heard on the instrument's output, under JACK's own name: the inputs
    // listed are the one service's.
    EXPECT_EQ(run.out(), "Orvik Bench:out: manufacturer 43, family 11 02 (273), model 22 03 (418), "
                         "version 01 02 00 0d (1.2.0.13), device 10\n");
}
