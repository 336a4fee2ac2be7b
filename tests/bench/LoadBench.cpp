// orvik-load-bench: the program's load of a 64 MiB firmware container
// (readFirmwareFile, then firmwareCipher in place, as the window does) against
// the floor: reading the same file from the page cache into a fresh buffer,
// plus OpenSSL's RC4 over the payload. Alternating, in one process run.
//
// Usage: orvik-load-bench [ROUNDS [DIR]]   (default 15 rounds, DIR $TMPDIR or /tmp)
//
// The container is written to DIR and read whole twice before the first
// sample, so that every sample reads it from the page cache (the share of its
// pages in the cache is printed). Each round times one floor and one program
// load, in an order that turns from round to round; buffers are freed after
// the clock stops. Both results are checked against the plain payload.
// Then, each in a child process of its own, the peak resident memory of a
// first load and of a reload (the old payload held until the new one is
// deciphered, as the window holds it) is measured against the resident
// memory before any load.
// Last, at 4 MiB and 64 MiB, the first load of a process and its reloads:
// fresh processes (this program again) each load the same container several
// times, holding the last payload while the next is read and deciphered, as
// the window does when a file is opened again; the first and the last load
// of each process are printed.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/FirmwareKey.h"
#include "tests/bench/BenchSupport.h"
#include "tests/bench/OpenSslRc4.h"
#include "tests/support/TestKey.h"

namespace {

constexpr std::size_t kPayload = std::size_t{64} << 20;
constexpr char kHeaderText[] = "Orvik load benchmark";

// What the program runs after the read: the window's Crypt with the firmware key.
void decipher(FirmwareImage& image) {
    unsigned char noKey = 0;
    firmwareCipher(reinterpret_cast<unsigned char*>(image.data.get()),
                   static_cast<std::size_t>(image.length), &noKey, 0);
}

// Loads per process, and processes per size, in the first-load and reload figures.
constexpr int kLoadsPerProcess = 6;
constexpr int kProcesses = 11;
constexpr char kLoadsMode[] = "--loads";

std::vector<unsigned char> plainPayload(std::size_t size = kPayload) {
    std::vector<unsigned char> plain(size);
    for (std::size_t k = 0; k < plain.size(); ++k)
        plain[k] = static_cast<unsigned char>((k * 2654435761u) >> 13);
    return plain;
}

// Writes the container: its header, then the payload enciphered with the firmware key.
void writeContainer(const std::string& path, const std::vector<unsigned char>& plain) {
    std::vector<unsigned char> body = plain;
    unsigned char noKey = 0;
    firmwareCipher(body.data(), body.size(), &noKey, 0);
    char header[kHeaderSize] = {};
    std::memcpy(header, kHeaderText, sizeof(kHeaderText));
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        throw std::runtime_error("cannot create " + path);
    const bool ok = std::fwrite(header, 1, kHeaderSize, f) == kHeaderSize &&
                    std::fwrite(body.data(), 1, body.size(), f) == body.size();
    if (std::fclose(f) != 0 || !ok)
        throw std::runtime_error("cannot write " + path);
}

// Share of the file's pages in the page cache.
double cachedShare(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0)
        throw std::runtime_error("cannot open " + path);
    const std::size_t size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED)
        throw std::runtime_error("cannot map " + path);
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t in = 0;
    if (mincore(map, size, resident.data()) == 0)
        for (unsigned char r : resident)
            in += r & 1;
    munmap(map, size);
    return static_cast<double>(in) / static_cast<double>(resident.size());
}

// The floor's buffer: fresh anonymous memory, untouched.
struct Fresh {
    explicit Fresh(std::size_t n) : size(n) {
        void* p = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::runtime_error("no memory for the floor's buffer");
        data = static_cast<unsigned char*>(p);
    }
    ~Fresh() { munmap(data, size); }
    Fresh(const Fresh&) = delete;
    Fresh& operator=(const Fresh&) = delete;
    unsigned char* data;
    std::size_t size;
};

struct Times {
    double read = 0;
    double cipher = 0;
    double total() const { return read + cipher; }
};

// The floor: open, one read of the whole file into a fresh buffer, OpenSSL's RC4.
Times floorLoad(const std::string& path, std::size_t fileSize, OpenSslRc4& openssl,
                const std::string& key, const std::vector<unsigned char>* check) {
    Times t;
    std::unique_ptr<Fresh> buffer;
    const double t0 = nowSeconds();
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            throw std::runtime_error("cannot open " + path);
        buffer = std::make_unique<Fresh>(fileSize);
        std::size_t got = 0;
        while (got < fileSize) {
            const ssize_t n = ::read(fd, buffer->data + got, fileSize - got);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        close(fd);
        if (got != fileSize)
            throw std::runtime_error("short read of " + path);
    }
    const double t1 = nowSeconds();
    openssl.apply(buffer->data + kHeaderSize, fileSize - kHeaderSize,
                  reinterpret_cast<const unsigned char*>(key.data()), key.size());
    const double t2 = nowSeconds();
    t.read = t1 - t0;
    t.cipher = t2 - t1;
    if (check && std::memcmp(buffer->data + kHeaderSize, check->data(), check->size()) != 0)
        throw std::runtime_error("the floor's RC4 gave other bytes than the plain payload");
    return t;
}

