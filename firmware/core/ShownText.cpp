// Showing outside bytes as safe text: one rule for the terminal, the window
// and the JSON of orvik-flash.

#include "firmware/core/ShownText.h"

#include <algorithm>

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr unsigned char kDelete = 0x7F;

bool isContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// True for a well-formed sequence that is a control character, breaks a
// line or reorders the text around it: C1 controls (U+0080 to U+009F),
// U+2028 and U+2029, and the marks, embeddings, overrides and isolates of
// bidirectional text (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069), which could show a size or a name backwards.
bool isControlSequence(const std::string& text, std::size_t pos, std::size_t length) {
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    if (length == 2)
        return (b(0) == 0xC2 && b(1) < 0xA0) || (b(0) == 0xD8 && b(1) == 0x9C);
    if (length != 3 || b(0) != 0xE2)
        return false;
    if (b(1) == 0x80)
        return b(2) == 0x8E || b(2) == 0x8F || (b(2) >= 0xA8 && b(2) <= 0xAE);
    return b(1) == 0x81 && b(2) >= 0xA6 && b(2) <= 0xA9;
}

// The escape of a byte that has a name of its own, or null.
const char* namedEscape(unsigned char b) {
    switch (b) {
    case '\\':
        return "\\\\";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        return nullptr;
    }
}

void appendHex(std::string& out, unsigned char b) {
    static const char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
}

// What one character of `text` at `pos` shows as: its bytes, or their
// escape. `named`: "\n", "\r" and "\t" for those bytes, else "\x" for them
// too. Sets `length` to the bytes it covers. The backslash is left to the
// caller.
std::string shownCharacter(const std::string& text, std::size_t pos, bool named,
                           std::size_t& length) {
    const unsigned char b = static_cast<unsigned char>(text[pos]);
    const std::size_t sequence = utf8SequenceAt(text, pos);
    std::string out;
    if (named && namedEscape(b)) {
        out = namedEscape(b);
        length = 1;
    } else if (sequence == 0) {
        appendHex(out, b);
        length = 1;
    } else if (isControlByte(b) || isControlSequence(text, pos, sequence)) {
        for (std::size_t i = 0; i < sequence; ++i)
            appendHex(out, static_cast<unsigned char>(text[pos + i]));
        length = sequence;
    } else {
        out.assign(text, pos, sequence);
        length = sequence;
    }
    return out;
}

bool isLowerHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// True when what `text` has at `pos` shows as the start of an escape: an
// escaped character, or a literal "x" and two lowercase hex digits.
bool readsAsEscape(const std::string& text, std::size_t pos) {
    if (pos >= text.size())
        return false;
    if (text[pos] == 'x')
        return pos + 2 < text.size() && isLowerHexDigit(text[pos + 1]) &&
               isLowerHexDigit(text[pos + 2]);
    std::size_t length = 0;
    return shownCharacter(text, pos, false, length)[0] == '\\';
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::size_t utf8SequenceAt(const std::string& text, std::size_t pos) {
    if (pos >= text.size())
        return 0;
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = at(0);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            high = 0x9F; // U+D800 to U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F; // past U+10FFFF
    } else {
        return 0;
    }
    if (text.size() - pos < length || at(1) < low || at(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (!isContinuation(at(i)))
            return 0;
    return length;
}

bool isControlByte(unsigned char byte) {
    return byte < 0x20 || byte == kDelete;
}

std::size_t firstControlByte(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (isControlByte(static_cast<unsigned char>(text[i])))
            return i;
    return std::string::npos;
}

std::string shownText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        if (text[pos] == '\\') {
            out += "\\\\";
            ++pos;
            continue;
        }
        std::size_t length = 0;
        out += shownCharacter(text, pos, true, length);
        pos += length;
    }
    return out;
}

std::string shownWindowsPath(const std::string& path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t pos = 0; pos < path.size();) {
        if (path[pos] == '\\') {
            const std::size_t end = std::min(path.find_first_not_of('\\', pos), path.size());
            const std::size_t run = end - pos;
            out.append(readsAsEscape(path, end) ? 2 * run : run, '\\');
            pos = end;
            continue;
        }
        std::size_t length = 0;
        out += shownCharacter(path, pos, false, length);
        pos += length;
    }
    return out;
}

std::string shownPath(const std::string& path) {
#ifdef _WIN32
    return shownWindowsPath(path);
#else
    return shownText(path);
#endif
}
