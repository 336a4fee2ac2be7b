// Writing JSON for scripts: always valid UTF-8, whatever bytes a name holds.

#include "flash/Json.h"

#include <cstdio>

#include "firmware/core/ShownText.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
constexpr char kReplacement[] = "\xef\xbf\xbd";

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8SequenceAt(text, pos);
        // A bad byte costs one replacement character and one step forward, so a well-formed
        // sequence right after it is still recognised.
        if (length == 0) {
            out += kReplacement;
            ++pos;
            continue;
        }
        if (length > 1) {
            out.append(text, pos, length);
            pos += length;
            continue;
        }
        // Only one-byte sequences get here, so the escapes below never cut into a multi-byte
        // character.
        const char c = text[pos++];
        const unsigned char b = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (isControlByte(b)) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", b);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

std::string hexBytes(const std::string& text) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(text.size() * 2);
    for (const char c : text) {
        // Where char is signed, a byte such as 0xe9 would be negative and index before the table;
        // unsigned, it gives "e", then "9".
        const unsigned char b = static_cast<unsigned char>(c);
        hex += kDigits[b >> 4];
        hex += kDigits[b & 0x0F];
    }
    return hex;
}

bool isUtf8(const std::string& text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8SequenceAt(text, pos);
        if (length == 0)
            return false;
        pos += length;
    }
    return true;
}

JsonObject& JsonObject::key(const char* key) {
    // The body starts as "{", so a length of 1 means no field yet and no comma. Duplicate names
    // are not checked for.
    if (body_.size() > 1)
        body_ += ',';
    body_ += jsonString(key);
    body_ += ':';
    return *this;
}

JsonObject& JsonObject::text(const char* name, const std::string& value) {
    key(name).body_ += jsonString(value);
    // For the name "file" and the bytes 61 ff, the extra field is "file_hex":"61ff". The temporary
    // name lasts until key() has copied it into the body.
    if (!isUtf8(value))
        key((std::string(name) + "_hex").c_str()).body_ += jsonString(hexBytes(value));
    return *this;
}

JsonObject& JsonObject::number(const char* name, std::int64_t value) {
    key(name).body_ += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::flag(const char* name, bool value) {
    key(name).body_ += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::raw(const char* name, const std::string& json) {
    // Goes in unescaped, so that a nested object or array keeps its structure.
    key(name).body_ += json;
    return *this;
}
