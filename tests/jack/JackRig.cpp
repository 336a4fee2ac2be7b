/*
 * Runs a JACK server of the test's own, jackd or PipeWire, with receiver processes that log the
 * MIDI they get, and reads those logs back. The constructor points the environment at the server,
 * starts it, waits until it answers and only then starts the main receiver; a test must open its
 * own JACK clients after that to join the same server. Receivers are known by index, 0 for the
 * main one and 1 upwards for those added later, and the index also picks the log file. One release
 * path ends the processes and restores the environment, for the destructor and a failed
 * constructor alike.
 */
#include "tests/jack/JackRig.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/Child.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kReceiverName[] = "Orvik Test Receiver";
// Shared by both servers' settings and by period(), which would give wrong times if they differed.
constexpr int kSampleRate = 48000;
constexpr char kServerWaitSeconds[] = "15";
// Where pipewire-jack keeps its libjack, in place of jackd's.
constexpr char kPipeWireJackDir[] = ORVIK_PIPEWIRE_JACK_DIR;

// PipeWire for the tests: the native protocol; the access module, without
// which a client is granted nothing and sees no object; JACK clients' nodes,
// their links and the settings; and the dummy driver that runs the graph's
// cycles. The quantum is fixed, like a jackd period. Neither hardware, nor a
// session manager (RtMidi links its ports itself), nor D-Bus.
std::string pipeWireServerConf(const std::string& name, int quantum) {
    std::ostringstream conf;
    conf << "context.properties = {\n";
    conf << "    core.daemon = true\n";
    // Clients look the server up by this name through PIPEWIRE_REMOTE, so both have to come from
    // server_.
    conf << "    core.name = \"" << name << "\"\n";
    conf << "    support.dbus = false\n";
    conf << "    default.clock.rate = " << kSampleRate << "\n";
    conf << "    default.clock.allowed-rates = [ " << kSampleRate << " ]\n";
    conf << "    default.clock.quantum = " << quantum << "\n";
    conf << "    default.clock.min-quantum = " << quantum << "\n";
    conf << "    default.clock.max-quantum = " << quantum << "\n";
    conf << "}\n";
    conf << "context.spa-libs = { support.* = support/libspa-support }\n";
    conf << "context.modules = [\n";
    // The last of these, spa-node-factory, provides the factory that context.objects uses below
    // for the driver.
    for (const char* module : {"protocol-native", "access", "client-node", "link-factory",
                               "metadata", "spa-node-factory"})
        conf << "    { name = libpipewire-module-" << module << " }\n";
    conf << "]\n";
    conf << "context.objects = [\n";
    conf << "    { factory = spa-node-factory\n";
    conf << "      args = { factory.name = support.node.driver node.name = Dummy-Driver\n";
    conf << "               priority.driver = 20000 } }\n";
    conf << "]\n";
    return conf.str();
}

// What pipewire-jack's clients load; it crashes without the metadata module.
// Errors only: every client would warn that it runs without real-time priority.
constexpr char kPipeWireJackConf[] = "context.properties = { support.dbus = false log.level = 1 }\n"
                                     "context.spa-libs = { support.* = support/libspa-support }\n"
                                     "context.modules = [\n"
                                     "    { name = libpipewire-module-protocol-native }\n"
                                     "    { name = libpipewire-module-client-node }\n"
                                     "    { name = libpipewire-module-metadata }\n"
                                     "]\n";

// Starts `argv` with its output and errors added to `log`; returns its
// process id. Throws std::runtime_error when it cannot be started.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    ChildStart start;
    start.argv = argv;
    start.outFile = log;
    // Appending lets a log survive being opened by more than one process, and sending errors there
    // too puts the reason for a failed start into the exception's text.
    start.append = true;
    start.errToOut = true;
    try {
        return spawnChild(start);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(std::string("JackRig: ") + e.what());
    }
}

void stop(pid_t pid) {
    // -1 marks a process already stopped and reaped, which makes stopping it again harmless.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    // 300 rounds of 10 ms give the process about 3 seconds to end by itself. The waitpid in each
    // round also reaps it, so no zombie is left.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // SIGKILL cannot be caught or ignored, so the wait without a time limit below comes to an end.
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Gives "" for a file that cannot be opened, so a missing log only shortens an error message.
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Throws std::runtime_error when `text` cannot be written to `path`.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::trunc);
    out << text;
    // Closed before the check, because a full disk may show only when the buffered text is
    // flushed.
    out.close();
    if (!out)
        throw std::runtime_error("JackRig: cannot write " + path);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::vector<std::vector<unsigned char>> bytesOf(const std::vector<JackRig::Received>& got) {
    std::vector<std::vector<unsigned char>> out;
    for (const JackRig::Received& r : got)
        out.push_back(r.bytes);
    return out;
}

std::int64_t monotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Widened before the multiplication so that a 32-bit time_t cannot overflow. 2 s and 5 ns give
    // 2000000005.
    return std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

