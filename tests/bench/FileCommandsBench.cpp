// orvik-file-bench: what users of the shipped orvik-flash feel of its file
// commands. info's wall time on 50 MB of the tiniest messages (F0 F7 over
// and over, a dump) against `openssl dgst -sha256` on the same file, which
// reads and digests it and does no more; and the peak resident memory
// (wait4's ru_maxrss, start-up included) of pack and unpack of a 64 MiB
// stream of 256-byte messages, against the payload. The candidates take
// turns, in an order that turns from round to round.
//
// Usage: orvik-file-bench [ROUNDS [DIR]]   (default 9 rounds, DIR $TMPDIR or /tmp)
//
// Every input is read once before the first sample, so that every sample
// reads it from the page cache; put DIR on a tmpfs (/dev/shm), where unpack's
// and pack's flush to the disk costs nothing. info's SHA-256 is checked
// against OpenSSL's, and pack's container unpacked back to the stream once.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/bench/BenchSupport.h"

namespace {

using Command = std::vector<std::string>;

// The tiny messages' file: 50 MB, as the goal names it.
constexpr std::size_t kTinyBytes = 50 * 1000 * 1000;
constexpr std::size_t kPayload = std::size_t{64} << 20;
constexpr std::size_t kMessageBytes = 256;
constexpr char kOpenSsl[] = "openssl"; // found on the PATH
// The goals the figures are held against.
constexpr double kMostTimeShare = 2.0;
constexpr double kMostPayloads = 1.1;

// F0 F7, over and over: the most messages a stream of its size can hold.
std::vector<unsigned char> tinyStream() {
    std::vector<unsigned char> plain(kTinyBytes);
    for (std::size_t k = 0; k < plain.size(); ++k)
        plain[k] = k % 2 == 0 ? 0xF0 : 0xF7;
    return plain;
}

// A well-formed stream: F0, data bytes, F7, over and over.
std::vector<unsigned char> plainStream() {
    std::vector<unsigned char> plain(kPayload);
    for (std::size_t k = 0; k < plain.size(); ++k) {
        const std::size_t at = k % kMessageBytes;
        plain[k] = at == 0                   ? 0xF0
                   : at == kMessageBytes - 1 ? 0xF7
                                             : static_cast<unsigned char>(((k * 2654435761u) >> 13) & 0x7F);
    }
    return plain;
}

void writeFile(const std::string& path, const std::vector<unsigned char>& body) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(body.data()),
              static_cast<std::streamsize>(body.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path);
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>());
}

