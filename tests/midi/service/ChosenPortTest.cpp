// Following the chosen port through a new port list, without a window.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "midi/service/ChosenPort.h"

namespace {

using Kind = ChosenPortStep::Kind;

// One row: the name chosen and its state before the new list, the list itself, then the step
// expected.
struct FollowCase {
    const char* name;
    std::string chosen;
    ChosenPortState state;
    std::vector<std::string> listed;
    Kind kind;
    std::size_t index; // Keep and Reopen only
};

// By its name: the default printer would read the padding between members.
void PrintTo(const FollowCase& c, std::ostream* os) {
    *os << c.name;
}

// Each row runs as a test of its own, named by its first field, so those names must be unique and
// hold only letters, digits and underscores.
class Follow : public ::testing::TestWithParam<FollowCase> {};

TEST_P(Follow, GivesTheStepAndWhereThePortIsNow) {
    const FollowCase& c = GetParam();
    const ChosenPortStep step = followChosenPort(c.chosen, c.state, c.listed);
    EXPECT_EQ(step.kind, c.kind);
    // The other steps point at no place in the list; their rows carry a 0 that is not compared.
    if (c.kind == Kind::Keep || c.kind == Kind::Reopen) {
        EXPECT_EQ(step.index, c.index);
    }
}

// The port stands last, at index 2, so an index left at 0 cannot pass for the right one.
const std::vector<std::string> kSynthThird{"A", "B", "Synth:in"};

// Listed, an open port is kept, a lost one reopened and an unopened one kept. Not listed, an open
// or lost port is awaited, while an unopened one is forgotten. Names must match whole: neither
// "Synth:in 2" nor "Synth:i" stands for "Synth:in". Of two equal names the first counts, so "X" in
// A, X, X gives index 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Follow,
    ::testing::Values(
        FollowCase{"NoneChosen", "", ChosenPortState::Open, kSynthThird, Kind::None, 0},
        FollowCase{"OpenAndListedWhereverItIsNow", "Synth:in", ChosenPortState::Open, kSynthThird,
                   Kind::Keep, 2},
        FollowCase{
            "OpenAndGoneIsAwaited", "Synth:in", ChosenPortState::Open, {"A", "B"}, Kind::Await, 0},
        FollowCase{"OpenAndEveryPortGone", "Synth:in", ChosenPortState::Open, {}, Kind::Await, 0},
        FollowCase{"ANameThatOnlyBeginsTheSameIsNotIt",
                   "Synth:in",
                   ChosenPortState::Open,
                   {"Synth:in 2", "Synth:i"},
                   Kind::Await,
                   0},
        FollowCase{"LostAndBackIsOpenedAfresh", "Synth:in", ChosenPortState::Lost, kSynthThird,
                   Kind::Reopen, 2},
        FollowCase{"LostAndStillGoneIsStillAwaited",
                   "Synth:in",
                   ChosenPortState::Lost,
                   {"A"},
                   Kind::Await,
                   0},
        FollowCase{"TheFirstOfTwoEqualNames",
                   "X",
                   ChosenPortState::Lost,
                   {"A", "X", "X"},
                   Kind::Reopen,
                   1},
        FollowCase{"UnopenedAndListedStaysChosen", "B", ChosenPortState::Unopened, kSynthThird,
                   Kind::Keep, 1},
        FollowCase{
            "UnopenedAndGoneIsForgotten", "B", ChosenPortState::Unopened, {"A"}, Kind::Forget, 0}),
    [](const ::testing::TestParamInfo<FollowCase>& info) { return std::string(info.param.name); });

} // namespace
