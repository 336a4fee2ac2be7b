#include "tests/support/PrivateLockFolder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

PrivateLockFolder::PrivateLockFolder() {
    if (const char* now = std::getenv("XDG_RUNTIME_DIR")) {
        had_ = true;
        before_ = now;
    }
    std::filesystem::create_directory(path());
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
}

PrivateLockFolder::~PrivateLockFolder() {
    if (had_)
        setenv("XDG_RUNTIME_DIR", before_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}
