#include "tests/support/PrivateLockFolder.h"

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>

namespace {

// The variable PortLock::folder() builds its folder on, and the C library's
// way of setting it: POSIX's setenv, or the Windows C library's _putenv_s
// (an empty value removes the variable there).
#ifdef _WIN32
constexpr char kLockVariable[] = "LOCALAPPDATA";
void setVariable(const char* name, const char* value) {
    _putenv_s(name, value);
}
void unsetVariable(const char* name) {
    _putenv_s(name, "");
}
#else
constexpr char kLockVariable[] = "XDG_RUNTIME_DIR";
void setVariable(const char* name, const char* value) {
    setenv(name, value, 1);
}
void unsetVariable(const char* name) {
    unsetenv(name);
}
#endif

} // namespace

PrivateLockFolder::PrivateLockFolder() {
    if (const char* now = std::getenv(kLockVariable)) {
        had_ = true;
        before_ = now;
    }
    std::filesystem::create_directory(path());
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
    setVariable(kLockVariable, path().c_str());
}

PrivateLockFolder::~PrivateLockFolder() {
    if (had_)
        setVariable(kLockVariable, before_.c_str());
    else
        unsetVariable(kLockVariable);
}
