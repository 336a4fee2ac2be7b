/*
 * Drives the MIDI double for the window tests: port names go in before the window is built, sent
 * bytes are copied out.
 */
#include "tests/window/GuiTestSupport.h"

Window makeWindow(const std::vector<std::string>& ports) {
    fakemidi::setPorts(ports);
    return showWindow();
}

std::vector<Bytes> sentMessages() {
    std::vector<Bytes> out;
    for (const fakemidi::Call& c : fakemidi::callsOf(fakemidi::Call::Send))
        out.push_back(c.bytes);
    return out;
}

void prepareStartup() {
    fakemidi::reset();
    fakemidi::setPorts({"Start-up Port"});
}

void finishRun() {}
