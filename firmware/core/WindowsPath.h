#pragma once
// Paths and errors for the Windows seams: the programs carry paths as UTF-8,
// Windows takes them as UTF-16 through its wide-character calls.

#include <string>

// `path` as UTF-16. A path that is not valid UTF-8 is taken in the ANSI code
// page, as the narrow calls would have taken it. Cannot fail but for want of
// memory (std::bad_alloc).
std::wstring widePath(const std::string& path);

// `path` from a wide-character call as UTF-8. Cannot fail but for want of
// memory (std::bad_alloc).
std::string utf8Path(const std::wstring& path);

// The errno value nearest to the Windows error `error` (from GetLastError),
// for the texts strerror gives; EIO for one it does not know. Cannot fail.
int errnoFromWindows(unsigned long error);
