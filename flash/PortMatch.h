#pragma once

#include <cstddef>
#include <string>
#include <vector>

// A port list entry as people see it, numbered from 1 like the window's list:
// "3) NAME". Cannot fail.
std::string portEntry(std::size_t index, const std::string& name);

// Which port a person's word names.
struct PortMatch {
    enum Kind {
        Found,
        Unknown,   // no port answers to it
        Ambiguous, // more than one port does
    };
    Kind kind = Unknown;
    std::size_t index = 0;               // Found: the port, from 0
    std::vector<std::size_t> candidates; // Ambiguous: the ports it could mean, in list order
};

// Finds the port `query` names among `names` (in port order): its number in
// the list (from 1), its exact name, or else a part of exactly one name. A
// number and an exact name that point at two different ports are ambiguous,
// so a word never silently picks one of two instruments. Cannot fail.
PortMatch matchPort(const std::vector<std::string>& names, const std::string& query);
