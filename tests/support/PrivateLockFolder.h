#pragma once
// The port locks of a test run, kept apart from every other run's.

#include <string>

#include "tests/support/ScratchDir.h"

// XDG_RUNTIME_DIR (LOCALAPPDATA on Windows) set to a scratch folder of its
// own while it lives, so the port locks of the program under test meet no
// other run's (the same port names are used by every test, and by tests run
// at the same time).
class PrivateLockFolder {
public:
    PrivateLockFolder();
    ~PrivateLockFolder();
    PrivateLockFolder(const PrivateLockFolder&) = delete;
    PrivateLockFolder& operator=(const PrivateLockFolder&) = delete;

    // The folder the variable names now.
    std::string path() const { return dir_.path("runtime"); }

private:
    ScratchDir dir_;
    bool had_ = false;
    std::string before_;
};