JackRig::JackRig(int periodFrames, JackServer server) : periodFrames_(periodFrames) {
    // A rig of its own for a test that kills its server: a name of its own too.
    static int rigs = 0;
    // The process id keeps test programs running side by side apart, the counter the rigs within
    // one: the second rig of process 4321 is orvik-test-4321-2.
    server_ = "orvik-test-" + std::to_string(getpid()) + "-" + std::to_string(++rigs);
    try {
        if (server == JackServer::PipeWire)
            startPipeWire();
        else
            startJackd();
        receiver_ = startReceiver(kReceiverName, "");
    } catch (const std::runtime_error&) {
        // The bare throw below passes the exception on with its own type, so a caller can still
        // tell JackServerUnavailable from a real failure.
        release(); // no destructor runs: undo what was done, the environment too
        throw;
    }
}

void JackRig::startJackd() {
    // Every JACK client of this process, RtMidi's included, joins this server.
    setEnv("JACK_DEFAULT_SERVER", server_);
    setEnv("JACK_NO_AUDIO_RESERVATION", "1");
    // The dummy driver needs no sound hardware, and without real-time scheduling the server needs
    // no special rights.
    serverPid_ = spawn({"jackd", "-n", server_, "--no-realtime", "-d", "dummy", "-r",
                        std::to_string(kSampleRate), "-p", std::to_string(periodFrames_)},
                       dir_.dir() + "/server.log");
    if (!serverAnswers())
        throw std::runtime_error("JackRig: the JACK server did not start:\n" +
                                 slurp(dir_.dir() + "/server.log"));
}

void JackRig::startPipeWire() {
    const std::string libjack = std::string(kPipeWireJackDir) + "/libjack.so.0";
    // Checked before anything is written, set or started, so a machine without the package is
    // reported at once and by the package's name.
    if (access(libjack.c_str(), R_OK) != 0)
        throw JackServerUnavailable("JackRig: PipeWire's JACK library " + libjack +
                                    " is not installed (package pipewire-jack)");
    writeText(dir_.dir() + "/pipewire.conf", pipeWireServerConf(server_, periodFrames_));
    writeText(dir_.dir() + "/jack.conf", kPipeWireJackConf);
    // PipeWire and its clients read their configuration and make their socket
    // here only, and find the server by its name; JACK_DEFAULT_SERVER means
    // nothing to them.
    setEnv("PIPEWIRE_CONFIG_DIR", dir_.dir());
    setEnv("PIPEWIRE_RUNTIME_DIR", dir_.dir());
    setEnv("PIPEWIRE_REMOTE", server_);
    const char* paths = std::getenv("LD_LIBRARY_PATH");
    // The dynamic loader reads this when a program starts, so it takes effect in processes started
    // from here on, where PipeWire's libjack is found first. The colon is added only before an old
    // value that is not empty, since an empty entry would mean the current folder.
    setEnv("LD_LIBRARY_PATH",
           std::string(kPipeWireJackDir) + (paths && *paths ? ":" + std::string(paths) : ""));
    try {
        // It gets no arguments: its configuration is found through the folder set in the
        // environment above.
        serverPid_ = spawn({"pipewire"}, dir_.dir() + "/server.log");
    } catch (const std::runtime_error& e) {
        throw JackServerUnavailable(e.what() + std::string(" (package pipewire-bin)"));
    }
    if (!serverAnswers())
        throw JackServerUnavailable("JackRig: PipeWire did not start here:\n" +
                                    slurp(dir_.dir() + "/server.log"));
}

