// orvik-file-bench: the shipped orvik-flash's unpack and info of a 64 MiB
// container against OpenSSL's command-line tool doing the same work on the
// enciphered payload alone: `openssl enc -d -rc4` for unpack, and
// `openssl enc -d -rc4 | openssl dgst -sha256` (both processes at once, as
// a shell runs them) for info. Wall time from the start to the exit of the
// last process, in an order that turns from round to round; and unpack's
// peak resident memory (wait4's ru_maxrss, start-up included) against the
// payload.
//
// Usage: orvik-file-bench [ROUNDS [DIR]]   (default 9 rounds, DIR $TMPDIR or /tmp)
//
// unpack flushes its output to the disk before it gives it its name, and
// openssl does not: with DIR on a tmpfs (/dev/shm), where a flush costs
// nothing, the two do the same work.
//
// The payload is a well-formed stream of 256-byte messages. Both inputs are
// read whole before the first sample, so that every sample reads them from
// the page cache. Outputs go to DIR and are removed before each sample; unpack's
// output and OpenSSL's are checked against the plain stream once, and info's
// SHA-256 against OpenSSL's.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/FirmwareKey.h"
#include "firmware/core/SysexStream.h"
#include "tests/bench/BenchSupport.h"
#include "tests/support/TestKey.h"

namespace {

using Command = std::vector<std::string>;

constexpr std::size_t kPayload = std::size_t{64} << 20;
constexpr std::size_t kMessageBytes = 256;
constexpr char kHeaderText[] = "Orvik file benchmark";
constexpr char kOpenSsl[] = "openssl"; // found on the PATH
// The goals the figures are held against.
constexpr double kMostTimeShare = 1.3;
constexpr double kMostPayloads = 1.1;

// A well-formed stream: F0, data bytes, F7, over and over.
std::vector<unsigned char> plainStream() {
    std::vector<unsigned char> plain(kPayload);
    for (std::size_t k = 0; k < plain.size(); ++k) {
        const std::size_t at = k % kMessageBytes;
        plain[k] = at == 0 ? kStartOfExclusive
                   : at == kMessageBytes - 1
                       ? kEndOfExclusive
                       : static_cast<unsigned char>(((k * 2654435761u) >> 13) & 0x7F);
    }
    return plain;
}

void writeFile(const std::string& path, const char* header,
               const std::vector<unsigned char>& body) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (header)
        out.write(header, kHeaderSize);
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

std::string hexOf(const std::string& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char b : bytes) {
        hex += kDigits[b >> 4];
        hex += kDigits[b & 15];
    }
    return hex;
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
        const std::string key = testFirmwareKey();
        if (key.empty())
            throw std::runtime_error("cannot read the build's firmware key");

        const std::vector<unsigned char> plain = plainStream();
        std::vector<unsigned char> body = plain;
        unsigned char noKey = 0;
        firmwareCipher(body.data(), body.size(), &noKey, 0);
        char header[kHeaderSize] = {};
        std::memcpy(header, kHeaderText, sizeof kHeaderText);
        const std::string container = dir + "/firmware.ofw";
        const std::string payload = dir + "/payload.rc4";
        writeFile(container, header, body);
        writeFile(payload, nullptr, body);
        body.clear();
        body.shrink_to_fit();
        readFile(container);
        readFile(payload);

        const std::string unpacked = dir + "/unpacked.syx";
        const std::string deciphered = dir + "/deciphered.syx";
        const Command unpack{ORVIK_FLASH_PATH, "unpack", container, "-o", unpacked};
        const Command info{ORVIK_FLASH_PATH, "info", container};
        const Command enc{kOpenSsl, "enc",   "-d",        "-rc4",   "-K",        hexOf(key),
                          "-in",    payload, "-provider", "legacy", "-provider", "default"};
        const Command encOut = [&] {
            Command c = enc;
            c.insert(c.end(), {"-out", deciphered});
            return c;
        }();
        const Command dgst{kOpenSsl, "dgst", "-sha256"};

