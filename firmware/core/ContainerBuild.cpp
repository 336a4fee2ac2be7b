// Containers made from a plain stream, and what the writers of both systems
// share.

#include "firmware/core/ContainerWriter.h"

#include <algorithm>
#include <cstring>

#include "firmware/core/FirmwareKey.h"

// ---------------------------------------------------------------------------
// Implementation

bool makeHeaderField(const std::string& text, char (&field)[kHeaderSize]) {
    // A zero inside the text is refused because headerText stops at the first one and would show
    // only part of it.
    if (text.size() > kMaxHeaderText || text.find('\0') != std::string::npos)
        return false;
    std::memset(field, 0, kHeaderSize);
    std::memcpy(field, text.data(), text.size());
    return true;
}

std::vector<unsigned char> buildContainer(const char (&field)[kHeaderSize],
                                          const unsigned char* plain, std::size_t length,
                                          const unsigned char* key, std::size_t keyLength) {
    std::vector<unsigned char> out(kHeaderSize + length);
    std::memcpy(out.data(), field, kHeaderSize);
    // The header stays plain and the cipher starts afresh at the first payload byte. An empty
    // payload never touches `plain`.
    if (length > 0) {
        std::memcpy(out.data() + kHeaderSize, plain, length);
        firmwareCipher(out.data() + kHeaderSize, length, key, keyLength);
    }
    return out;
}

// With no feed everything is ready from the start, so available() never reaches the null feed_.
FedBytes::FedBytes(WriteFeed* feed, std::size_t length)
    : feed_(feed), length_(length), ready_(feed ? 0 : length) {}

std::size_t FedBytes::available(std::size_t written) {
    // The feed is asked only once all it had ready is written. Its answer is held between written
    // and length_: at 40 of 100, an answer of 250 yields 60, and one of 10 yields 0, on which
    // writeAll gives up.
    if (written == ready_ && written < length_)
        ready_ = std::max(written, std::min(feed_->ready(written), length_));
    return ready_ - written;
}
