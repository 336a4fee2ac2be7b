// Standard output written to its descriptor, its failures kept.

#include "flash/OutputStream.h"

#include <cerrno>

#include "flash/FlashPlatform.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes held before they are written even without a flush.
constexpr std::size_t kHeld = 64 * 1024;

} // namespace

// ---------------------------------------------------------------------------
// Implementation

DescriptorBuffer::DescriptorBuffer(int fd) : fd_(fd) {}

DescriptorBuffer::~DescriptorBuffer() {
    sync();
}

bool DescriptorBuffer::writeAll(const char* data, std::size_t length) {
    while (length > 0 && error_ == 0) {
        const long n = writeDescriptor(fd_, data, length);
        if (n <= 0) {
            error_ = n < 0 && errno != 0 ? errno : EIO;
            break;
        }
        data += n;
        length -= static_cast<std::size_t>(n);
    }
    return error_ == 0;
}

DescriptorBuffer::int_type DescriptorBuffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= kHeld && sync() != 0)
        return traits_type::eof();
    return c;
}

std::streamsize DescriptorBuffer::xsputn(const char* text, std::streamsize n) {
    const std::size_t length = static_cast<std::size_t>(n);
    if (pending_.size() + length < kHeld) {
        pending_.append(text, length);
        return n;
    }
    // A large piece (a whole container to standard output) goes straight on.
    if (sync() != 0 || !writeAll(text, length))
        return 0;
    return n;
}

int DescriptorBuffer::sync() {
    if (pending_.empty())
        return error_ == 0 ? 0 : -1;
    const bool written = writeAll(pending_.data(), pending_.size());
    pending_.clear();
    return written ? 0 : -1;
}

int writeError(std::ostream& out) {
    const auto* buffer = dynamic_cast<const DescriptorBuffer*>(out.rdbuf());
    return buffer && buffer->error() != 0 ? buffer->error() : EIO;
}
