#include "flash/Firmware.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "firmware/core/FirmwareKey.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/FlashPlatform.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// A key file is a few bytes; anything longer is not one.
constexpr std::size_t kKeyFileLimit = 64;

// Compares ranges because isalpha depends on the locale and is undefined for a negative char.
bool isAsciiLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

} // namespace

// ---------------------------------------------------------------------------
// Implementation

bool chooseKey(const std::string& path, std::string& key, Console& console) {
    if (path.empty())
        return true;
    // The key file's name is a path, shown as paths are; the rest as text.
    const auto fail = [&console, &path](const std::string& before, const std::string& after) {
        complain(console, shownText(before) + shownPath(path) + shownText(after));
        return false;
    };
    // Opened as a firmware file is: a FIFO or a device would make it wait.
    int openError = 0;
    const int fd = openRegularFile(path.c_str(), openError);
    if (fd < 0)
        return fail("cannot open the key file ",
                    std::string(": ") +
                        (openError != 0 ? std::strerror(openError) : "not a regular file"));
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
    if (!file) {
        const int error = errno;
        close(fd);
        return fail("cannot open the key file ", std::string(": ") + std::strerror(error));
    }
    char buffer[kKeyFileLimit + 1];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get());
    if (std::ferror(file.get()))
        return fail("cannot read the key file ", std::string(": ") + std::strerror(errno));
    std::string text(buffer, n);
    // A key written with echo or an editor ends with a line end.
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    bool letters = text.size() == kKeyLength;
    for (const char c : text)
        letters = letters && isAsciiLetter(c);
    if (!letters)
        return fail("the key file ", " does not hold a key: 16 ASCII letters (A-Z, a-z)");
    key = text;
    return true;
}

std::string openFailureReason(const std::string& path) {
    if (folderAt(path))
        return "it is a folder";
    int error = 0;
    const int fd = openRegularFile(path.c_str(), error);
    if (fd >= 0) {
        close(fd);
        return "";
    }
    return error != 0 ? std::strerror(error) : "not a regular file";
}

StreamSummary summarize(const LoadedFirmware& firmware) {
    StreamSummary summary;
    summary.plan = firmware.plan;
    summary.fault = firmware.fault;
    summary.slow = firmware.longer;
    return summary;
}

std::string faultText(const StreamFault& fault) {
    std::string text = describeFault(fault.kind);
    if (fault.kind != StreamFault::None && fault.kind != StreamFault::Empty)
        text += ", at byte " + std::to_string(fault.offset) + " of the stream";
    return text;
}

const char* faultName(StreamFault::Kind kind) {
    switch (kind) {
    case StreamFault::None:
        return "none";
    case StreamFault::Empty:
        return "empty";
    case StreamFault::OutsideMessage:
        return "outside_message";
    case StreamFault::StatusInsideMessage:
        return "status_inside_message";
    case StreamFault::Unterminated:
        return "unterminated";
    }
    return "unknown";
}

std::string wrongKeyHint(const LoadedFirmware& firmware) {
    const bool notSysex =
        firmware.fault.kind != StreamFault::None && firmware.fault.kind != StreamFault::Empty;
    return firmware.container && notSysex ? " (made with another key?)" : "";
}

std::string loadFailureText(LoadResult result, const LoadedFirmware& firmware,
                            const std::string& path, const std::string& name) {
    std::string text = loadResultText(result);
    if (result == LoadResult::BadStream)
        text += ": " + faultText(firmware.fault) + wrongKeyHint(firmware);
    text += ": " + name;
    const std::string reason = result == LoadResult::OpenFailed ? openFailureReason(path) : "";
    return reason.empty() ? text : text + ": " + reason;
}

std::string tooLongText(std::size_t largest, std::size_t limit, const std::string& name) {
    return std::string(loadResultText(LoadResult::TooLong)) + ": " + std::to_string(largest) +
           " bytes, at most " + std::to_string(limit) + ": " + name;
}

std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string durationText(std::chrono::milliseconds duration) {
    const long long ms = duration.count();
    char text[48];
    // Above a minute the seconds are cut, not rounded: 61999 ms gives "1 min 1 s".
    if (ms < 60000)
        std::snprintf(text, sizeof text, "%.1f s", static_cast<double>(ms) / 1000);
    else
        std::snprintf(text, sizeof text, "%lld min %lld s", ms / 60000, (ms % 60000) / 1000);
    return text;
}
