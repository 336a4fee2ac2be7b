// Finding a port from what a person typed: its number, its name or a part of it.

#include "flash/PortMatch.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The port `query` numbers, if it is a number in the list's range.
bool portNumber(const std::string& query, std::size_t count, std::size_t& index) {
    // The empty check matters because all_of accepts an empty range and stoul would then throw.
    // Nine digits give at most 999999999, which fits a 32-bit unsigned long, so stoul cannot
    // overflow. Signs and spaces, which stoul would take, are refused.
    if (query.empty() || query.size() > 9 ||
        !std::all_of(query.begin(), query.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const std::size_t number = std::stoul(query);
    if (number < 1 || number > count)
        return false;
    index = number - 1;
    return true;
}

// A port named "2" that is also second in the list arrives here twice; sorting and dropping
// repeats makes it Found, not Ambiguous. No candidates leave the default Unknown.
PortMatch fromCandidates(std::vector<std::size_t> candidates) {
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    PortMatch match;
    if (candidates.size() == 1) {
        match.kind = PortMatch::Found;
        match.index = candidates.front();
    } else if (candidates.size() > 1) {
        match.kind = PortMatch::Ambiguous;
        match.candidates = std::move(candidates);
    }
    return match;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::string portEntry(std::size_t index, const std::string& name) {
    return std::to_string(index + 1) + ") " + name;
}

PortMatch matchPort(const std::vector<std::string>& names, const std::string& query) {
    // find("") succeeds in any string, so an empty query would otherwise match every port as a
    // part.
    if (query.empty())
        return {};
    std::vector<std::size_t> whole;
    std::size_t numbered = 0;
    if (portNumber(query, names.size(), numbered))
        whole.push_back(numbered);
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == query)
            whole.push_back(i);
    // Whole matches end the search: "Synth" finds the port "Synth" even when "Synth 2" is listed
    // too.
    if (!whole.empty())
        return fromCandidates(std::move(whole));

    std::vector<std::size_t> parts;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i].find(query) != std::string::npos)
            parts.push_back(i);
    return fromCandidates(std::move(parts));
}
