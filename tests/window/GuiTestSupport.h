#pragma once
// Helpers for the window tests on the MIDI test double.

#include "tests/fake_rtmidi/RtMidi.h"
#include "tests/support/WindowTestSupport.h"

// A window built and shown as OnInit does it, on the double with these port names.
Window makeWindow(const std::vector<std::string>& ports);

// The bytes of every message the double was handed, in order.
std::vector<Bytes> sentMessages();