std::string fileText(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Starts `command` with its input from `in` and its output to `out`.
pid_t start(const Command& command, int in, int out) {
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(in >= 0 ? in : null, 0);
        dup2(out >= 0 ? out : null, 1);
        dup2(null, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        throw std::runtime_error("cannot start " + command[0]);
    return pid;
}

struct Run {
    double seconds = 0;
    long peakKib = 0; // of the last command
};

// Runs `commands` as one pipeline, the last one's output to `outPath` ("" for
// none); throws when any fails.
Run pipeline(const std::vector<Command>& commands, const std::string& outPath = "") {
    const double t0 = nowSeconds();
    std::vector<pid_t> pids;
    int in = -1;
    for (std::size_t k = 0; k < commands.size(); ++k) {
        int fds[2] = {-1, -1};
        const bool last = k + 1 == commands.size();
        if (!last && pipe(fds) != 0)
            throw std::runtime_error("cannot make a pipe");
        int out = last ? -1 : fds[1];
        if (last && !outPath.empty())
            out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pids.push_back(start(commands[k], in, out));
        if (in >= 0)
            close(in);
        if (out >= 0)
            close(out);
        in = fds[0];
    }
    Run run;
    bool ok = true;
    for (const pid_t pid : pids) {
        int status = 0;
        rusage usage{};
        ok = wait4(pid, &status, 0, &usage) == pid && WIFEXITED(status) &&
             WEXITSTATUS(status) == 0 && ok;
        run.peakKib = usage.ru_maxrss;
    }
    run.seconds = nowSeconds() - t0;
    if (!ok)
        throw std::runtime_error("a command failed: " + commands.front()[0] + " " +
                                 commands.front()[1]);
    return run;
}

std::string ms(const std::vector<double>& seconds) {
    std::vector<double> m;
    for (double s : seconds)
        m.push_back(s * 1e3);
    return formatSpread(spreadOf(m), 1);
}

} // namespace

int main(int argc, char** argv) {
    std::string dir;
    try {
        const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
        if (rounds < 1) {
            std::fprintf(stderr, "Usage: orvik-file-bench [ROUNDS [DIR]]\n");
            return 2;
        }
        const char* tmp = std::getenv("TMPDIR");
        const std::string base = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
        std::string tmpl = base + "/orvik-file-bench-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            throw std::runtime_error("cannot make a folder in " + base);
        dir = tmpl;

        const std::string tiny = dir + "/tiny.syx";
        const std::string stream = dir + "/stream.syx";
        const std::string packed = dir + "/packed.ofw";
        const std::string unpacked = dir + "/unpacked.syx";
        writeFile(tiny, tinyStream());
        const std::vector<unsigned char> plain = plainStream();
        writeFile(stream, plain);
        readFile(tiny);
        readFile(stream);

        const Command info{ORVIK_FLASH_PATH, "info", tiny};
        const Command dgst{kOpenSsl, "dgst", "-sha256", tiny};
        const Command pack{ORVIK_FLASH_PATH, "pack", "--header", "Orvik file benchmark",
                           stream, "-o", packed};
        const Command unpack{ORVIK_FLASH_PATH, "unpack", packed, "-o", unpacked};

        // Once, to check what each gives.
        const std::string infoOut = dir + "/info.txt";
        const std::string dgstOut = dir + "/dgst.txt";
        pipeline({info}, infoOut);
        pipeline({dgst}, dgstOut);
        const std::string dgstLine = fileText(dgstOut);
        const std::string digest = dgstLine.substr(dgstLine.rfind(' ') + 1, 64);
        if (digest.size() != 64 ||
            fileText(infoOut).find("sha256:           " + digest) == std::string::npos)
            throw std::runtime_error("info's SHA-256 is not OpenSSL's");
        pipeline({pack});
        pipeline({unpack});
        if (readFile(unpacked) != plain)
            throw std::runtime_error("pack, then unpack, did not give the stream back");

        std::printf("orvik-file-bench: info of %zu MB of F0 F7, pack and unpack of a %zu MiB "
                    "stream of %zu-byte messages, in %s; %d rounds, alternating; %s\n\n",
                    kTinyBytes / 1000000, kPayload >> 20, kMessageBytes, base.c_str(), rounds,
                    machineLine().c_str());

        std::vector<double> tInfo, tDgst, rInfo, peakPack, peakUnpack;
        const auto payloads = [](long kib) {
            return static_cast<double>(kib) * 1024.0 / static_cast<double>(kPayload);
        };
        for (int r = 0; r < rounds; ++r) {
            double s[2] = {};
            for (int k = 0; k < 4; ++k) {
                const int which = (k + r) % 4;
                if (which == 0) {
                    s[0] = pipeline({info}).seconds;
                } else if (which == 1) {
                    s[1] = pipeline({dgst}).seconds;
                } else if (which == 2) {
                    std::filesystem::remove(packed);
                    peakPack.push_back(payloads(pipeline({pack}).peakKib));
                } else {
                    std::filesystem::remove(unpacked);
                    peakUnpack.push_back(payloads(pipeline({unpack}).peakKib));
                }
            }
            tInfo.push_back(s[0]);
            tDgst.push_back(s[1]);
            rInfo.push_back(s[0] / s[1]);
        }

        std::printf("wall ms, median (min-max):\n");
        std::printf("  %-36s %s\n", "orvik-flash info", ms(tInfo).c_str());
        std::printf("  %-36s %s\n", "openssl dgst -sha256", ms(tDgst).c_str());
        const Spread infoShare = spreadOf(rInfo);
        const Spread packShare = spreadOf(peakPack);
        std::printf("info / openssl dgst, round by round: %s\n\n",
                    formatSpread(infoShare, 3).c_str());
        std::printf("peak resident memory, in payloads, median (min-max):\n");
        std::printf("  %-36s %s\n", "orvik-flash pack", formatSpread(packShare, 3).c_str());
        std::printf("  %-36s %s\n\n", "orvik-flash unpack",
                    formatSpread(spreadOf(peakUnpack), 3).c_str());
        std::printf("info within %.1f x openssl dgst: %s\n", kMostTimeShare,
                    infoShare.median <= kMostTimeShare ? "yes" : "NO");
        std::printf("pack within %.1f payloads: %s\n", kMostPayloads,
                    packShare.max <= kMostPayloads ? "yes" : "NO");
        std::filesystem::remove_all(dir);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-file-bench: %s\n", e.what());
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
        return 1;
    }
}
