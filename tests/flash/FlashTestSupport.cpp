/*
 * Checks and picks apart the text a program printed, and reads files back, for use in test
 * assertions. A hand-written recursive descent reader walks JSON by one shared position and builds
 * no values. Its first failure ends the walk, and that position becomes the byte given in the
 * reason. One UTF-8 length function serves both the JSON strings and the plain text check, so the
 * two agree on what is well formed. The file helpers pass their path through scratchPath before
 * touching the disk.
 */
#include "tests/flash/FlashTestSupport.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace {

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0; written from
// RFC 3629's table, apart from the program's decoder.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    // Past the end this gives 0x100, which lies outside all the byte ranges below, so a sequence
    // cut short by the end of the text gets 0 without separate length checks.
    const auto at = [&](std::size_t k) {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u;
    };
    const unsigned b = at(i);
    const auto tail = [&](std::size_t k) { return at(k) >= 0x80 && at(k) <= 0xBF; };
    if (b <= 0x7F)
        return 1;
    // C0 and C1 could only begin overlong forms of ASCII, so they fall through to the final 0.
    if (b >= 0xC2 && b <= 0xDF)
        return tail(i + 1) ? 2 : 0;
    // After E0 a second byte below A0 would be an overlong form: E0 80 80 gets 0, E0 A0 80 gets 3.
    if (b == 0xE0)
        return at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF && tail(i + 2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    // ED with a second byte from A0 on would encode a surrogate, U+D800 to U+DFFF.
    if (b == 0xED)
        return at(i + 1) >= 0x80 && at(i + 1) <= 0x9F && tail(i + 2) ? 3 : 0;
    if (b == 0xF0)
        return at(i + 1) >= 0x90 && at(i + 1) <= 0xBF && tail(i + 2) && tail(i + 3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    // F4 8F BF BF is U+10FFFF, the last code point; a second byte of 90 or more would pass it.
    if (b == 0xF4)
        return at(i + 1) >= 0x80 && at(i + 1) <= 0x8F && tail(i + 2) && tail(i + 3) ? 4 : 0;
    return 0;
}

// A JSON reader that only checks (RFC 8259), one value from `pos` on.
class JsonChecker {
public:
    // Keeps a reference, so the text must outlive the checker.
    explicit JsonChecker(const std::string& text) : s_(text) {}
    bool whole(std::string& why) {
        // White space after the value is skipped before the end test. If the value was good but
        // bytes remain, no reason has been recorded, which is how the message below knows to blame
        // trailing text.
        const bool ok = value() && (space(), pos_ == s_.size());
        if (!ok)
            why =
                (why_.empty() ? "text after the value" : why_) + " at byte " + std::to_string(pos_);
        return ok;
    }

private:
    // Returns false so that callers can fail and return in one expression; a reason already
    // recorded is kept.
    bool fail(const char* why) {
        if (why_.empty())
            why_ = why;
        return false;
    }
    void space() {
        // strchr also finds the terminating NUL of its list, so a NUL byte in the text has to be
        // ruled out separately.
        while (pos_ < s_.size() && std::strchr(" \t\n\r", s_[pos_]) && s_[pos_] != '\0')
            ++pos_;
    }
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (s_.compare(pos_, n, word) != 0)
            return fail("an unknown word");
        pos_ += n;
        return true;
    }
    bool digits() {
        const std::size_t from = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
            ++pos_;
        return pos_ > from || fail("a number without digits");
    }
    // Called with at least one byte left, for whatever starts no other kind of value; a stray
    // letter therefore reports a number without digits.
    bool number() {
        if (s_[pos_] == '-')
            ++pos_;
        // A leading zero stands alone. In "01" the number ends after the 0, and the caller then
        // rejects the 1 as text that does not belong.
        if (pos_ < s_.size() && s_[pos_] == '0')
            ++pos_;
        else if (!digits())
            return false;
        if (pos_ < s_.size() && s_[pos_] == '.' && (++pos_, !digits()))
            return false;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            return digits();
        }
        return true;
    }
    bool string() {
        ++pos_; // the opening quote
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return fail("a raw control byte in a string");
            if (c == '\\') {
                // A backslash as the last byte gives NUL here, which ends in the bad escape
                // branch.
                const char e = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
                if (e == 'u') {
                    for (std::size_t k = pos_ + 2; k < pos_ + 6; ++k)
                        if (k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[k])))
                            return fail("a bad \\u escape");
                    pos_ += 6;
                } else if (e != '\0' && std::strchr("\"\\/bfnrt", e)) {
                    pos_ += 2;
                } else {
                    return fail("a bad escape");
                }
                continue;
            }
            // Steps over a whole sequence at a time, so a continuation byte is never taken for the
            // start of a character.
            const std::size_t n = utf8Length(s_, pos_);
            if (n == 0)
                return fail("a byte that is not UTF-8");
            pos_ += n;
        }
        return fail("a string without its closing quote");
    }
    // Reads an object when `keyed`, otherwise an array, and calls back into value() for what it
    // holds.
    bool members(char close, bool keyed) {
        ++pos_; // the opening bracket
        space();
        // The closing bracket straight after the opening one is accepted only here. After a comma
        // the loop demands another member, so "[1,]" fails.
        if (pos_ < s_.size() && s_[pos_] == close) {
            ++pos_;
            return true;
        }
        for (;;) {
            space();
            if (keyed) {
                if (pos_ >= s_.size() || s_[pos_] != '"')
                    return fail("a key that is not a string");
                if (!string())
                    return false;
                space();
                if (pos_ >= s_.size() || s_[pos_] != ':')
                    return fail("a key without a colon");
                ++pos_;
            }
            if (!value())
                return false;
            space();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == close) {
                ++pos_;
                return true;
            }
            return fail("a list without a comma or its end");
        }
    }
    bool value() {
        space();
        if (pos_ >= s_.size())
            return fail("no value");
        switch (s_[pos_]) {
        case '{':
            return members('}', true);
        case '[':
            return members(']', false);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    const std::string& s_;
    std::size_t pos_ = 0;
    std::string why_;
};

} // namespace

// On success `why` keeps whatever it held before.
bool isJson(const std::string& text, std::string& why) {
    return JsonChecker(text).whole(why);
}

bool isJsonLines(const std::string& text, std::string& why) {
    std::istringstream lines(text);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        if (!isJson(line, why)) {
            why = "line " + std::to_string(count) + ": " + why;
            return false;
        }
    }
    why = count == 0 ? "no line" : "";
    return count > 0;
}

// Only one line end is dropped, so "a\nb\n" gives "b" while "a\n\n" gives the empty line after
// "a".
std::string lastLine(const std::string& text) {
    std::string body = text;
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    const std::size_t start = body.rfind('\n');
    return start == std::string::npos ? body : body.substr(start + 1);
}

bool isUtf8Text(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        // At least 1 for a good sequence, so the loop moves on; empty text passes.
        const std::size_t n = utf8Length(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

std::string field(const std::string& text, const std::string& label) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t at = line.find(label);
        // A label further along a line, after other words, does not count, and the search goes on
        // with the next line.
        if (at != std::string::npos && line.find_first_not_of(' ') == at)
            return line.substr(line.find_first_not_of(' ', at + label.size()));
    }
    return "";
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

Bytes readBytes(const std::string& path) {
    // Binary mode keeps line ends and other bytes as they are on disk.
    std::ifstream in(scratchPath(path), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    // With the error_code overload a path that cannot be examined reads as absent instead of
    // throwing.
    std::error_code error;
    return std::filesystem::exists(scratchPath(path), error);
}
