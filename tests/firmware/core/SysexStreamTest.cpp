// Cutting the stream into messages, and the progress figure.

#include <gtest/gtest.h>

#include <vector>

#include "firmware/core/SysexStream.h"
#include "tests/support/Streams.h"

namespace {

struct CutCase {
    const char* name;
    Bytes stream;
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

TEST(MessageEnd, NothingLeftAtOrPastTheEnd) {
    const Bytes s{0xF0, 0xF7};
    EXPECT_EQ(messageEnd(s.data(), 2, 2), 2u);
    EXPECT_EQ(messageEnd(s.data(), 5, 2), 5u);
}

TEST(ProgressPercent, WholeNumberWithoutOverflowOrDivisionByZero) {
    EXPECT_EQ(progressPercent(3, 7), 42u);
    EXPECT_EQ(progressPercent(7, 7), 100u);
    EXPECT_EQ(progressPercent(0, 7), 0u);
    // 100 x done would overflow 32 bits here.
    EXPECT_EQ(progressPercent(2000000000u, 2147483647u), 93u);
    EXPECT_EQ(progressPercent(0, 0), 100u);
}

// ---------------------------------------------------------------------------
// The stream check

struct CheckCase {
    const char* name;
    Bytes stream;
    StreamFault::Kind kind;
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

TEST(Plan, CountsMessagesTheLongestAndTheTimeAtThePace) {
    const Bytes s{0xF0, 1, 0xF7, 0xF0, 1, 2, 3, 0xF7, 0xF0, 0xF7};
    const TransferPlan p = planTransfer(s.data(), s.size());
    EXPECT_EQ(p.messages, 3u);
    EXPECT_EQ(p.largest, 5u);
    // The first message goes one interval after the start.
    EXPECT_EQ(p.duration, std::chrono::milliseconds(2400));
    EXPECT_EQ(planTransfer(s.data(), s.size(), std::chrono::milliseconds(1000)).duration,
              std::chrono::milliseconds(3000));
    const TransferPlan none = planTransfer(nullptr, 0);
    EXPECT_EQ(none.messages, 0u);
    EXPECT_EQ(none.duration, std::chrono::milliseconds(0));
}

} // namespace