// The program's load path: what btnOpenOnButtonClick does with the file.
Times programLoad(const std::string& path, const std::vector<unsigned char>* check) {
    Times t;
    FirmwareImage image;
    const double t0 = nowSeconds();
    if (readFirmwareFile(path.c_str(), true, image) != LoadResult::Loaded)
        throw std::runtime_error("readFirmwareFile did not load " + path);
    const double t1 = nowSeconds();
    decipher(image);
    const double t2 = nowSeconds();
    t.read = t1 - t0;
    t.cipher = t2 - t1;
    if (check) {
        if (static_cast<std::size_t>(image.length) != check->size() ||
            std::memcmp(image.data.get(), check->data(), check->size()) != 0)
            throw std::runtime_error("the program's load gave other bytes than the plain payload");
        if (image.data[image.length] != 0)
            throw std::runtime_error("no closing zero after the payload");
        if (headerText(image.header) != kHeaderText)
            throw std::runtime_error("the header text was not kept");
    }
    return t;
}

// In a child: the peak resident memory above the resident memory before any
// load, as a multiple of the payload, for a first load (`reload` false) or
// for a second one while the first is held. Negative when it cannot be measured.
double peakOverIdle(const std::string& path, bool reload) {
    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double share = -1;
        try {
            const long idle = statusKib("VmRSS");
            FirmwareImage held;
            if (reload) {
                if (readFirmwareFile(path.c_str(), true, held) != LoadResult::Loaded)
                    _exit(1);
                decipher(held);
            }
            if (idle >= 0 && resetPeak()) {
                FirmwareImage image;
                if (readFirmwareFile(path.c_str(), true, image) == LoadResult::Loaded) {
                    decipher(image);
                    held = std::move(image); // the old payload goes once the new one is good
                    const long peak = statusKib("VmHWM");
                    share =
                        static_cast<double>(peak - idle) * 1024.0 / static_cast<double>(kPayload);
                }
            }
        } catch (...) {
        }
        const bool ok = write(fds[1], &share, sizeof(share)) == sizeof(share);
        _exit(ok ? 0 : 1);
    }
    close(fds[1]);
    double share = -1;
    if (pid < 0 || read(fds[0], &share, sizeof(share)) != sizeof(share))
        share = -1;
    close(fds[0]);
    if (pid > 0)
        waitpid(pid, nullptr, 0);
    return share;
}

std::string ms(const std::vector<double>& seconds) {
    std::vector<double> m;
    for (double s : seconds)
        m.push_back(s * 1e3);
    return formatSpread(spreadOf(m), 1);
}

