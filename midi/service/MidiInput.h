#pragma once
// The program's MIDI input, opened only to hear an instrument answer.

#include <memory>
#include <string>
#include <vector>

class MidiOutput;
class RtMidiIn;

// Owns an input object on the backend of a given output, and what it heard.
class MidiInput {
public:
    // Makes an input object on the backend `beside` uses for its output port
    // listed as `output` (the JACK server's for one of its ports listed
    // beside the sequencer's; its input ports are then listed under JACK's
    // own names), registered as `clientName`. Throws MidiFailure when the
    // library cannot make it.
    MidiInput(const char* clientName, const MidiOutput& beside, const std::string& output);
    // Closes the port, if open, and the object. Cannot fail.
    ~MidiInput();
    MidiInput(const MidiInput&) = delete;
    MidiInput& operator=(const MidiInput&) = delete;

    // The input ports' names as listed now, in the library's order. Cannot fail.
    std::vector<std::string> portNames();
    // Opens the input port listed now as `name`, SysEx let through. Throws
    // MidiFailure when no port has that name, or the library fails or
    // reports any problem.
    void openNamed(const std::string& name);
    // Takes the oldest message heard and not yet taken into `message`; false
    // when there is none. Cannot fail.
    bool next(std::vector<unsigned char>& message);
    // Closes the port at once. Cannot fail.
    void close();

private:
    std::unique_ptr<RtMidiIn> in_;
    std::string problem_; // the first error the library reported
};