        // Once, to check what each gives.
        pipeline({unpack});
        pipeline({encOut});
        if (readFile(unpacked) != plain || readFile(deciphered) != plain)
            throw std::runtime_error("unpack or openssl enc did not give the plain stream");
        const std::string infoOut = dir + "/info.txt";
        const std::string dgstOut = dir + "/dgst.txt";
        pipeline({info}, infoOut);
        pipeline({enc, dgst}, dgstOut);
        std::ifstream dgstText(dgstOut);
        const std::string dgstLine((std::istreambuf_iterator<char>(dgstText)),
                                   std::istreambuf_iterator<char>());
        const std::string digest = dgstLine.substr(dgstLine.rfind(' ') + 1, 64);
        std::ifstream infoText(infoOut);
        const std::string infoAll((std::istreambuf_iterator<char>(infoText)),
                                  std::istreambuf_iterator<char>());
        if (digest.size() != 64 || infoAll.find("sha256:           " + digest) == std::string::npos)
            throw std::runtime_error("info's SHA-256 is not OpenSSL's");

        std::printf("orvik-file-bench: %zu MiB container of %zu-byte messages in %s, %d rounds, "
                    "alternating; %s\n",
                    kPayload >> 20, kMessageBytes, base.c_str(), rounds, machineLine().c_str());
        std::printf("unpack and openssl enc give the plain stream, info's SHA-256 is "
                    "openssl dgst's: yes\n\n");

        std::vector<double> tUnpack, tEnc, tInfo, tPipe, rUnpack, rInfo, peak;
        for (int r = 0; r < rounds; ++r) {
            double s[4] = {};
            for (int k = 0; k < 4; ++k) {
                const int which = (k + r) % 4;
                std::filesystem::remove(unpacked);
                std::filesystem::remove(deciphered);
                if (which == 0) {
                    const Run run = pipeline({unpack});
                    s[0] = run.seconds;
                    peak.push_back(static_cast<double>(run.peakKib) * 1024.0 /
                                   static_cast<double>(kPayload));
                } else if (which == 1) {
                    s[1] = pipeline({encOut}).seconds;
                } else if (which == 2) {
                    s[2] = pipeline({info}).seconds;
                } else {
                    s[3] = pipeline({enc, dgst}).seconds;
                }
            }
            tUnpack.push_back(s[0]);
            tEnc.push_back(s[1]);
            tInfo.push_back(s[2]);
            tPipe.push_back(s[3]);
            rUnpack.push_back(s[0] / s[1]);
            rInfo.push_back(s[2] / s[3]);
        }

        std::printf("wall ms, median (min-max):\n");
        std::printf("  %-52s %s\n", "orvik-flash unpack", ms(tUnpack).c_str());
        std::printf("  %-52s %s\n", "openssl enc -d -rc4", ms(tEnc).c_str());
        std::printf("  %-52s %s\n", "orvik-flash info", ms(tInfo).c_str());
        std::printf("  %-52s %s\n", "openssl enc -d -rc4 | openssl dgst -sha256",
                    ms(tPipe).c_str());
        const Spread unpackShare = spreadOf(rUnpack);
        const Spread infoShare = spreadOf(rInfo);
        const Spread peakShare = spreadOf(peak);
        std::printf("unpack / openssl enc, round by round:  %s\n",
                    formatSpread(unpackShare, 3).c_str());
        std::printf("info / the pipeline, round by round:   %s\n",
                    formatSpread(infoShare, 3).c_str());
        std::printf("unpack's peak resident memory, in payloads: %s\n\n",
                    formatSpread(peakShare, 3).c_str());
        const bool ok = unpackShare.median <= kMostTimeShare &&
                        infoShare.median <= kMostTimeShare && peakShare.max <= kMostPayloads;
        std::printf("within %.1f x OpenSSL's time and %.1f payloads: %s\n", kMostTimeShare,
                    kMostPayloads, ok ? "yes" : "NO");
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
