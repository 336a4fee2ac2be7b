#pragma once
// One update per MIDI port: an advisory lock named after the port, held by
// whoever sends to it, so that two senders never feed one instrument a mix of
// two firmware streams. Shared by the window and orvik-flash, and by every
// user of the computer: its place depends on no setting of the environment.

#include <string>

// The lock of one port, held from take() to destruction. Movable, not
// copyable: one object, one hold.
class PortLock {
public:
    struct Result;

    // Takes the lock of the port listed as `portName`, without waiting.
    // Returns Taken with the lock; Held with the holder's process id when
    // another process, of any user, or another PortLock of this one, holds
    // it; Unavailable with what failed when the lock folder or file cannot
    // be made, opened or trusted (a symbolic link, a named pipe, a file with
    // a second name, a place this user may not write to). Throws only for
    // want of memory.
    static Result take(const std::string& portName);

    // Where the lock files are, the same for every process and user of the
    // computer: "/run/lock/orvik-updater", a folder anyone may add files to
    // (mode 1777, made by the first taker); on Windows "orvik-updater" in
    // the ProgramData folder. Cannot fail.
    static std::string folder();

    // Puts the lock folder in `base` instead of "/run/lock" (the ProgramData
    // folder on Windows), for this process, so that tests neither meet nor
    // leave locks in the computer's own place; "" goes back to it. Returns
    // the base before. The programs never call it. Not to be called while
    // another thread takes a lock. Cannot fail.
    static std::string setBaseForTests(const std::string& base);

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
