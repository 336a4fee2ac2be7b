#pragma once
// A console whose writes never wait: each stream is written by a thread of
// its own from a queue, so that a reader who does not read (a pager waiting,
// a terminal stopped with Ctrl+S) holds up neither the signals nor the ports.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "flash/FlashApp.h"

class QueuedConsole {
public:
    // Writes to `target` through two threads of its own, which take the
    // caller's signal mask; when they cannot start, straight through, waiting
    // as `target` waits. Throws only for want of memory.
    explicit QueuedConsole(Console& target);
    // Waits until everything is written, however long a reader takes, then
    // ends the threads.
    ~QueuedConsole();
    QueuedConsole(const QueuedConsole&) = delete;
    QueuedConsole& operator=(const QueuedConsole&) = delete;

    // What the caller writes to: each flush of one of its streams is queued
    // whole, in order. Only one thread may write to it.
    Console& console() { return console_; }
    // Waits at most `limit` until everything flushed so far has been written
    // (or has failed: a reader gone); false when some is still waiting.
    bool waitWritten(std::chrono::milliseconds limit);

private:
    class Buffer;
    struct Piece {
        std::uint64_t order = 0;
        std::string text;
    };
    struct Lane {
        std::ostream* target = nullptr;
        std::deque<Piece> queue;
        std::uint64_t writing = 0; // the piece in a write now, or 0
        std::chrono::steady_clock::time_point since{};
        std::thread thread;
    };

    // Queues one flushed piece of stream `lane` (0 out, 1 err).
    void push(std::size_t lane, std::string text);
    // The body of lane `lane`'s thread.
    void writeLane(std::size_t lane);
    // Whether `lane` has a piece older than `order` queued or in a write.
    bool pendingBefore(const Lane& lane, std::uint64_t order) const;
    bool allWritten() const;
    void stopThreads();

    std::mutex lock_;
    std::condition_variable changed_;
    Lane lanes_[2];
    std::uint64_t next_ = 1;
    bool threaded_ = false;
    bool closing_ = false;
    std::unique_ptr<Buffer> buffers_[2];
    std::unique_ptr<std::ostream> streams_[2];
    Console console_;
};
