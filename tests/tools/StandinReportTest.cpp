// The stand-in's report, run as the start script runs it: on a receiver log
// and firmware files written here, the container among them enciphered with
// the build's key, and on a recent-files list as GTK's file chooser writes it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Streams.h"
#include "tests/support/TestKey.h"

namespace {

// Far longer than a report of these few files takes.
constexpr std::chrono::seconds kReportTimeout{30};

// One SysEx message of `size` bytes in all, its data made from `seed`.
Bytes sysex(unsigned char seed, std::size_t size) {
    Bytes m{0xF0, 0x7D};
    while (m.size() + 1 < size)
        m.push_back(static_cast<unsigned char>((seed + m.size() * 7) & 0x7F));
    m.push_back(0xF7);
    return m;
}

// The files' messages. "other.syx" begins with the container's first message.
const Bytes kA1 = sysex(1, 10), kA2 = sysex(2, 200), kA3 = sysex(3, 50), kA4 = sysex(4, 5);
const Bytes kB1 = sysex(11, 20), kB2 = sysex(12, 30), kB3 = sysex(13, 40);
const Bytes kC2 = sysex(22, 100), kC3 = sysex(23, 7);

const std::vector<Bytes> kContainerStream{kA1, kA2, kA3, kA4}; // 265 bytes
const std::vector<Bytes> kDumpStream{kB1, kB2, kB3};           // 90 bytes
const std::vector<Bytes> kOtherStream{kA1, kC2, kC3};          // 117 bytes

Bytes joined(const std::vector<Bytes>& messages) {
    Bytes out;
    for (const Bytes& m : messages)
        out.insert(out.end(), m.begin(), m.end());
    return out;
}

// A message as the receiver logged it: milliseconds after the log's start.
struct Arrival {
    int ms;
    const Bytes* message;
};

// The recent-files list: the file chooser saw "firmware.ofw" in an earlier
// run and again in this one (only "modified" changed), "dump.syx" in an
// earlier run only, though with a later "visited" stamp, and "new dump.syx"
// (a copy of "other.syx") and "notes.txt" for the first time in this one.
// This run started at kSince.
constexpr char kSince[] = "2024-05-01T10:00:00.500000Z";
constexpr char kRecent[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0"
      xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info"
>
  <bookmark href="file://@/firmware.ofw" added="2024-05-01T09:00:00.100000Z" modified="2024-05-01T10:00:05.000002Z" visited="2024-05-01T09:00:00.100001Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="application/octet-stream"/>
        <bookmark:applications>
          <bookmark:application name="orvik-updater" exec="&apos;orvik-updater %u&apos;" modified="2024-05-01T10:00:05Z" count="2"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
  <bookmark href="file://@/dump.syx" added="2024-05-01T09:30:00Z" modified="2024-05-01T09:30:00Z" visited="2024-05-01T10:00:00.400000Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="application/octet-stream"/>
        <bookmark:applications>
          <bookmark:application name="orvik-updater" exec="&apos;orvik-updater %u&apos;" modified="2024-05-01T09:30:00Z" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
  <bookmark href="file://@/new%20dump.syx" added="2024-05-01T10:00:01.250000Z" modified="2024-05-01T10:00:01.250003Z" visited="2024-05-01T10:00:01.250001Z">
    <info>
      <metadata owner="http://freedesktop.org">
        <mime:mime-type type="application/octet-stream"/>
        <bookmark:applications>
          <bookmark:application name="orvik-updater" exec="&apos;orvik-updater %u&apos;" modified="2024-05-01T10:00:01.250002Z" count="1"/>
        </bookmark:applications>
      </metadata>
    </info>
  </bookmark>
  <bookmark href="file://@/notes.txt" added="2024-05-01T10:00:02Z" modified="2024-05-01T10:00:02Z" visited="2024-05-01T10:00:02Z">
  </bookmark>
</xbel>
)";

// One run of the report. In `files` and `lines`, "@" stands for the folder
// the files are in.
struct ReportCase {
    const char* name;
    std::vector<Arrival> log;
    const char* cut;                // a last line, as a receiver stopped mid-line leaves it
    std::vector<std::string> files; // on the command line
    bool recent;                    // with the recent-files list and kSince
    std::vector<std::string> lines; // the whole output
    int status;
};

void PrintTo(const ReportCase& c, std::ostream* os) {
    *os << c.name;
}

std::string placed(const std::string& text, const std::string& dir) {
    std::string out;
    for (char ch : text) {
        if (ch == '@')
            out += dir;
        else
            out += ch;
    }
    return out;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

class StandinReport : public ::testing::TestWithParam<ReportCase> {
protected:
    void SetUp() override {
        const std::string key = testFirmwareKey();
        ASSERT_FALSE(key.empty());
        writeFile(dir_ + "/firmware.ofw",
                  makeContainer("Orvik test firmware", joined(kContainerStream), key));
        writeFile(dir_ + "/dump.syx", joined(kDumpStream));
        writeFile(dir_ + "/other.syx", joined(kOtherStream));
        writeFile(dir_ + "/new dump.syx", joined(kOtherStream));
        writeFile(dir_ + "/notes.txt", joined(kDumpStream));
        std::ofstream(dir_ + "/recently-used.xbel") << placed(kRecent, dir_);
    }

    // Runs the report with `args`; returns its exit status (-1 if it did not
    // exit) and puts its standard output in `lines`.
    int run(const std::vector<std::string>& args, std::vector<std::string>& lines) {
        std::vector<std::string> argv{ORVIK_STANDIN_REPORT_PATH};
        argv.insert(argv.end(), args.begin(), args.end());
        Child report(argv);
        const int status = report.wait(kReportTimeout);
        std::istringstream out(report.out());
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        return status;
    }

    ScratchDir scratch_;
    const std::string& dir_ = scratch_.dir();
};

TEST_P(StandinReport, ListsEachTransferAndTheFileItEquals) {
    const ReportCase& c = GetParam();
    std::ostringstream log;
    const long long start = 5000000000000LL;
    for (const Arrival& a : c.log) {
        log << start + a.ms * 1000000LL << ' ' << a.message->size() << ' ';
        for (unsigned char b : *a.message) {
            char hex[3];
            std::snprintf(hex, sizeof hex, "%02x", b);
            log << hex;
        }
        log << '\n';
    }
    log << c.cut;
    std::ofstream(dir_ + "/received.txt") << log.str();

    std::vector<std::string> args;
    if (c.recent)
        args = {"--recent", dir_ + "/recently-used.xbel", "--since", kSince};
    args.push_back(dir_ + "/received.txt");
    for (const std::string& f : c.files)
        args.push_back(placed(f, dir_));
    std::vector<std::string> expected;
    for (const std::string& line : c.lines)
        expected.push_back(placed(line, dir_));

    std::vector<std::string> lines;
    EXPECT_EQ(run(args, lines), c.status);
    EXPECT_EQ(lines, expected);
}

const std::vector<std::string> kAllFiles{"@/firmware.ofw", "@/dump.syx", "@/other.syx"};
const std::string kComparedWithAll =
    "Compared with the firmware files opened in this run: @/firmware.ofw, @/dump.syx, "
    "@/other.syx.";

INSTANTIATE_TEST_SUITE_P(
    Cases, StandinReport,
    ::testing::Values(
        // A whole transfer, then after a pause one stopped after two messages.
        ReportCase{
            "OneWholeThenOneStopped",
            {{800, &kA1}, {1600, &kA2}, {2400, &kA3}, {3200, &kA4}, {9000, &kA1}, {9800, &kA2}},
            "",
            kAllFiles,
            false,
            {"The stand-in instrument received 2 transfers: 6 messages, 475 bytes in all.",
             kComparedWithAll,
             "Transfer 1: 4 messages, 265 bytes. It equals the plain stream of "
             "@/firmware.ofw.",
             "Transfer 2: 2 messages, 210 bytes. It is a prefix of @/firmware.ofw, 210 of "
             "265 bytes: the transfer was stopped or cut short."},
            1},
        // Stopped after one message and started again at once; a tick
        // skipped while the server was held up; then one message that two
        // files begin with.
        ReportCase{"QuickRestartAndAHeldUpTick",
                   {{800, &kB1}, {1750, &kB1}, {2550, &kB2}, {4150, &kB3}, {12000, &kA1}},
                   "",
                   kAllFiles,
                   false,
                   {"The stand-in instrument received 3 transfers: 5 messages, 120 bytes in all.",
                    kComparedWithAll,
                    "Transfer 1: 1 message, 20 bytes. It is a prefix of @/dump.syx, 20 of 90 "
                    "bytes: the transfer was stopped or cut short.",
                    "Transfer 2: 3 messages, 90 bytes. It equals the plain stream of @/dump.syx.",
                    "Transfer 3: 1 message, 10 bytes. It is a prefix of @/firmware.ofw, 10 of 265 "
                    "bytes, and of @/other.syx, 10 of 117 bytes: the transfer was stopped or cut "
                    "short."},
                   1},
        ReportCase{"NothingMatchesAndALineIsCut",
                   {{800, &kC2}, {1600, &kC3}},
                   "5000009000000 5 f07d",
                   {"@/dump.syx", "@/missing.syx"},
                   false,
                   {"The stand-in instrument received 1 transfer: 2 messages, 107 bytes.",
                    "1 line of the log is not a message and was left out.",
                    "Cannot compare with @/missing.syx: Could not open file.",
                    "Compared with the firmware files opened in this run: @/dump.syx.",
                    "Transfer 1: 2 messages, 107 bytes. It equals none of these files, nor the "
                    "beginning of one."},
                   1},
        // The files chosen in this run, in the order chosen; the same file
        // named again on the command line is compared once.
        ReportCase{"FilesChosenInThisRunFromTheRecentList",
                   {{800, &kA1}, {1600, &kA2}, {2400, &kA3}, {3200, &kA4}},
                   "",
                   {"@/firmware.ofw"},
                   true,
                   {"The stand-in instrument received 1 transfer: 4 messages, 265 bytes.",
                    "Compared with the firmware files opened in this run: @/firmware.ofw, @/new "
                    "dump.syx.",
                    "Transfer 1: 4 messages, 265 bytes. It equals the plain stream of "
                    "@/firmware.ofw."},
                   0},
        ReportCase{"RecentListAlone",
                   {{800, &kA1}, {1600, &kC2}, {2400, &kC3}},
                   "",
                   {},
                   true,
                   {"The stand-in instrument received 1 transfer: 3 messages, 117 bytes.",
                    "Compared with the firmware files opened in this run: @/new dump.syx, "
                    "@/firmware.ofw.",
                    "Transfer 1: 3 messages, 117 bytes. It equals the plain stream of @/new "
                    "dump.syx."},
                   0},
        ReportCase{"NoFileToCompareWith",
                   {{800, &kB1}, {1600, &kB2}, {2400, &kB3}},
                   "",
                   {},
                   false,
                   {"The stand-in instrument received 1 transfer: 3 messages, 90 bytes.",
                    "No firmware file opened in this run was found to compare with.",
                    "Transfer 1: 3 messages, 90 bytes."},
                   3},
        ReportCase{"NothingReceived",
                   {},
                   "",
                   {"@/dump.syx"},
                   false,
                   {"The stand-in instrument received nothing."},
                   1}),
    [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

} // namespace
