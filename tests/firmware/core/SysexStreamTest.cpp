// Cutting the stream into messages, and the progress figure.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "firmware/core/SysexStream.h"
#include "tests/support/Streams.h"

namespace {

struct CutCase {
    const char* name;
    Bytes stream;
    // Joined together, these give back the stream: cutting neither drops nor adds a byte.
    std::vector<Bytes> messages;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

class Cutting : public ::testing::TestWithParam<CutCase> {};

TEST_P(Cutting, AfterEachEndOfExclusive) {
    EXPECT_EQ(cutStream(GetParam().stream), GetParam().messages);
}

// Only 0xF7 ends a piece; 0xF0 does not start one. So a stray byte leads the piece that follows
// it, two 0xF7 in a row make two pieces of one byte, and bytes left without a closing 0xF7 form
// the last piece. An empty stream gives no piece, not an empty one.
INSTANTIATE_TEST_SUITE_P(
    Cases, Cutting,
    ::testing::Values(CutCase{"TwoMessages",
                              {0xF0, 1, 0xF7, 0xF0, 2, 3, 0xF7},
                              {{0xF0, 1, 0xF7}, {0xF0, 2, 3, 0xF7}}},
                      CutCase{
                          "NoClosingEox", {0xF0, 1, 0xF7, 0xF0, 2}, {{0xF0, 1, 0xF7}, {0xF0, 2}}},
                      CutCase{"StrayByteGoesWithTheNext",
                              {0xF0, 1, 0xF7, 0x00, 0xF0, 2, 0xF7},
                              {{0xF0, 1, 0xF7}, {0x00, 0xF0, 2, 0xF7}}},
                      CutCase{"OnlyEox", {0xF7, 0xF7}, {{0xF7}, {0xF7}}},
                      CutCase{"NoEoxAtAll", {0xF0, 1, 2, 3}, {{0xF0, 1, 2, 3}}},
                      CutCase{"Empty", {}, {}}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

// A start at or past the length comes back as it was given: 5 in a stream of 2 bytes stays 5 and
// is not pulled back to 2.
TEST(MessageEnd, NothingLeftAtOrPastTheEnd) {
    const Bytes s{0xF0, 0xF7};
    EXPECT_EQ(messageEnd(s.data(), 2, 2), 2u);
    EXPECT_EQ(messageEnd(s.data(), 5, 2), 5u);
}

TEST(ProgressPercent, WholeNumberWithoutOverflowOrDivisionByZero) {
    // Rounded down: 300 / 7 is 42.86, which gives 42.
    EXPECT_EQ(progressPercent(3, 7), 42u);
    EXPECT_EQ(progressPercent(7, 7), 100u);
    EXPECT_EQ(progressPercent(0, 7), 0u);
    // 100 x done would overflow 32 bits here.
    EXPECT_EQ(progressPercent(2000000000u, 2147483647u), 93u);
    // A total of zero counts as finished, so an empty transfer shows 100.
    EXPECT_EQ(progressPercent(0, 0), 100u);
}

// ---------------------------------------------------------------------------
// The stream check

struct CheckCase {
    const char* name;
    Bytes stream;
    StreamFault::Kind kind;
    // Index of the first byte at fault. For an unterminated message it is the stream's length, as
    // the missing 0xF7 would stand there; for None and Empty it is 0.
    std::size_t offset;
};

// Names the case in test output, instead of dumping its bytes.
void PrintTo(const CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class Check : public ::testing::TestWithParam<CheckCase> {};

TEST_P(Check, FindsTheFirstFaultAndWhereItIs) {
    const CheckCase& c = GetParam();
    const StreamFault f = checkStream(c.stream.data(), c.stream.size());
    EXPECT_EQ(f.kind, c.kind);
    EXPECT_EQ(f.offset, c.offset);
}

// Between messages any byte but 0xF0 is a fault, a second 0xF7 included. Inside one, any byte from
// 0x80 up except the closing 0xF7 is a fault, even a new 0xF0 or the real-time byte 0xF8, while
// 0x7F still passes as data.
INSTANTIATE_TEST_SUITE_P(
    Streams, Check,
    ::testing::Values(
        CheckCase{"TwoMessages", {0xF0, 1, 0xF7, 0xF0, 0x7F, 0xF7}, StreamFault::None, 0},
        CheckCase{"MessageWithoutData", {0xF0, 0xF7}, StreamFault::None, 0},
        CheckCase{"Empty", {}, StreamFault::Empty, 0},
        CheckCase{"ByteBeforeTheFirst", {0x00, 0xF0, 1, 0xF7}, StreamFault::OutsideMessage, 0},
        CheckCase{
            "ByteBetween", {0xF0, 1, 0xF7, 0x41, 0xF0, 2, 0xF7}, StreamFault::OutsideMessage, 3},
        CheckCase{"ByteAfterTheLast", {0xF0, 1, 0xF7, 0x00}, StreamFault::OutsideMessage, 3},
        CheckCase{"StrayEox", {0xF0, 1, 0xF7, 0xF7}, StreamFault::OutsideMessage, 3},
        CheckCase{"NoteOnInside", {0xF0, 1, 0x90, 0x40, 0xF7}, StreamFault::StatusInsideMessage, 2},
        CheckCase{"StartInside", {0xF0, 1, 0xF0, 2, 0xF7}, StreamFault::StatusInsideMessage, 2},
        CheckCase{"RealTimeInside", {0xF0, 1, 0xF8, 0xF7}, StreamFault::StatusInsideMessage, 2},
        CheckCase{"NoClosingEox", {0xF0, 1, 0xF7, 0xF0, 2}, StreamFault::Unterminated, 5}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// The check takes data bytes eight at a time; these put the byte that ends a
// run of data (a status byte, the closing 0xF7, the stream's end) in every
// place of a word, in the word loop and in the bytes left after it, with a
// well-formed message of `before` data bytes first to shift where the words
// start. Each case runs at every start of the buffer within a word.
struct WordCase {
    const char* name;
    std::size_t before;   // data bytes of a well-formed first message; none when 0
    std::size_t data;     // data bytes of the message under test
    std::size_t statusAt; // index among them of a status byte, or kNoStatus
    unsigned char status;
    bool closed; // the message under test ends with 0xF7
};

// The highest size_t, which can be no index into messages this short.
constexpr std::size_t kNoStatus = ~std::size_t{0};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

// Data bytes below 0x80, 0x7F among them, the highest a data byte can be.
Bytes dataBytes(std::size_t n, unsigned seed) {
    Bytes b(n);
    // The remainder runs from 0 to 0x7F, so the difference does too; a byte of 0x80 or more would
    // be reported in place of the planted one. With seed 2 the first two bytes are 0x7D and 0x58.
    // As 37 is odd, a value comes back only after 128 bytes.
    for (std::size_t k = 0; k < n; ++k)
        b[k] = static_cast<unsigned char>(0x7F - (k * 37 + seed) % 0x80);
    return b;
}

class WordLoop : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordLoop, FindsTheSameByteWhereverTheWordsFall) {
    const WordCase& c = GetParam();
    Bytes stream;
    // With no bytes asked for, the whole first message is left out, not sent empty, so the message
    // under test starts at offset 0.
    if (c.before > 0) {
        stream.push_back(0xF0);
        const Bytes first = dataBytes(c.before, 1);
        stream.insert(stream.end(), first.begin(), first.end());
        stream.push_back(0xF7);
    }
    stream.push_back(0xF0);
    // Index of the first data byte under test: 1 without a first message, otherwise before + 3 for
    // its two framing bytes and this 0xF0. With 5 bytes before it is 8, so a status at index 3 is
    // expected at offset 11.
    const std::size_t dataStart = stream.size();
    Bytes body = dataBytes(c.data, 2);
    // The status byte replaces a data byte, so the message keeps its length and the bytes after it
    // keep their places.
    if (c.statusAt != kNoStatus)
        body[c.statusAt] = c.status;
    stream.insert(stream.end(), body.begin(), body.end());
    if (c.closed)
        stream.push_back(0xF7);

    // Left as constructed, this expects no fault. A status byte is asked about before the missing
    // end, because the first fault wins: an open message of 9 data bytes with a status at index 8
    // is faulted at offset 9, not as unterminated at 10.
    StreamFault want;
    if (c.statusAt != kNoStatus)
        want = {StreamFault::StatusInsideMessage, dataStart + c.statusAt};
    else if (!c.closed)
        want = {StreamFault::Unterminated, stream.size()};

    for (std::size_t start = 0; start < 8; ++start) {
        // The padding is 0xF0 so that a check starting too early would meet two message starts in
        // a row and report a fault.
        Bytes buffer(start, 0xF0);
        buffer.insert(buffer.end(), stream.begin(), stream.end());
        // Offsets count from the pointer passed, not from the buffer's beginning, so one expected
        // result serves all eight starts.
        const StreamFault got = checkStream(buffer.data() + start, stream.size());
        EXPECT_EQ(got.kind, want.kind) << "start " << start;
        EXPECT_EQ(got.offset, want.offset) << "start " << start;
    }
}

// Counting words from the first data byte, 13 data bytes and the closing 0xF7 fill one word and
// leave six bytes, so index 8 is the first past the word. Likewise the 0xF7 after seven data bytes
// is the last byte of a word, and after eight the first beyond it.
INSTANTIATE_TEST_SUITE_P(
    Places, WordLoop,
    ::testing::Values(WordCase{"StatusFirst", 0, 16, 0, 0x80, true},
                      WordCase{"StatusSecond", 0, 16, 1, 0xFF, true},
                      WordCase{"StatusThird", 0, 16, 2, 0xF0, true},
                      WordCase{"StatusFourth", 0, 16, 3, 0xF8, true},
                      WordCase{"StatusFifth", 0, 16, 4, 0x90, true},
                      WordCase{"StatusSixth", 0, 16, 5, 0xC1, true},
                      WordCase{"StatusSeventh", 0, 16, 6, 0xFE, true},
                      WordCase{"StatusEighth", 0, 16, 7, 0x81, true},
                      WordCase{"StatusFirstOfTheSecondWord", 0, 16, 8, 0x80, true},
                      WordCase{"StatusLastOfTheSecondWord", 0, 17, 15, 0xF5, true},
                      WordCase{"StatusFirstAfterTheWords", 0, 13, 8, 0x80, true},
                      WordCase{"StatusLastDataByte", 0, 13, 12, 0xFF, true},
                      WordCase{"StatusOnlyDataByte", 0, 1, 0, 0x80, true},
                      WordCase{"StatusLastOfAnOpenMessage", 0, 9, 8, 0xA0, false},
                      WordCase{"StatusAfterAnOddMessage", 5, 11, 3, 0x80, true},
                      WordCase{"StatusAfterAnEvenMessage", 12, 23, 22, 0xF0, true},
                      WordCase{"NoData", 0, 0, kNoStatus, 0, true},
                      WordCase{"OneDataByte", 0, 1, kNoStatus, 0, true},
                      WordCase{"SevenDataBytes", 0, 7, kNoStatus, 0, true},
                      WordCase{"EightDataBytes", 0, 8, kNoStatus, 0, true},
                      WordCase{"NineDataBytes", 0, 9, kNoStatus, 0, true},
                      WordCase{"FifteenDataBytes", 0, 15, kNoStatus, 0, true},
                      WordCase{"SixteenDataBytes", 0, 16, kNoStatus, 0, true},
                      WordCase{"ThirtyOneDataBytes", 3, 31, kNoStatus, 0, true},
                      WordCase{"OpenWithoutData", 0, 0, kNoStatus, 0, false},
                      WordCase{"OpenAtTheEndOfAWord", 0, 7, kNoStatus, 0, false},
                      WordCase{"OpenAfterAWord", 0, 8, kNoStatus, 0, false},
                      WordCase{"OpenInTheBytesAfterTheWords", 6, 13, kNoStatus, 0, false}),
    [](const ::testing::TestParamInfo<WordCase>& info) { return info.param.name; });

TEST(Plan, CountsMessagesTheLongestAndTheTimeAtThePace) {
    // Three messages of 3, 5 and 2 bytes; the framing bytes count towards the longest.
    const Bytes s{0xF0, 1, 0xF7, 0xF0, 1, 2, 3, 0xF7, 0xF0, 0xF7};
    const TransferPlan p = planTransfer(s.data(), s.size());
    EXPECT_EQ(p.messages, 3u);
    EXPECT_EQ(p.largest, 5u);
    // The first message goes one interval after the start.
    EXPECT_EQ(p.duration, std::chrono::milliseconds(2400));
    // The pace can be given: three intervals of 1000 ms in place of the default 800 ms.
    EXPECT_EQ(planTransfer(s.data(), s.size(), std::chrono::milliseconds(1000)).duration,
              std::chrono::milliseconds(3000));
    // A null pointer is allowed when the length is 0, and the plan is then empty.
    const TransferPlan none = planTransfer(nullptr, 0);
    EXPECT_EQ(none.messages, 0u);
    EXPECT_EQ(none.duration, std::chrono::milliseconds(0));
}

// The load's one walk: its plan and its list of long messages are those of
// the stream cut after each 0xF7, before a fault and after it alike.
struct SurveyCase {
    const char* name;
    Bytes stream;
};

void PrintTo(const SurveyCase& c, std::ostream* os) {
    *os << c.name;
}

class Survey : public ::testing::TestWithParam<SurveyCase> {};

TEST_P(Survey, PlansAndListsAsTheCutterCuts) {
    const Bytes& stream = GetParam().stream;
    // Only messages strictly longer than this are listed. In WellFormed the sizes are 2, 4, 3 and
    // 5, so messages 2 and 4 are listed, at offsets 2 and 9, and the one of exactly 3 bytes is
    // not.
    constexpr std::size_t kOver = 3;
    // The expected figures are worked out from the plain cut, which the Cutting cases hold to
    // written-out results.
    const std::vector<Bytes> cut = cutStream(stream);
    std::size_t largest = 0, offset = 0;
    std::vector<std::size_t> numbers, sizes, offsets;
    for (std::size_t k = 0; k < cut.size(); ++k) {
        largest = std::max(largest, cut[k].size());
        if (cut[k].size() > kOver) {
            // Messages are numbered from 1.
            numbers.push_back(k + 1);
            sizes.push_back(cut[k].size());
            offsets.push_back(offset);
        }
        // Added after the listing, so that a listed offset is where its message starts and not
        // where it ends.
        offset += cut[k].size();
    }
    const StreamSurvey got = surveyStream(stream.data(), stream.size(), kOver);
    EXPECT_EQ(got.plan.messages, cut.size());
    EXPECT_EQ(got.plan.largest, largest);
    // One interval for each message, the first included, so an empty stream takes no time.
    EXPECT_EQ(got.plan.duration, std::chrono::milliseconds(800) * static_cast<long>(cut.size()));
    // Split into three lists, since the expected values are kept that way and a mismatch then
    // shows which figure is wrong.
    std::vector<std::size_t> gotNumbers, gotSizes, gotOffsets;
    for (const MessageSize& m : got.longer) {
        gotNumbers.push_back(m.number);
        gotSizes.push_back(m.bytes);
        gotOffsets.push_back(m.offset);
    }
    EXPECT_EQ(gotNumbers, numbers);
    EXPECT_EQ(gotSizes, sizes);
    EXPECT_EQ(gotOffsets, offsets);
    // Without a limit no message counts as long, whatever its size.
    EXPECT_TRUE(surveyStream(stream.data(), stream.size()).longer.empty());
}

// Faulty streams are still surveyed to their end. The stray 0x05 joins the message after it,
// making it 5 bytes at offset 4, and a status byte inside does not cut, so that message keeps its
// 6 bytes. In LongAfterTheWords the last 4 bytes have neither 0xF0 nor 0xF7, yet they are listed
// as message 3 at offset 14, after messages of 12 and 2 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, Survey,
    ::testing::Values(
        SurveyCase{"Empty", {}},
        SurveyCase{"WellFormed", {0xF0, 0xF7, 0xF0, 1, 2, 0xF7, 0xF0, 1, 0xF7, 0xF0, 1, 2, 3, 0xF7}},
        SurveyCase{"StrayByteBetween", {0xF0, 1, 2, 0xF7, 0x05, 0xF0, 1, 2, 0xF7, 0xF0, 0xF7}},
        SurveyCase{"StatusInside", {0xF0, 1, 0xF7, 0xF0, 1, 0x90, 2, 3, 0xF7, 0xF0, 4, 5, 0xF7}},
        SurveyCase{"Unterminated", {0xF0, 1, 2, 0xF7, 0xF0, 1, 2, 3, 4}},
        SurveyCase{"StartsOutside", {0xF7, 0xF0, 1, 2, 3, 0xF7, 0xF7}},
        SurveyCase{"LongAfterTheWords",
                   {0xF0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7, 0xF0, 0xF7, 0x10, 1, 2, 3}}),
    [](const ::testing::TestParamInfo<SurveyCase>& info) { return info.param.name; });

} // namespace
