/*
 * Converts paths between UTF-8 and UTF-16 and maps Windows error codes to errno values. Both
 * directions call the Windows conversion twice, first for the length and then to fill a string of
 * that size. An empty string stands for an empty path as well as for one that did not convert, and
 * widePath relies on that to choose its second code page.
 */
#include "firmware/core/WindowsPath.h"

#include <windows.h>

#include <cerrno>
#include <climits>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// `path` in `codePage` as UTF-16; empty when it does not convert.
std::wstring convert(const std::string& path, UINT codePage, DWORD flags) {
    // The Windows call counts in int and treats a zero length as an error, so both cases stop
    // here, before the cast below could lose bits.
    if (path.empty() || path.size() > static_cast<std::size_t>(INT_MAX))
        return std::wstring();
    const int length = static_cast<int>(path.size());
    const int needed = MultiByteToWideChar(codePage, flags, path.data(), length, nullptr, 0);
    if (needed <= 0)
        return std::wstring();
    std::wstring wide(static_cast<std::size_t>(needed), L'\0');
    if (MultiByteToWideChar(codePage, flags, path.data(), length, &wide[0], needed) != needed)
        return std::wstring();
    return wide;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::wstring widePath(const std::string& path) {
    // The strict flag makes malformed UTF-8 fail instead of turning into replacement characters,
    // which would hide the need for the ANSI attempt. A lone byte 0xE9, for one, fails here and
    // goes on to the second conversion.
    const std::wstring wide = convert(path, CP_UTF8, MB_ERR_INVALID_CHARS);
    return wide.empty() ? convert(path, CP_ACP, 0) : wide;
}

std::string utf8Path(const std::wstring& path) {
    if (path.empty() || path.size() > static_cast<std::size_t>(INT_MAX))
        return std::string();
    const int length = static_cast<int>(path.size());
    const int needed =
        WideCharToMultiByte(CP_UTF8, 0, path.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), length, &text[0], needed, nullptr, nullptr);
    return text;
}

int errnoFromWindows(unsigned long error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_INVALID_NAME:
        return EINVAL;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    }
    return EIO;
}
