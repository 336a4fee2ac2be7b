// orvik-cipher-bench: the program's RC4 (rc4Apply) against OpenSSL 3's EVP
// RC4, on 16 KiB and 64 MiB buffers, alternating in one process run.
//
// Usage: orvik-cipher-bench [ROUNDS]   (default 21)
//
// Every sample keys the cipher afresh and runs it over the whole buffer, as
// the program does once per file. A 16 KiB sample repeats that 1280 times over
// the same buffer (20 MiB in all). Each round takes one sample of each
// candidate, in an order that turns from round to round. Printed: MB/s
// (10^6 bytes per second) as median (min-max), and the program's share of
// OpenSSL's speed, taken round by round.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "firmware/core/Rc4.h"
#include "tests/bench/BenchSupport.h"
#include "tests/bench/OpenSslRc4.h"

namespace {

constexpr unsigned char kKey[] = "BrightMarbleCove"; // 16 bytes, as the firmware key
constexpr std::size_t kKeyLen = sizeof(kKey) - 1;

struct Candidate {
    const char* name;
    std::function<void(unsigned char*, std::size_t)> run;
};

// Whether every candidate gives OpenSSL's bytes over `n` bytes of `plain`.
bool sameBytes(const std::vector<Candidate>& all, const std::vector<unsigned char>& plain) {
    std::vector<unsigned char> want = plain;
    all.back().run(want.data(), want.size());
    for (const Candidate& c : all) {
        std::vector<unsigned char> got = plain;
        c.run(got.data(), got.size());
        if (got != want) {
            std::fprintf(stderr, "orvik-cipher-bench: %s differs from OpenSSL over %zu bytes\n",
                         c.name, plain.size());
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    try {
        const int rounds = argc > 1 ? std::atoi(argv[1]) : 21;
        if (rounds < 1) {
            std::fprintf(stderr, "Usage: orvik-cipher-bench [ROUNDS]\n");
            return 2;
        }
        const std::string machine = machineLine();
        const int cpu = pinToCurrentCpu();
        OpenSslRc4 openssl;

        // The last candidate is the reference.
        const std::vector<Candidate> all = {
            {"rc4Apply", [](unsigned char* d, std::size_t n) { rc4Apply(d, n, kKey, kKeyLen); }},
            {"OpenSSL EVP RC4",
             [&](unsigned char* d, std::size_t n) { openssl.apply(d, n, kKey, kKeyLen); }},
        };
        const std::size_t reference = all.size() - 1;

        std::printf("orvik-cipher-bench: %d rounds, alternating; %s; pinned to CPU %d\n", rounds,
                    machine.c_str(), cpu);

        // Lengths around the edges of the loops, and a long one.
        for (std::size_t n : {0, 1, 7, 8, 15, 16, 17, 300, 4099, 65536 + 13}) {
            std::vector<unsigned char> plain(n);
            for (std::size_t k = 0; k < n; ++k)
                plain[k] = static_cast<unsigned char>(k * 131 + 7);
            if (!sameBytes(all, plain))
                return 1;
        }
        std::printf("same bytes as OpenSSL: yes\n\n");

        bool fast = true;
        for (const std::size_t size : {std::size_t{16} << 10, std::size_t{64} << 20}) {
            std::vector<unsigned char> buffer(size);
            for (std::size_t k = 0; k < size; ++k)
                buffer[k] = static_cast<unsigned char>(k);
            // Calls per sample: about 20 ms of work at 1 GB/s, at least one.
            const std::size_t calls = std::max<std::size_t>(1, (std::size_t{20} << 20) / size);

            std::vector<std::vector<double>> speed(all.size());
            std::vector<double> ratio;          // rc4Apply / OpenSSL, per round
            for (int r = -1; r < rounds; ++r) { // round -1 warms up and is not kept
                std::vector<double> round(all.size());
                for (std::size_t c = 0; c < all.size(); ++c) {
                    const std::size_t which = (c + static_cast<std::size_t>(r + 1)) % all.size();
                    const double t0 = nowSeconds();
                    for (std::size_t k = 0; k < calls; ++k)
                        all[which].run(buffer.data(), size);
                    const double t = nowSeconds() - t0;
                    round[which] = static_cast<double>(size * calls) / t / 1e6;
                }
                if (r < 0)
                    continue;
                for (std::size_t c = 0; c < all.size(); ++c)
                    speed[c].push_back(round[c]);
                ratio.push_back(round[0] / round[reference]);
            }

            const char* label = size < (std::size_t{1} << 20) ? "16 KiB" : "64 MiB";
            std::printf("%s buffers (%zu call%s per sample), MB/s median (min-max):\n", label,
                        calls, calls == 1 ? "" : "s");
            for (std::size_t c = 0; c < all.size(); ++c)
                std::printf("  %-18s %s\n", all[c].name,
                            formatSpread(spreadOf(speed[c]), 0).c_str());
            const Spread share = spreadOf(ratio);
            std::printf("  rc4Apply / OpenSSL: %s\n\n", formatSpread(share, 3).c_str());
            fast = fast && share.median >= 0.85;
        }
        std::printf("rc4Apply at least 0.85 x OpenSSL on both sizes: %s\n", fast ? "yes" : "NO");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "orvik-cipher-bench: %s\n", e.what());
        return 1;
    }
}
