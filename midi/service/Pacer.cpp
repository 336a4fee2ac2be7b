#include "midi/service/Pacer.h"

#include <algorithm>

#include "firmware/core/SysexStream.h"

Pacer::Pacer(const unsigned char* stream, std::size_t length, std::chrono::milliseconds interval,
             std::chrono::milliseconds poll, std::chrono::milliseconds lead,
             Clock::time_point start)
    : stream_(stream), length_(length), interval_(interval), poll_(poll), lead_(lead),
      start_(start) {}

Pacer::Clock::time_point Pacer::slot() const {
    return start_ + interval_ * static_cast<long>(sent_ + 1);
}

PaceStep Pacer::next(Clock::time_point now, const PortLook& look) {
    PaceStep step;
    step.message = sent_ + 1;
    if (look.check == PortCheck::Busy) {
        // Nothing goes while the service still has the message before: a
        // send now could block, and would reach the instrument too soon.
        step.kind = PaceStep::Wait;
        step.reason = PaceStep::InFlight;
        step.at = now + poll_;
        step.late = !stopped_ && (slotCame_ || now >= slot());
        return step;
    }
    if (stopped_) {
        step.kind = PaceStep::Stopped;
        return step;
    }
    if (look.check != PortCheck::Ready) {
        step.kind = PaceStep::Failed;
        step.failure = look.check == PortCheck::Gone      ? PaceStep::Gone
                       : look.check == PortCheck::Stalled ? PaceStep::Stalled
                                                          : PaceStep::Shared;
        return step;
    }
    const std::size_t end = messageEnd(stream_, pos_, length_);
    if (end <= pos_) {
        // Every byte handed over and taken; an overrun while one was in
        // flight may have cost the instrument a message all the same.
        step.kind = look.dropped != 0 ? PaceStep::Failed : PaceStep::Done;
        step.failure = PaceStep::Dropped;
        step.message = look.dropped;
        return step;
    }
    step.kind = PaceStep::Wait;
    const Clock::time_point slotAt = slot();
    if (!slotCame_ && now < slotAt - lead_) {
        step.reason = PaceStep::Slot;
        step.at = slotAt - lead_;
        return step;
    }
    // The one before was taken late (the service stalled): this one keeps
    // its interval from then, and the grid goes on from it. A tick is the
    // slot, if it came a hair before the clock's reading of it.
    const Clock::time_point due =
        std::max(slotCame_ ? std::min(slotAt, now) : slotAt, look.earliest);
    if (now < due - lead_) {
        step.reason = PaceStep::Hold;
        step.at = due - lead_;
        return step;
    }
    step.kind = PaceStep::Send;
    step.at = std::max(now, due);
    step.begin = pos_;
    step.end = end;
    shift_ = due > slotAt ? due - slotAt : Clock::duration{};
    sendEnd_ = end;
    return step;
}

void Pacer::sent() {
    pos_ = sendEnd_;
    ++sent_;
    start_ += shift_;
    shift_ = {};
    slotCame_ = false;
}
