#pragma once
// Calls into the MIDI library from inside the MIDI layer: what the library
// throws leaves the layer as a MidiLibraryError, so that its callers catch
// the layer's failures only.

#include <RtMidi.h>

#include <utility>

#include "midi/service/MidiService.h"

// Runs `call` and returns what it returns; an RtMidiError it throws is
// thrown on as a MidiLibraryError with the same text.
template <class Call>
decltype(auto) libraryCall(Call&& call) {
    try {
        return std::forward<Call>(call)();
    } catch (const RtMidiError& e) {
        throw MidiLibraryError(e.getMessage());
    }
}
