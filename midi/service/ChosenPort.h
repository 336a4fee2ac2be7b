#pragma once
// What a new list of the MIDI service's ports means for the port a person
// chose: an instrument that is switched on with a button held (to enter its
// update mode) goes away and comes back under the same name, and stays the
// one chosen meanwhile.

#include <cstddef>
#include <string>
#include <vector>

// How the chosen port stood before the ports were listed anew.
enum class ChosenPortState {
    Open,     // open, and still connected to the port of that name
    Lost,     // gone from the service or no longer connected since it was opened
    Unopened, // chosen, but its open failed: the person chooses again
};

// What is to be done with the chosen port once the ports are listed anew.
struct ChosenPortStep {
    enum Kind {
        None,   // no port is chosen
        Keep,   // listed: it stays as it is, at `index`
        Reopen, // listed again: opened afresh at `index`
        Await,  // not listed: closed, and awaited by its name
        Forget, // not listed, and never opened: no longer chosen
    };
    Kind kind = None;
    std::size_t index = 0; // Keep, Reopen: where it is listed now, from 0
};

// Follows the port chosen as `name` (empty: none is) in `state` into the
// ports listed now, `names` (in port order; the first of equal names is
// taken). Cannot fail.
ChosenPortStep followChosenPort(const std::string& name, ChosenPortState state,
                                const std::vector<std::string>& names);
