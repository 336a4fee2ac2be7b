#include "tests/jack/JackRig.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kReceiverName[] = "Orvik Test Receiver";
constexpr int kSampleRate = 48000;

// Starts `argv` with its output in `log`; returns its process id.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        throw std::runtime_error("JackRig: cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Runs `argv` to its end; returns its exit status, or -1.
int run(const std::vector<std::string>& argv, const std::string& log) {
    const pid_t pid = spawn(argv, log);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

void stop(pid_t pid) {
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

JackRig::JackRig(int periodFrames) : periodFrames_(periodFrames) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "orvik-jack-XXXXXX").string();
    if (ec || !mkdtemp(&tmpl[0]))
        throw std::runtime_error("JackRig: cannot make a scratch directory");
    dir_ = tmpl;
    // A rig of its own for a test that kills its server: a name of its own too.
    static int rigs = 0;
    server_ = "orvik-test-" + std::to_string(getpid()) + "-" + std::to_string(++rigs);
    if (const char* before = std::getenv("JACK_DEFAULT_SERVER"))
        previousServer_ = before;
    // Every JACK client of this process, RtMidi's included, joins this server.
    setenv("JACK_DEFAULT_SERVER", server_.c_str(), 1);
    setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);

    jackd_ = spawn({"jackd", "-n", server_, "--no-realtime", "-d", "dummy", "-r",
                    std::to_string(kSampleRate), "-p", std::to_string(periodFrames)},
                   dir_ + "/jackd.log");
    if (run({"jack_wait", "-s", server_, "-w", "-t", "15"}, dir_ + "/jack_wait.log") != 0) {
        const std::string log = slurp(dir_ + "/jackd.log");
        stop(jackd_);
        throw std::runtime_error("JackRig: the JACK server did not start:\n" + log);
    }

    try {
        receiver_ = startReceiver(kReceiverName, "");
    } catch (const std::runtime_error&) {
        stop(jackd_);
        throw;
    }
}

pid_t JackRig::startReceiver(const std::string& name, const std::string& suffix) const {
    const std::string ready = dir_ + "/ready" + suffix;
    const pid_t pid = spawn({ORVIK_RECEIVER_PATH, "--name", name, "--api", "jack", "--out",
                             dir_ + "/received" + suffix + ".txt", "--ready-file", ready},
                            dir_ + "/receiver" + suffix + ".log");
    for (int i = 0; i < 1000; ++i) {
        struct stat st;
        if (stat(ready.c_str(), &st) == 0)
            return pid;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string log = slurp(dir_ + "/receiver" + suffix + ".log");
    stop(pid);
    throw std::runtime_error("JackRig: the receiver did not start:\n" + log);
}

std::size_t JackRig::addReceiver(const std::string& name) {
    const pid_t pid = startReceiver(name, "-" + std::to_string(extras_.size() + 1));
    extraNames_.push_back(name);
    extras_.push_back(pid);
    return extras_.size();
}

void JackRig::stopReceiver(std::size_t i) {
    if (i == 0)
        return stopReceiver();
    stop(extras_[i - 1]);
    extras_[i - 1] = -1;
}

std::string JackRig::receiverPort(std::size_t i) const {
    const std::string& name = i == 0 ? std::string(kReceiverName) : extraNames_[i - 1];
    return name + ":" + name;
}

std::string JackRig::logOf(std::size_t i) const {
    return dir_ + "/received" + (i == 0 ? "" : "-" + std::to_string(i)) + ".txt";
}

JackRig::~JackRig() {
    for (pid_t pid : extras_)
        stop(pid);
    stop(receiver_);
    stop(jackd_);
    if (previousServer_.empty())
        unsetenv("JACK_DEFAULT_SERVER");
    else
        setenv("JACK_DEFAULT_SERVER", previousServer_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void JackRig::stopReceiver() {
    stop(receiver_);
    receiver_ = -1;
}

void JackRig::signalServer(int signal) {
    kill(jackd_, signal);
}

void JackRig::killServer(int signal) {
    kill(jackd_, signal);
    waitpid(jackd_, nullptr, 0);
    jackd_ = -1;
}

std::string JackRig::receiverPort() {
    return std::string(kReceiverName) + ":" + kReceiverName;
}

std::chrono::microseconds JackRig::period() const {
    return std::chrono::microseconds(std::int64_t{periodFrames_} * 1000000 / kSampleRate);
}

std::vector<JackRig::Received> JackRig::received() const {
    return received(0);
}

std::vector<JackRig::Received> JackRig::received(std::size_t i) const {
    std::vector<Received> out;
    std::ifstream in(logOf(i));
    std::string line;
    while (std::getline(in, line)) {
        Received r;
        if (parseReceiverLine(line, r)) // else a line still being written
            out.push_back(std::move(r));
    }
    return out;
}

std::vector<JackRig::Received> JackRig::waitFor(std::size_t count,
                                                std::chrono::milliseconds timeout) const {
    return waitFor(0, count, timeout);
}

std::vector<JackRig::Received> JackRig::waitFor(std::size_t i, std::size_t count,
                                                std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Received> got = received(i);
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        got = received(i);
    }
    return got;
}
