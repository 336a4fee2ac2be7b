// Reading firmware files, without a window: what the path and header mean.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/FirmwareFile.h"
#include "tests/support/Child.h"
#include "tests/support/FileChange.h"
#include "tests/support/ScratchDir.h"

namespace {

struct PathCase {
    const char* path;
    bool container;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const PathCase& c, std::ostream* os) {
    *os << c.path;
}

class ContainerPath : public ::testing::TestWithParam<PathCase> {};

// Only the last part of the path counts, in either case of letters: "/x.ofw/update.syx" has the
// extension on its folder and is no container, "/fw/ofw" lacks the dot, and "/fw/.ofw" is one
// though nothing stands before the dot.
TEST_P(ContainerPath, ByTheFileNamesOwnExtension) {
    EXPECT_EQ(isContainerPath(GetParam().path), GetParam().container) << GetParam().path;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContainerPath,
    ::testing::Values(PathCase{"/fw/update.ofw", true}, PathCase{"/fw/FIRMWARE.OFW", true},
                      PathCase{"/fw/Mixed.OfW", true}, PathCase{"update.ofw", true},
                      PathCase{"/fw/update.syx", false}, PathCase{"/x.ofw/update.syx", false},
                      PathCase{"/x.ofw/noext", false}, PathCase{"/fw/update.ofw.syx", false},
                      PathCase{"/fw/update.ofwx", false}, PathCase{"/fw/ofw", false},
                      PathCase{"/fw/.ofw", true}, PathCase{"", false}));

TEST(HeaderText, StopsAtTheFirstZeroAndNeverPastTheField) {
    char header[kHeaderSize] = {};
    // A field of zeros gives an empty text.
    EXPECT_EQ(headerText(header), "");

    // Writes nine characters and a zero at index 9, so the 'X' put at index 20 lies behind the end
    // of the text.
    std::snprintf(header, sizeof(header), "Orvik 2.1");
    header[20] = 'X'; // after the zero: ignored
    EXPECT_EQ(headerText(header), "Orvik 2.1");

    // Now the field holds no zero at all: a search for one that ignored the field's size would run
    // on into other memory. The text must be exactly kHeaderSize long.
    for (char& c : header)
        c = 'H';
    EXPECT_EQ(headerText(header), std::string(kHeaderSize, 'H'));
}

// Files in a scratch folder of each test's own.
class Files : public ::testing::Test {
protected:
    std::string path(const char* name) const { return scratch_.path(name); }
    ScratchDir scratch_;
    // Initialised from scratch_, so it must stay declared after it: members are built in the order
    // of their declaration.
    const std::string& dir_ = scratch_.dir();
};

TEST_F(Files, RefusesWhatCannotBeAFirmwareFile) {
    FirmwareImage image;
    image.length = 7; // stands for a payload loaded before
    EXPECT_EQ(readFirmwareFile(path("missing.syx").c_str(), false, image), LoadResult::OpenFailed);
    // A folder is there but is no regular file, and gives the same result as a missing one.
    EXPECT_EQ(readFirmwareFile(dir_.c_str(), false, image), LoadResult::OpenFailed);

    // Larger than a signed 32-bit count, without using the disk.
    const std::string big = path("big.syx");
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Extends the empty file to 2147483712 bytes as a hole that takes no disk blocks on file
    // systems with sparse files. The largest signed 32-bit count is 2147483647.
    ASSERT_EQ(ftruncate(fileno(f), (off_t{1} << 31) + 64), 0);
    std::fclose(f);
    EXPECT_EQ(readFirmwareFile(big.c_str(), false, image), LoadResult::TooLarge);
    // As a container the payload is 2^31 bytes: still one too many.
    EXPECT_EQ(readFirmwareFile(big.c_str(), true, image), LoadResult::TooLarge);
    // All four refusals left the earlier payload's length alone.
    EXPECT_EQ(image.length, 7);
}

struct OpenCase {
    const char* name;
    // Makes the thing to open in the folder; returns its path.
    std::string (*make)(const std::string& dir);
    bool opens;
    // Compared only when `opens` is false.
    int error; // when it does not: the open's errno, or 0 for "not a regular file"
};

void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.name;
}

class OpenRegular : public ::testing::TestWithParam<OpenCase> {
protected:
    ScratchDir scratch_;
    const std::string& dir_ = scratch_.dir();
};

