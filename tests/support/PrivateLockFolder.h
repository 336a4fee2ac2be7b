#pragma once
// The port locks of a test run, kept apart from every other run's. Inline:
// each test program links the lock of its own MIDI library.

#include <filesystem>
#include <string>

#include "midi/service/PortLock.h"
#include "tests/support/ScratchDir.h"

// The port locks of this process put in a scratch folder of its own while it
// lives, then back where they were (PortLock::setBaseForTests), so that they meet no other run's
// (the same port names are used by every test, and by tests run at the same time) and the
// computer's own lock folder is left as it was. Programs started by a test take theirs in the
// computer's place: tests/private-shm.sh
// --private-lock gives them one of their own.
class PrivateLockFolder {
public:
    PrivateLockFolder() {
        std::filesystem::create_directory(path());
        std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
        before_ = PortLock::setBaseForTests(path());
    }
    ~PrivateLockFolder() { PortLock::setBaseForTests(before_); }
    PrivateLockFolder(const PrivateLockFolder&) = delete;
    PrivateLockFolder& operator=(const PrivateLockFolder&) = delete;

    // The folder that stands for /run/lock now: the lock folder is made in it.
    std::string path() const { return dir_.path("runtime"); }

private:
    ScratchDir dir_;
    std::string before_; // the base in use before, given back at the end
};