// The child's part of the first-load and reload figures: `loads` loads of
// the container at `path` in this fresh process, each new payload replacing
// the held one once deciphered; prints each load's read and total time in
// seconds, one load a line. Returns the exit status.
int loadsInThisProcess(const char* path, int loads) {
    FirmwareImage held;
    for (int n = 0; n < loads; ++n) {
        FirmwareImage image;
        const double t0 = nowSeconds();
        if (readFirmwareFile(path, true, image) != LoadResult::Loaded)
            return 1;
        const double t1 = nowSeconds();
        decipher(image);
        const double t2 = nowSeconds();
        held = std::move(image);
        std::printf("%.9f %.9f\n", t1 - t0, t2 - t0);
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Runs this program in a child process in the loads mode on `path`; returns
// the read and total time of each load. Throws when the child fails.
std::vector<Times> loadsInAFreshProcess(const std::string& path) {
    int fds[2];
    if (pipe(fds) != 0)
        throw std::runtime_error("cannot make a pipe");
    const std::string loads = std::to_string(kLoadsPerProcess);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        execl("/proc/self/exe", "orvik-load-bench", kLoadsMode, path.c_str(), loads.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    std::string text;
    char chunk[256];
    ssize_t n;
    while (pid > 0 && (n = read(fds[0], chunk, sizeof chunk)) > 0)
        text.append(chunk, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0)
        throw std::runtime_error("the loads in a fresh process failed");
    std::vector<Times> times;
    const char* at = text.c_str();
    double read = 0, total = 0;
    int used = 0;
    while (std::sscanf(at, "%lf %lf\n%n", &read, &total, &used) == 2) {
        times.push_back({read, total - read});
        at += used;
    }
    if (times.size() != static_cast<std::size_t>(kLoadsPerProcess))
        throw std::runtime_error("the loads in a fresh process printed no times");
    return times;
}

// Prints the first load and the last reload at `size`, over kProcesses fresh processes.
void firstAndReload(const std::string& path, std::size_t size) {
    writeContainer(path, plainPayload(size));
    std::vector<double> firstRead, firstTotal, lastRead, lastTotal;
    for (int k = 0; k < kProcesses; ++k) {
        const std::vector<Times> t = loadsInAFreshProcess(path);
        firstRead.push_back(t.front().read);
        firstTotal.push_back(t.front().total());
        lastRead.push_back(t.back().read);
        lastTotal.push_back(t.back().total());
    }
    std::printf("%-43s %-20s %s\n", (std::to_string(size >> 20) + " MiB, first load").c_str(),
                ms(firstRead).c_str(), ms(firstTotal).c_str());
    std::printf(
        "%-43s %-20s %s\n",
        (std::to_string(size >> 20) + " MiB, reload " + std::to_string(kLoadsPerProcess)).c_str(),
        ms(lastRead).c_str(), ms(lastTotal).c_str());
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], kLoadsMode) == 0)
        return loadsInThisProcess(argv[2], std::atoi(argv[3]));
    std::string path;
    try {
        const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
        if (rounds < 1) {
            std::fprintf(stderr, "Usage: orvik-load-bench [ROUNDS [DIR]]\n");
            return 2;
        }
        const char* tmp = std::getenv("TMPDIR");
        std::string dir = argc > 2 ? argv[2] : (tmp && *tmp ? tmp : "/tmp");
        std::string tmpl = dir + "/orvik-load-bench-XXXXXX";
        const int fd = mkstemp(tmpl.data());
        if (fd < 0)
            throw std::runtime_error("cannot create a file in " + dir);
        close(fd);
        path = tmpl;

        const std::string machine = machineLine();
        const int cpu = pinToCurrentCpu();
        OpenSslRc4 openssl;
        const std::string key = testFirmwareKey();
        if (key.empty())
            throw std::runtime_error("cannot read the build's firmware key");

        const std::vector<unsigned char> plain = plainPayload();
        writeContainer(path, plain);
        const std::size_t fileSize = kHeaderSize + kPayload;

        // Warm the cache, and check both paths once.
        floorLoad(path, fileSize, openssl, key, &plain);
        programLoad(path, &plain);

        std::printf("orvik-load-bench: %zu MiB container in %s, %d rounds, alternating; %s; "
                    "pinned to CPU %d\n",
                    kPayload >> 20, dir.c_str(), rounds, machine.c_str(), cpu);
        std::printf("file in the page cache: %.0f%%; both loads give the plain payload: yes\n\n",
                    100 * cachedShare(path));

        std::vector<double> floorRead, floorCipher, floorTotal;
        std::vector<double> progRead, progCipher, progTotal, ratio;
        for (int r = 0; r < rounds; ++r) {
            Times f, p;
            if (r % 2 == 0) {
                f = floorLoad(path, fileSize, openssl, key, nullptr);
                p = programLoad(path, nullptr);
            } else {
                p = programLoad(path, nullptr);
                f = floorLoad(path, fileSize, openssl, key, nullptr);
            }
            floorRead.push_back(f.read);
            floorCipher.push_back(f.cipher);
            floorTotal.push_back(f.total());
            progRead.push_back(p.read);
            progCipher.push_back(p.cipher);
            progTotal.push_back(p.total());
            ratio.push_back(p.total() / f.total());
        }

        std::printf("%-43s %-20s %-20s %s\n", "ms, median (min-max)", "read", "RC4", "total");
        std::printf("%-43s %-20s %-20s %s\n", "floor: page-cache read, OpenSSL RC4",
                    ms(floorRead).c_str(), ms(floorCipher).c_str(), ms(floorTotal).c_str());
        std::printf("%-43s %-20s %-20s %s\n", "program: readFirmwareFile, firmwareCipher",
                    ms(progRead).c_str(), ms(progCipher).c_str(), ms(progTotal).c_str());
        const Spread share = spreadOf(ratio);
        std::printf("program / floor, round by round: %s\n\n", formatSpread(share, 3).c_str());

        const double first = peakOverIdle(path, false);
        const double again = peakOverIdle(path, true);
        std::printf("peak resident memory over idle, in payloads: first load %.3f, reload %.3f\n",
                    first, again);
        const bool ok =
            share.median <= 1.3 && first >= 0 && first <= 1.02 && again >= 0 && again <= 2.02;
        std::printf("within 1.3 x the floor, 1.02 and 2.02 payloads: %s\n\n", ok ? "yes" : "NO");

        std::printf("%d fresh processes of %d loads each; ms, median (min-max):\n", kProcesses,
                    kLoadsPerProcess);
        std::printf("%-43s %-20s %s\n", "", "read", "total");
        for (const std::size_t size : {std::size_t{4} << 20, kPayload})
            firstAndReload(path, size);
        std::remove(path.c_str());
        return 0;
    } catch (const std::exception& e) {
        if (!path.empty())
            std::remove(path.c_str());
        std::fprintf(stderr, "orvik-load-bench: %s\n", e.what());
        return 1;
    }
}