// A plain read-only open of a FIFO waits until a writer comes, so without a non-blocking open the
// FIFO case would hang here rather than fail.
TEST_P(OpenRegular, OpensOnlyARegularFileAndNeverWaits) {
    const OpenCase& c = GetParam();
    const std::string path = c.make(dir_);
    // Starts at a value no case expects, so a refusal that leaves it unset does not pass for 0 or
    // ENOENT.
    int error = -1;
    const int fd = openRegularFile(path.c_str(), error);
    EXPECT_EQ(fd >= 0, c.opens);
    if (fd >= 0) {
        // The flag that keeps the open from waiting must be gone from the descriptor handed back.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "reads would not wait for the disk";
        // Close-on-exec keeps the descriptor from leaking into programs that the process starts.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    } else {
        EXPECT_EQ(error, c.error);
    }
}

// The folder, the FIFO and the device expect error 0: the system can open each of them for
// reading, and it is their type that gets them refused. Only the missing file has an errno to
// report.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenRegular,
    ::testing::Values(
        OpenCase{"RegularFile",
                 [](const std::string& d) {
                     // An empty file is enough, as the open goes by the type and not by the
                     // contents.
                     const std::string p = d + "/fw.syx";
                     std::fclose(std::fopen(p.c_str(), "wb"));
                     return p;
                 },
                 true, 0},
        OpenCase{"Missing", [](const std::string& d) { return d + "/missing.syx"; }, false, ENOENT},
        OpenCase{"Folder", [](const std::string& d) { return d; }, false, 0},
        OpenCase{"FifoWithNoWriter",
                 [](const std::string& d) {
                     const std::string p = d + "/pipe.key";
                     // The owner may read it, so a refusal comes from its being a FIFO and not
                     // from its permissions.
                     mkfifo(p.c_str(), 0600);
                     return p;
                 },
                 false, 0},
        OpenCase{"Device", [](const std::string&) { return std::string("/dev/zero"); }, false, 0}),
    [](const ::testing::TestParamInfo<OpenCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A file that changes while it is read

struct ChangeCase {
    const char* name;
    bool container;
    FileChange change;
    ReadMoment moment;
};

void PrintTo(const ChangeCase& c, std::ostream* os) {
    *os << c.name;
}

// Files already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ChangedWhileRead : public Files, public ::testing::WithParamInterface<ChangeCase> {};

// A stream of three small messages, as a file of its own.
std::vector<unsigned char> plainStream() {
    std::vector<unsigned char> b;
    // Message 2, for example, is F0 02 02 02 F7; the three together make 15 bytes.
    for (unsigned char m = 1; m <= 3; ++m)
        b.insert(b.end(), {0xF0, m, m, m, 0xF7});
    return b;
}

// Writes a good file, lets the seam change it around the read, and expects the reader to notice.
// Even a change after the last byte was read must be refused.
TEST_P(ChangedWhileRead, IsRefusedAndTheImageKept) {
    const ChangeCase& c = GetParam();
    // A container gets a header full of 'H' before the messages, a dump gets nothing, so the
    // payload is the same in both.
    std::vector<unsigned char> bytes(c.container ? kHeaderSize : 0, 'H');
    const std::vector<unsigned char> plain = plainStream();
    bytes.insert(bytes.end(), plain.begin(), plain.end());
    const std::string file = path(c.container ? "fw.ofw" : "fw.syx");
    std::FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
    // Times a day back: a rewrite in the same tick of the kernel's clock as
    // the file's making still gives it a new modification time.
    const timespec old[2] = {{time(nullptr) - 86400, 0}, {time(nullptr) - 86400, 0}};
    // Comes after fclose(), whose final write would set the modification time to now again.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);

    FirmwareImage image;
    image.length = 7; // stands for a payload loaded before
    // Must be in place before the read starts, and lives on so that its count can be checked
    // afterwards.
    ChangeWhileRead seam(c.change, c.moment);
    const LoadResult result = readFirmwareFile(file.c_str(), c.container, image);
    // The control cases: the seam is there but changes nothing, and the file must load. This shows
    // that the refusals in the other cases come from the change and not from the seam itself.
    if (c.change == FileChange::None) {
        ASSERT_EQ(result, LoadResult::Loaded);
        // The payload is held as char, where F0 may be negative; the conversion to unsigned char
        // brings it back to 0xF0, so it compares equal to the stream.
        EXPECT_EQ(std::vector<unsigned char>(image.data.get(), image.data.get() + image.length),
                  plain);
        return;
    }
    // Shows that the change really took place, once; otherwise the result below would prove
    // little.
    EXPECT_EQ(seam.changes(), 1);
    EXPECT_EQ(result, LoadResult::Changed);
    // The old length and the null data together show that no part of the changed file reached the
    // image.
    EXPECT_EQ(image.length, 7);
    EXPECT_EQ(image.data, nullptr);
    EXPECT_STREQ(loadResultText(result), "The file changed while it was read");
}

// Each kind of change comes both before and after the read, and with both a dump and a container,
// though not in every combination.
INSTANTIATE_TEST_SUITE_P(
    Cases, ChangedWhileRead,
    ::testing::Values(
        ChangeCase{"UnchangedDump", false, FileChange::None, ReadMoment::BeforeRead},
        ChangeCase{"UnchangedContainer", true, FileChange::None, ReadMoment::AfterRead},
        ChangeCase{"GrownBeforeTheRead", false, FileChange::Grow, ReadMoment::BeforeRead},
        ChangeCase{"GrownAfterTheRead", false, FileChange::Grow, ReadMoment::AfterRead},
        ChangeCase{"ShrunkBeforeTheRead", false, FileChange::Shrink, ReadMoment::BeforeRead},
        ChangeCase{"ShrunkAfterTheRead", true, FileChange::Shrink, ReadMoment::AfterRead},
        ChangeCase{"RewrittenBeforeTheRead", true, FileChange::Rewrite, ReadMoment::BeforeRead},
        ChangeCase{"RewrittenAfterTheRead", false, FileChange::Rewrite, ReadMoment::AfterRead},
        ChangeCase{"ContainerGrownAfterTheRead", true, FileChange::Grow, ReadMoment::AfterRead}),
    [](const ::testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Files whose size the kernel gives as 0

// A process whose /proc environ file (size 0) holds `entries`, each closed
// by a zero byte, as long as it lives.
class ProcessWithEnvironment {
public:
    // Does not throw when the child cannot be started: pid_ stays -1 and started() is false, which
    // the tests assert. The wait below ends after 5000 looks with a pause of at least 1 ms, so
    // about five seconds or more, and started() then tells whether it worked.
    explicit ProcessWithEnvironment(const std::vector<std::string>& entries) {
        ChildStart start;
        // The time limit ends the child by itself should the destructor not get to run.
        start.argv = {"/bin/sleep", "60"};
        // Points at the caller's list, which may be a temporary; `start` is gone when the
        // constructor returns, so the pointer does not outlive it.
        start.environment = &entries;
        try {
            pid_ = spawnChild(start);
        } catch (const std::runtime_error&) {
            return;
        }
        // posix_spawn returns during the exec, before the kernel has told
        // the new program where its environment lies: until then the file
        // reads empty.
        for (int i = 0; i < 5000 && !hasEnvironment(); ++i)
            usleep(1000);
    }
    ~ProcessWithEnvironment() {
        // The check matters: kill() with -1 would signal every process this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            // Reaps the child so that no zombie stays. It must follow the kill, or it would wait
            // for the sleep to end.
            waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would kill and reap the same pid twice, and by then the number could belong to
    // another process.
    ProcessWithEnvironment(const ProcessWithEnvironment&) = delete;
    ProcessWithEnvironment& operator=(const ProcessWithEnvironment&) = delete;
    // For a child that did not start this gives "/proc/-1/environ", which does not exist, so
    // hasEnvironment() is false.
    std::string environFile() const { return "/proc/" + std::to_string(pid_) + "/environ"; }
    bool started() const { return pid_ > 0 && hasEnvironment(); }

private:
    bool hasEnvironment() const {
        std::ifstream in(environFile(), std::ios::binary);
        // Reads one byte, since the size of the file says nothing here. A file that cannot be
        // opened gives end-of-file just like an empty one.
        return in.get() != std::ifstream::traits_type::eof();
    }
    pid_t pid_ = -1;
};

TEST(SizeZeroFile, IsReadToItsEnd) {
    // More than two reads' worth (64 KiB each), so that the reads go on; an
    // entry of the environment holds at most 128 KiB.
    std::vector<std::string> entries;
    std::vector<char> expected;
    for (char c : {'a', 'b', 'c'}) {
        // Each entry is 11 + 50000 bytes, and 50012 with its closing zero. The three make 150036
        // bytes, more than two reads of 65536 (131072) and well under the limit for one entry.
        entries.push_back(std::string("FIRMWARE_") + c + "=" + std::string(50000, c));
        expected.insert(expected.end(), entries.back().begin(), entries.back().end());
        expected.push_back('\0');
    }
    const ProcessWithEnvironment process(entries);
    ASSERT_TRUE(process.started());
    const std::string file = process.environFile();
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Checks the premise: with a true size the test would pass without trying the path it is meant
    // for.
    ASSERT_EQ(st.st_size, 0) << "not a file whose size the kernel gives as 0";

    FirmwareImage dump;
    ASSERT_EQ(readFirmwareFile(file.c_str(), false, dump), LoadResult::Loaded);
    EXPECT_EQ(std::vector<char>(dump.data.get(), dump.data.get() + dump.length), expected);
    // The buffer holds one byte more than `length` counts, a zero that ends the payload.
    EXPECT_EQ(dump.data[static_cast<std::size_t>(dump.length)], 0) << "no closing zero";

    FirmwareImage container;
    // The same bytes read as a container: the caller's flag decides, not the contents. The first
    // kHeaderSize bytes go to the header and the rest is the payload.
    ASSERT_EQ(readFirmwareFile(file.c_str(), true, container), LoadResult::Loaded);
    EXPECT_EQ(std::vector<char>(container.header, container.header + kHeaderSize),
              std::vector<char>(expected.begin(), expected.begin() + kHeaderSize));
    EXPECT_EQ(std::vector<char>(container.data.get(), container.data.get() + container.length),
              std::vector<char>(expected.begin() + kHeaderSize, expected.end()));
}

TEST(SizeZeroFile, ShorterThanAHeaderIsNoContainer) {
    // The file holds four bytes, "A=1" and its closing zero, far fewer than a header.
    const ProcessWithEnvironment process({"A=1"});
    ASSERT_TRUE(process.started());
    FirmwareImage image;
    EXPECT_EQ(readFirmwareFile(process.environFile().c_str(), true, image), LoadResult::NotValid);
    // The same four bytes are a valid dump, and the image refused just before can be used again.
    ASSERT_EQ(readFirmwareFile(process.environFile().c_str(), false, image), LoadResult::Loaded);
    // The explicit length 4 keeps the zero in the expected string; without it the string would end
    // after "A=1".
    EXPECT_EQ(std::string(image.data.get(), static_cast<std::size_t>(image.length)),
              std::string("A=1\0", 4));
}

// ---------------------------------------------------------------------------
// A stream without a name (standard input): read through a socket, whose
// writer gets an error rather than SIGPIPE once the reader stops early

struct StreamCase {
    const char* name;
    StreamKind kind;
    std::vector<char> bytes;
    // The most bytes the reader may accept.
    std::size_t limit;
    LoadResult result;
    bool container; // what it is taken for, when Loaded
};

void PrintTo(const StreamCase& c, std::ostream* os) {
    *os << c.name;
}

// Pads the header with zeros up to kHeaderSize, and would cut a longer one. "Orvik 3" fills 7
// bytes and the zeros after it end the text for headerText().
std::vector<char> withHeader(const std::string& header, std::vector<char> payload) {
    std::vector<char> bytes(header.begin(), header.end());
    bytes.resize(kHeaderSize, '\0');
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

// Four bytes long, which the two limit cases count on; its first byte F0 marks a dump when the
// kind goes by the first byte.
const std::vector<char> kSysex{'\xF0', 0x01, 0x02, '\xF7'};
// Past the first two blocks of the reader (64 KiB, then 128 KiB).
const std::vector<char> kLongSysex = [] {
    // 300000 bytes reach into a third block, as the first two hold 65536 + 131072 = 196608.
    std::vector<char> bytes(300000, 0x11);
    bytes.front() = '\xF0';
    bytes.back() = '\xF7';
    return bytes;
}();
// 2^40 bytes, far above the longest case, so the limit plays no part. The shift needs a 64-bit
// size_t.
constexpr std::size_t kNoLimit = std::size_t{1} << 40;

class Stream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(Stream, IsReadToItsEndAndSplitAsAFileIs) {
    const StreamCase& c = GetParam();
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    // The writer needs its own thread: a long stream can fill the socket's buffer, and send() then
    // waits until the reader takes some of it.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < c.bytes.size()) {
            // send() may take only part of what it is given, so the loop goes on from `done`. Once
            // the reader has closed its end, it returns an error and the loop stops.
            const ssize_t n =
                send(ends[1], c.bytes.data() + done, c.bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        // Closing this end is what tells the reader that the stream is over; without it the reader
        // would wait for more.
        close(ends[1]);
    });
    FirmwareImage image;
    bool container = false;
    const LoadResult result = readFirmwareStream(ends[0], c.kind, c.limit, image, container);
    // Closed before the join: a reader that stopped at its limit leaves data unread, and the
    // writer may be waiting in send(). The close makes that call fail, so the thread ends.
    close(ends[0]);
    writer.join();

    // Comes after the join, since a failed ASSERT returns at once, and destroying a thread not yet
    // joined ends the whole test program.
    ASSERT_EQ(result, c.result);
    if (result != LoadResult::Loaded) {
        // The image began empty, so any data here would come from a refused stream.
        EXPECT_FALSE(image.data) << "the image was touched";
        return;
    }
    EXPECT_EQ(container, c.container);
    // The expected payload begins after the header for a container and at the first byte for a
    // dump.
    const std::size_t skip = c.container ? kHeaderSize : 0;
    EXPECT_EQ(std::vector<char>(image.data.get(), image.data.get() + image.length),
              std::vector<char>(c.bytes.begin() + static_cast<long>(skip), c.bytes.end()));
    EXPECT_EQ(image.data[static_cast<std::size_t>(image.length)], 0) << "no closing zero";
    if (c.container) {
        // Each container case that loads was built with this header text.
        EXPECT_EQ(headerText(image.header), "Orvik 3");
    }
}

// The limit is inclusive: four bytes pass with limit 4 and are too large with limit 3. An empty
// stream has no first byte F0, so it is taken for a container and refused as shorter than a
// header. The limit of 100000 falls within the second block, so the reader has to stop midway.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(
        StreamCase{"DumpByItsFirstByte", StreamKind::ByFirstByte, kSysex, kNoLimit,
                   LoadResult::Loaded, false},
        StreamCase{"ContainerByItsFirstByte", StreamKind::ByFirstByte,
                   withHeader("Orvik 3", {'\x55', '\x66'}), kNoLimit, LoadResult::Loaded, true},
        StreamCase{"ContainerAsAsked", StreamKind::Container, withHeader("Orvik 3", kSysex),
                   kNoLimit, LoadResult::Loaded, true},
        StreamCase{"DumpAsAskedWhateverItStartsWith",
                   StreamKind::Dump,
                   {'x', 'y'},
                   kNoLimit,
                   LoadResult::Loaded,
                   false},
        StreamCase{"LongDumpOverSeveralBlocks", StreamKind::ByFirstByte, kLongSysex, kNoLimit,
                   LoadResult::Loaded, false},
        StreamCase{"LongContainerOverSeveralBlocks", StreamKind::Container,
                   withHeader("Orvik 3", kLongSysex), kNoLimit, LoadResult::Loaded, true},
        StreamCase{"ContainerShorterThanItsHeader", StreamKind::Container,
                   std::vector<char>(kHeaderSize - 1, 'H'), kNoLimit, LoadResult::NotValid, false},
        StreamCase{"NothingIsNoContainer",
                   StreamKind::ByFirstByte,
                   {},
                   kNoLimit,
                   LoadResult::NotValid,
                   false},
        StreamCase{"AtTheLimit", StreamKind::Dump, kSysex, 4, LoadResult::Loaded, false},
        StreamCase{"PastTheLimit", StreamKind::Dump, kSysex, 3, LoadResult::TooLarge, false},
        StreamCase{"LongPastTheLimit", StreamKind::Dump, kLongSysex, 100000, LoadResult::TooLarge,
                   false}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return info.param.name; });

} // namespace
