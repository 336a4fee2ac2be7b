#pragma once
// Writing the JSON that orvik-flash prints for scripts.

#include <cstdint>
#include <string>

// `text` as a JSON string, quotes included: quote, backslash and control
// bytes escaped, every other byte as it is, so UTF-8 names stay UTF-8.
// Cannot fail.
std::string jsonString(const std::string& text);

// One JSON object, built field by field in the order given.
class JsonObject {
public:
    JsonObject& text(const char* key, const std::string& value);
    JsonObject& number(const char* key, std::int64_t value);
    JsonObject& flag(const char* key, bool value);
    // `json` must already be JSON (an object, an array, null).
    JsonObject& raw(const char* key, const std::string& json);
    // The object, braces included.
    std::string str() const { return body_ + "}"; }

private:
    JsonObject& key(const char* key);
    std::string body_ = "{";
};