bool JackRig::serverAnswers() {
    // jack_wait ends with status 0 once the server accepts clients, or with another status when
    // its time runs out. The loop watches it and the server together, and needs serverPid_ set
    // before the call.
    const pid_t waiter = spawn({"jack_wait", "-s", server_, "-w", "-t", kServerWaitSeconds},
                               dir_.dir() + "/jack_wait.log");
    for (;;) {
        int status = 0;
        if (waitpid(waiter, &status, WNOHANG) == waiter)
            return WIFEXITED(status) && WEXITSTATUS(status) == 0;
        // A server that quits at once would keep jack_wait waiting its whole time.
        if (waitpid(serverPid_, nullptr, WNOHANG) == serverPid_) {
            // The server has just been reaped, and its process id may be given to another process;
            // with -1 the later release signals nobody.
            serverPid_ = -1;
            stop(waiter);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void JackRig::setEnv(const std::string& name, const std::string& value) {
    const char* before = std::getenv(name.c_str());
    // Copied before setenv, which may invalidate the pointer from getenv. An empty optional means
    // the variable was not set, which is different from set to "".
    savedEnv_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
    setenv(name.c_str(), value.c_str(), 1);
}

void JackRig::release() {
    // A client closing on a suspended server would wait for it.
    signalServer(SIGCONT);
    // Receivers go before the server, so that they close their clients while it still answers.
    for (pid_t pid : extras_)
        stop(pid);
    extras_.clear();
    stop(receiver_);
    receiver_ = -1;
    stop(serverPid_);
    serverPid_ = -1;
    // Backwards, so that a variable set twice ends with its oldest value: going from A to B to C
    // saves A and B, and the undo sets B, then A.
    for (auto it = savedEnv_.rbegin(); it != savedEnv_.rend(); ++it) {
        if (it->second)
            setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
    // With the list empty and the process ids at -1, a second release has nothing left to undo.
    savedEnv_.clear();
}

pid_t JackRig::startReceiver(const std::string& name, const std::string& suffix,
                             const std::vector<std::string>& options) const {
    // The suffix keeps the files of the receivers apart: "-1" gives ready-1, received-1.txt and
    // receiver-1.log. logOf() builds the same names and has to change with them.
    const std::string ready = dir_.dir() + "/ready" + suffix;
    std::vector<std::string> argv{ORVIK_RECEIVER_PATH,
                                  "--name",
                                  name,
                                  "--api",
                                  "jack",
                                  "--out",
                                  dir_.dir() + "/received" + suffix + ".txt",
                                  "--ready-file",
                                  ready};
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t pid = spawn(argv, dir_.dir() + "/receiver" + suffix + ".log");
    // Waits up to about 10 seconds for the receiver to create its ready file, and gives up early
    // when the process ends first.
    for (int i = 0; i < 1000; ++i) {
        struct stat st;
        if (stat(ready.c_str(), &st) == 0)
            return pid;
        if (waitpid(pid, nullptr, WNOHANG) == pid)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string log = slurp(dir_.dir() + "/receiver" + suffix + ".log");
    stop(pid);
    throw std::runtime_error("JackRig: the receiver did not start:\n" + log);
}

std::size_t JackRig::addReceiver(const std::string& name) {
    return addReceiver(name, {});
}

std::size_t JackRig::addReceiver(const std::string& name, const std::vector<std::string>& options) {
    // Numbered by the slots used so far, stopped ones included, so a new receiver never writes
    // over an earlier one's log. If the start throws, neither list has grown and they stay in
    // step.
    const pid_t pid = startReceiver(name, "-" + std::to_string(extras_.size() + 1), options);
    extraNames_.push_back(name);
    extras_.push_back(pid);
    // The size after adding is the new index: the first extra receiver sits in extras_[0], has the
    // suffix "-1" and is number 1.
    return extras_.size();
}

void JackRig::stopReceiver(std::size_t i) {
    if (i == 0)
        return stopReceiver();
    stop(extras_[i - 1]);
    // The slot stays, so the other indexes keep their meaning and this receiver's log can still be
    // read.
    extras_[i - 1] = -1;
}

std::string JackRig::receiverPort(std::size_t i) const {
    // The two arms differ in kind, so the result is a temporary copy, which the reference keeps
    // alive to the end of the function.
    const std::string& name = i == 0 ? std::string(kReceiverName) : extraNames_[i - 1];
    return name + ":" + name;
}

std::string JackRig::logOf(std::size_t i) const {
    return dir_.dir() + "/received" + (i == 0 ? "" : "-" + std::to_string(i)) + ".txt";
}

JackRig::~JackRig() {
    release();
}

void JackRig::stopReceiver() {
    stop(receiver_);
    receiver_ = -1;
}

std::size_t JackRig::restartReceiver() {
    // Stopped first so that its client name is free again. The new receiver logs to a file of its
    // own, so its messages are read with the returned index, while index 0 keeps the old ones.
    stopReceiver();
    return addReceiver(kReceiverName);
}

// Does not wait for the server or forget it, which suits signals that suspend and resume it; one
// that ends it belongs in killServer().
void JackRig::signalServer(int signal) {
    if (serverPid_ > 0) // never kill(-1): that signals every process
        kill(serverPid_, signal);
}

void JackRig::killServer(int signal) {
    if (serverPid_ <= 0)
        return;
    kill(serverPid_, signal);
    // Waits without a time limit, so the signal has to be one that ends the server, even if it is
    // suspended.
    waitpid(serverPid_, nullptr, 0);
    serverPid_ = -1;
}

std::string JackRig::receiverName() {
    return kReceiverName;
}

std::string JackRig::receiverPort() {
    return std::string(kReceiverName) + ":" + kReceiverName;
}

std::chrono::microseconds JackRig::period() const {
    // Widened first, as an int would overflow from 2148 frames up. 1024 frames at 48000 Hz give
    // 21333 microseconds, rounded down.
    return std::chrono::microseconds(std::int64_t{periodFrames_} * 1000000 / kSampleRate);
}

std::vector<JackRig::Received> JackRig::received() const {
    return received(0);
}

std::vector<JackRig::Received> JackRig::received(std::size_t i) const {
    std::vector<Received> out;
    // The log is read from its start on each call, so the result is everything received so far. A
    // log that is not there yet gives an empty list.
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
    // A steady clock, so setting the system's time neither shortens nor lengthens the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<Received> got = received(i);
    // The log has been read once before this test, so even a timeout of zero returns what is
    // there. Running out of time is no error: the caller gets fewer than `count` messages and has
    // to check, and it may also get more.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        got = received(i);
    }
    return got;
}
