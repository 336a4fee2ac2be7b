#pragma once
// Writing the JSON that orvik-flash prints for scripts.

#include <cstdint>
#include <string>

// `text` as a JSON string, quotes included, always valid UTF-8: quote,
// backslash and control bytes escaped, well-formed UTF-8 as it is, and each
// byte that is not part of it given as U+FFFD. Cannot fail.
std::string jsonString(const std::string& text);

// The bytes of `text` in lowercase hex, two digits a byte. Cannot fail.
std::string hexBytes(const std::string& text);

// True when all of `text` is well-formed UTF-8. Cannot fail.
bool isUtf8(const std::string& text);

// One JSON object, built field by field in the order given.
class JsonObject {
public:
    // A string field; for a `value` that is not UTF-8, whose string then
    // holds U+FFFD in place of the bad bytes, its exact bytes follow in hex
    // as `key`_hex ("file_hex", "header_hex", "port_hex").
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
