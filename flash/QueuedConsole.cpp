// Queued console writes: a thread per stream, the two streams kept in the
// order they were written as long as both flow.

#include "flash/QueuedConsole.h"

#include <streambuf>
#include <system_error>

// ---------------------------------------------------------------------------
// Helpers

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kOut = 0;
constexpr std::size_t kErr = 1;

// A write that has taken this long is taken as stuck (a reader who does not
// read): the other stream goes on without waiting for its turn.
constexpr std::chrono::milliseconds kStuckWrite{100};

} // namespace

// Collects what is written to one stream and queues it at each flush.
class QueuedConsole::Buffer : public std::streambuf {
public:
    Buffer(QueuedConsole& owner, std::size_t lane) : owner_(owner), lane_(lane) {}

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override {
        pending_.append(text, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        if (!pending_.empty()) {
            owner_.push(lane_, std::move(pending_));
            pending_.clear();
        }
        return 0;
    }

private:
    QueuedConsole& owner_;
    std::size_t lane_;
    std::string pending_;
};

// ---------------------------------------------------------------------------
// Implementation

QueuedConsole::QueuedConsole(Console& target)
    : buffers_{std::make_unique<Buffer>(*this, kOut), std::make_unique<Buffer>(*this, kErr)},
      streams_{std::make_unique<std::ostream>(buffers_[kOut].get()),
               std::make_unique<std::ostream>(buffers_[kErr].get())},
      console_{*streams_[kOut], *streams_[kErr], target.errIsTerminal, target.problem,
               target.jsonEnded} {
    lanes_[kOut].target = &target.out;
    lanes_[kErr].target = &target.err;
    try {
        lanes_[kOut].thread = std::thread(&QueuedConsole::writeLane, this, kOut);
        lanes_[kErr].thread = std::thread(&QueuedConsole::writeLane, this, kErr);
        threaded_ = true;
    } catch (const std::system_error&) {
        // The one that started, if any, ends; every write goes straight through.
        stopThreads();
    }
}

QueuedConsole::~QueuedConsole() {
    console_.out.flush();
    console_.err.flush();
    stopThreads();
}

void QueuedConsole::stopThreads() {
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
    }
    changed_.notify_all();
    for (Lane& lane : lanes_)
        if (lane.thread.joinable())
            lane.thread.join();
}

void QueuedConsole::push(std::size_t lane, std::string text) {
    std::unique_lock<std::mutex> guard(lock_);
    if (!threaded_) {
        lanes_[lane].target->write(text.data(), static_cast<std::streamsize>(text.size()));
        lanes_[lane].target->flush();
        return;
    }
    lanes_[lane].queue.push_back({next_++, std::move(text)});
    guard.unlock();
    changed_.notify_all();
}

bool QueuedConsole::pendingBefore(const Lane& lane, std::uint64_t order) const {
    return (lane.writing != 0 && lane.writing < order) ||
           (!lane.queue.empty() && lane.queue.front().order < order);
}

bool QueuedConsole::allWritten() const {
    for (const Lane& lane : lanes_)
        if (lane.writing != 0 || !lane.queue.empty())
            return false;
    return true;
}

void QueuedConsole::writeLane(std::size_t index) {
    Lane& lane = lanes_[index];
    const Lane& other = lanes_[1 - index];
    std::unique_lock<std::mutex> guard(lock_);
    for (;;) {
        if (lane.queue.empty()) {
            if (closing_)
                return;
            changed_.wait(guard);
            continue;
        }
        // A terminal that shows both streams shows them in the order written,
        // unless the other one is stuck in a write.
        const std::uint64_t order = lane.queue.front().order;
        if (pendingBefore(other, order) &&
            !(other.writing != 0 && Clock::now() - other.since >= kStuckWrite)) {
            changed_.wait_for(guard, kStuckWrite);
            continue;
        }
        const std::string text = std::move(lane.queue.front().text);
        lane.queue.pop_front();
        lane.writing = order;
        lane.since = Clock::now();
        guard.unlock();
        // A stream that failed (its reader gone) takes the rest at once.
        lane.target->write(text.data(), static_cast<std::streamsize>(text.size()));
        lane.target->flush();
        guard.lock();
        lane.writing = 0;
        changed_.notify_all();
    }
}

bool QueuedConsole::waitWritten(std::chrono::milliseconds limit) {
    console_.out.flush();
    console_.err.flush();
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, limit, [this] { return allWritten(); });
}
