#include "midi/service/ChosenPort.h"

#include <algorithm>

ChosenPortStep followChosenPort(const std::string& name, ChosenPortState state,
                                const std::vector<std::string>& names) {
    ChosenPortStep step;
    if (name.empty())
        return step;
    const auto found = std::find(names.begin(), names.end(), name);
    if (found == names.end()) {
        // Only a port that was opened is worth waiting for: one that could not
        // be opened is chosen again by the person, who saw why.
        step.kind =
            state == ChosenPortState::Unopened ? ChosenPortStep::Forget : ChosenPortStep::Await;
        return step;
    }
    step.index = static_cast<std::size_t>(found - names.begin());
    // What was opened no longer reaches the port of that name: a new
    // connection to the one listed now.
    step.kind = state == ChosenPortState::Lost ? ChosenPortStep::Reopen : ChosenPortStep::Keep;
    return step;
}
