#include "flash/DecipheredPieces.h"

#include <algorithm>

#include "firmware/core/FirmwareKey.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes deciphered before the other thread is given them: small enough to be
// taken while still in the processor's cache.
constexpr std::size_t kPiece = std::size_t{256} << 10;

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void DecipheredPieces::decipher(const std::string& key, unsigned char* data, std::size_t length) {
    FirmwareCipherStream cipher(reinterpret_cast<const unsigned char*>(key.data()), key.size());
    for (std::size_t at = 0; at < length;) {
        const std::size_t n = std::min(kPiece, length - at);
        cipher.apply(data + at, n);
        at += n;
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            out_ = at;
        }
        more_.notify_all();
    }
    end();
}

std::size_t DecipheredPieces::waitPast(std::size_t taken, bool& done) {
    std::unique_lock<std::mutex> lock(mutex_);
    more_.wait(lock, [&] { return out_ > taken || done_; });
    // The last piece is published before the end is, so `done` means all are out.
    done = done_;
    return out_;
}

void DecipheredPieces::end() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    more_.notify_all();
}
