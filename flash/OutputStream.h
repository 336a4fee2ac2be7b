#pragma once
// Standard output as a stream that keeps why a write failed, so that a
// command can say so rather than end as if its output had been read.

#include <cstddef>
#include <ostream>
#include <streambuf>
#include <string>

// A stream buffer that writes to a descriptor, buffered until each flush.
class DescriptorBuffer : public std::streambuf {
public:
    // Writes to descriptor `fd`, which it does not close. Cannot fail.
    explicit DescriptorBuffer(int fd);
    ~DescriptorBuffer() override;
    DescriptorBuffer(const DescriptorBuffer&) = delete;
    DescriptorBuffer& operator=(const DescriptorBuffer&) = delete;

    // errno of the first write that failed; 0 while none has.
    int error() const { return error_; }

protected:
    int_type overflow(int_type c) override;
    std::streamsize xsputn(const char* text, std::streamsize n) override;
    int sync() override;

private:
    // Writes `length` bytes at `data` whole; false once a write has failed.
    bool writeAll(const char* data, std::size_t length);

    int fd_;
    int error_ = 0;
    std::string pending_;
};

// Why writing to `out` failed: the system's error of its DescriptorBuffer,
// EIO for any other stream. Call it once `out` has failed. Cannot fail.
int writeError(std::ostream& out);
