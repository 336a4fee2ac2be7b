/*
 * Converts between byte strings and wxString, for display and for file paths, and formats text;
 * fromFileSystem falls back on fromBytes when the path conversion fails.
 */
#include "ui/Text.h"

#include <wx/strconv.h>

#include <cstdarg>
#include <cstdio>

#include "firmware/core/ShownText.h"
#include "ui/UiPlatform.h"

wxString fromBytes(const std::string& text) {
    wxString s = wxString::FromUTF8(text.data(), text.size());
    // FromUTF8 returns an empty string for invalid input, so empty from non-empty bytes means
    // failure.
    if (s.empty() && !text.empty())
        s = wxString::From8BitData(text.data(), text.size());
    return s;
}

wxString fromBytes(const char* text) {
    return fromBytes(std::string(text ? text : ""));
}

wxString shownBytes(const std::string& bytes) {
    return wxString::FromUTF8(shownText(bytes));
}

std::string toFileSystem(const wxString& path) {
    const wxCharBuffer bytes = path.mb_str(fileNameConversion());
    return bytes.data() ? std::string(bytes.data(), bytes.length()) : std::string();
}

wxString fromFileSystem(const char* path) {
    wxString s(path, fileNameConversion());
    if (s.empty() && path && *path)
        s = fromBytes(path);
    return s;
}

std::string formatText(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    // For "ab", n is 2 and the size passed 3, counting the terminator; an error leaves the text
    // empty.
    if (n > 0)
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    va_end(again);
    return text;
}
