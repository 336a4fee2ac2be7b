#pragma once
// The set-up of the tests of the guest's ALSA sequencer (tests/alsa/guest.sh)
// with a JACK server beside it.

#include <memory>
#include <string>

#include "tests/alsa/AlsaReceiver.h"
#include "tests/jack/JackRig.h"
#include "tests/support/ScratchDir.h"

namespace alsatest {

// The mark JACK's ports carry beside the sequencer's, as the README tells it.
const std::string kJackMark = " (JACK)";

// A test of both services: skipped where there is no sequencer, else a JACK
// server beside it at the guest's cycle, and a scratch folder. The guest's
// /dev/shm is its own, so the server needs no private one. Throws as
// JackRig's constructor.
class BothServicesTest : public SequencerTest {
protected:
    void SetUp() override {
        SequencerTest::SetUp();
        if (IsSkipped())
            return;
        jack = std::make_unique<JackRig>(kGuestJackPeriodFrames);
    }
    std::unique_ptr<JackRig> jack;
    ScratchDir dir;
};

} // namespace alsatest
