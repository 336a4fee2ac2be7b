#include "flash/Json.h"

#include <cstdio>

std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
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
            if (b < 0x20 || b == 0x7f) {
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

JsonObject& JsonObject::key(const char* key) {
    if (body_.size() > 1)
        body_ += ',';
    body_ += jsonString(key);
    body_ += ':';
    return *this;
}

JsonObject& JsonObject::text(const char* name, const std::string& value) {
    key(name).body_ += jsonString(value);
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
    key(name).body_ += json;
    return *this;
}
