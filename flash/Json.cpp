// Writing JSON for scripts: always valid UTF-8, whatever bytes a name holds.

#include "flash/Json.h"

#include <nlohmann/json.hpp>

#include <ostream>

#include "firmware/core/ShownText.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// U+FFFD REPLACEMENT CHARACTER, in UTF-8.
constexpr char kReplacement[] = "\xef\xbf\xbd";

// The control character the library leaves as it is, though valid JSON:
// escaped too, so that no string moves a terminal's cursor when shown.
constexpr char kDelete = '\x7f';
constexpr char kDeleteEscaped[] = "\\u007f";

// `text` as valid UTF-8: each byte outside a well-formed sequence becomes
// U+FFFD, byte by byte, as the _hex companion counts them.
std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t length = utf8SequenceAt(text, pos);
        if (length == 0) {
            out += kReplacement;
            ++pos;
            continue;
        }
        out.append(text, pos, length);
        pos += length;
    }
    return out;
}

// The library's text of `value`, on one line. Every string in it is valid
// UTF-8 already; the library's own replacement only backs that up.
std::string dumped(const nlohmann::ordered_json& value) {
    const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    // A raw 0x7F can stand only inside a string: keys and numbers are ours.
    for (const char c : text) {
        if (c == kDelete)
            out += kDeleteEscaped;
        else
            out += c;
    }
    return out;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::string jsonString(const std::string& text) {
    return dumped(nlohmann::ordered_json(validUtf8(text)));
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

JsonObject::JsonObject()
    : value_(std::make_unique<nlohmann::ordered_json>(nlohmann::ordered_json::object())) {}

JsonObject::~JsonObject() = default;

JsonObject::JsonObject(const JsonObject& other)
    : value_(std::make_unique<nlohmann::ordered_json>(*other.value_)) {}

JsonObject& JsonObject::operator=(const JsonObject& other) {
    *value_ = *other.value_;
    return *this;
}

JsonObject& JsonObject::text(const char* key, const std::string& value) {
    (*value_)[key] = validUtf8(value);
    if (!isUtf8(value))
        (*value_)[std::string(key) + "_hex"] = hexBytes(value);
    return *this;
}

JsonObject& JsonObject::number(const char* key, std::int64_t value) {
    (*value_)[key] = value;
    return *this;
}

JsonObject& JsonObject::flag(const char* key, bool value) {
    (*value_)[key] = value;
    return *this;
}

JsonObject& JsonObject::null(const char* key) {
    (*value_)[key] = nullptr;
    return *this;
}

JsonObject& JsonObject::object(const char* key, const JsonObject& value) {
    (*value_)[key] = *value.value_;
    return *this;
}

JsonObject& JsonObject::list(const char* key, const std::vector<JsonObject>& values) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const JsonObject& v : values)
        array.push_back(*v.value_);
    (*value_)[key] = std::move(array);
    return *this;
}

JsonObject& JsonObject::texts(const char* key, const std::vector<std::string>& values) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const std::string& v : values)
        array.push_back(validUtf8(v));
    (*value_)[key] = std::move(array);
    return *this;
}

std::string JsonObject::str() const {
    return dumped(*value_);
}

JsonObject jsonEvent(const char* name) {
    JsonObject event;
    event.text("event", name);
    return event;
}

void emitJson(std::ostream& out, const JsonObject& object) {
    out << object.str() << "\n";
    out.flush();
}
