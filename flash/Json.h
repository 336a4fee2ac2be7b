#pragma once
// Writing the JSON that orvik-flash prints for scripts: one object a line
// (JSON lines), built with nlohmann's JSON library.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// `text` as a JSON string, quotes included, always valid UTF-8: quote,
// backslash and control bytes escaped, well-formed UTF-8 as it is, and each
// byte that is not part of it given as U+FFFD. Cannot fail.
std::string jsonString(const std::string& text);

// The bytes of `text` in lowercase hex, two digits a byte. Cannot fail.
std::string hexBytes(const std::string& text);

// True when all of `text` is well-formed UTF-8. Cannot fail.
bool isUtf8(const std::string& text);

// One JSON object, its fields in the order given.
class JsonObject {
public:
    JsonObject();
    ~JsonObject();
    JsonObject(const JsonObject& other);
    JsonObject& operator=(const JsonObject& other);

    // A string field; for a `value` that is not UTF-8, whose string then
    // holds U+FFFD in place of the bad bytes, its exact bytes follow in hex
    // as `key`_hex ("file_hex", "header_hex", "port_hex").
    JsonObject& text(const char* key, const std::string& value);
    JsonObject& number(const char* key, std::int64_t value);
    JsonObject& flag(const char* key, bool value);
    JsonObject& null(const char* key);
    JsonObject& object(const char* key, const JsonObject& value);
    JsonObject& list(const char* key, const std::vector<JsonObject>& values);
    // A list of strings, each made valid UTF-8 as text() does (no _hex).
    JsonObject& texts(const char* key, const std::vector<std::string>& values);
    // The object on one line, braces included. Cannot fail.
    std::string str() const;

private:
    std::unique_ptr<nlohmann::ordered_json> value_;
};

// An event of `send`: an object whose first field is "event": `name`.
JsonObject jsonEvent(const char* name);

// Writes `object` as one line to `out` and flushes it, so that a script
// reading line by line gets it at once. A failed write leaves `out` failed.
void emitJson(std::ostream& out, const JsonObject& object);
