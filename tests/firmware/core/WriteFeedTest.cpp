// writeFileAtomically fed with bytes still being made: it writes none before
// the feed has them ready, and a file given up leaves nothing behind, on the
// unnamed-file way and the named one alike.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/core/ContainerWriter.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/Streams.h"

namespace {

Bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Some 2.5 MiB: more than two of the writer's blocks.
Bytes payload() {
    Bytes b(std::size_t{5} << 19);
    for (std::size_t k = 0; k < b.size(); ++k)
        b[k] = static_cast<unsigned char>(k * 7 + (k >> 12));
    return b;
}

// Hands the bytes out 100,000 at a time, up to `giveUpAt` (then gives them
// up), and keeps them or not at the end.
class SteppedFeed : public WriteFeed {
public:
    SteppedFeed(std::size_t length, std::size_t giveUpAt, bool keep)
        : length_(length), giveUpAt_(giveUpAt), keep_(keep) {}
    std::size_t ready(std::size_t written) override {
        if (written != released_)
            ++askedEarly;
        if (released_ >= giveUpAt_)
            return written;
        released_ = std::min({released_ + 100000, length_, giveUpAt_});
        return released_;
    }
    bool keep() override {
        ++verdicts;
        return keep_;
    }
    std::size_t released() const { return released_; }
    int askedEarly = 0; // asked before every byte handed out was written
    int verdicts = 0;

private:
    std::size_t length_;
    std::size_t giveUpAt_;
    bool keep_;
    std::size_t released_ = 0;
};

// The feed the writer's block seam checks against.
SteppedFeed* g_feed = nullptr;
int g_beyond = 0; // blocks that ended past what the feed had handed out

void checkBlock(std::size_t written) {
    if (g_feed && written > g_feed->released())
        ++g_beyond;
}

struct FeedCase {
    const char* name;
    std::size_t giveUpAt; // SIZE_MAX: never
    bool keep;
    bool targetThere; // an old file there, replaced only when kept
    bool namedOnly;
};

void PrintTo(const FeedCase& c, std::ostream* os) {
    *os << c.name;
}

class Fed : public ::testing::TestWithParam<FeedCase> {};

TEST_P(Fed, WritesOnlyWhatIsReadyAndLeavesTheOldFileOrNoneWhenGivenUp) {
    const FeedCase& c = GetParam();
    ScratchDir dir;
    const Bytes plain = payload();
    const Bytes old = {'o', 'l', 'd'};
    const std::string target = dir.path("out.syx");
    if (c.targetThere)
        dir.write("out.syx", old);

    SteppedFeed feed(plain.size(), c.giveUpAt, c.keep);
    g_feed = &feed;
    g_beyond = 0;
    writeSeam().afterBlock = checkBlock;
    writeSeam().namedOnly = c.namedOnly;
    const WriteOutcome outcome =
        writeFileAtomically(target.c_str(), plain.data(), plain.size(), true, &feed);
    writeSeam() = WriteSeam();
    g_feed = nullptr;

    const bool given = c.giveUpAt < plain.size() || !c.keep;
    EXPECT_EQ(outcome.result, given ? WriteResult::Abandoned : WriteResult::Written);
    EXPECT_EQ(g_beyond, 0);
    EXPECT_EQ(feed.askedEarly, 0);
    // The verdict is asked for only once every byte is in.
    EXPECT_EQ(feed.verdicts, c.giveUpAt < plain.size() ? 0 : 1);
    if (!given) {
        EXPECT_EQ(fileBytes(target), plain);
    } else if (c.targetThere) {
        EXPECT_EQ(fileBytes(target), old);
    }
    EXPECT_EQ(dir.names(), !given || c.targetThere ? std::vector<std::string>{"out.syx"}
                                                   : std::vector<std::string>{});
}

constexpr std::size_t kNever = static_cast<std::size_t>(-1);

INSTANTIATE_TEST_SUITE_P(
    Cases, Fed,
    ::testing::Values(FeedCase{"Kept", kNever, true, false, false},
                      FeedCase{"KeptOverAnOldFile", kNever, true, true, false},
                      FeedCase{"KeptNamed", kNever, true, false, true},
                      FeedCase{"GivenUpMidway", 1500000, true, false, false},
                      FeedCase{"GivenUpMidwayNamed", 1500000, true, false, true},
                      FeedCase{"GivenUpAtTheVerdict", kNever, false, true, false},
                      FeedCase{"GivenUpAtTheVerdictNamed", kNever, false, true, true},
                      FeedCase{"GivenUpBeforeAnyByte", 0, true, true, false}),
    [](const ::testing::TestParamInfo<FeedCase>& info) { return info.param.name; });

} // namespace
