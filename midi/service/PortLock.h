#pragma once
// One update per MIDI port: an advisory lock named after the port, held by
// whoever sends to it, so that two senders never feed one instrument a mix of
// two firmware streams. Shared by the window and orvik-flash.

#include <string>

// The lock of one port, held from take() to destruction. Movable, not
// copyable: one object, one hold.
class PortLock {
public:
    struct Result;

    // Takes the lock of the port listed as `portName`, without waiting.
    // Returns Taken with the lock; Held with the holder's process id when
    // another process, or another PortLock of this one, holds it; Unavailable
    // with what failed when the lock folder or file cannot be made, opened or
    // trusted. Throws only for want of memory.
    static Result take(const std::string& portName);

    // Where the lock files are: "$XDG_RUNTIME_DIR/orvik-updater", or
    // "/tmp/orvik-updater-UID" when XDG_RUNTIME_DIR is unset or not an
    // absolute path; on Windows "%LOCALAPPDATA%\\orvik-updater", or the same
    // name in the temporary folder. Cannot fail.
    static std::string folder();

    // The lock file's name for `portName`: the SHA-256 of its bytes in hex,
    // then ".lock". A port name may hold any byte, '/' included, and be
    // longer than a file name may. Cannot fail.
    static std::string fileName(const std::string& portName);

    PortLock() = default; // holds nothing
    ~PortLock();          // releases
    PortLock(PortLock&& other) noexcept;
    PortLock& operator=(PortLock&& other) noexcept;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    bool held() const { return fd_ >= 0; }
    // Gives the lock up now; nothing when none is held. Cannot fail.
    void release();

private:
    explicit PortLock(int fd) : fd_(fd) {}

    int fd_ = -1;
};

// What take() found.
struct PortLock::Result {
    enum Kind {
        Taken,
        Held,        // by another sender: `holder`
        Unavailable, // no lock could be had: `problem`
    };
    Kind kind = Unavailable;
    PortLock lock;       // Taken: the hold
    long holder = 0;     // Held: the holder's process id; 0 when it has written none yet
    std::string problem; // Unavailable: what failed, for people
};
