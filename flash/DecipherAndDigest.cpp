#include "flash/DecipherAndDigest.h"

#include <algorithm>
#include <utility>

#include "firmware/core/FirmwareKey.h"
#include "flash/Digest.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Bytes deciphered before the digest is given them: small enough to be
// digested while still in the processor's cache.
constexpr std::size_t kPiece = std::size_t{256} << 10;

} // namespace

// ---------------------------------------------------------------------------
// Implementation

DecipherAndDigest::DecipherAndDigest(std::string key) : key_(std::move(key)) {}

DecipherAndDigest::~DecipherAndDigest() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        done_ = true;
    }
    more_.notify_one();
    if (worker_.joinable())
        worker_.join();
}

Decipher DecipherAndDigest::decipher() {
    return [this](char* data, std::size_t length) {
        auto* bytes = reinterpret_cast<unsigned char*>(data);
        data_ = bytes;
        worker_ = std::thread(&DecipherAndDigest::digestPieces, this);
        FirmwareCipherStream cipher(reinterpret_cast<const unsigned char*>(key_.data()),
                                    key_.size());
        for (std::size_t at = 0; at < length;) {
            const std::size_t n = std::min(kPiece, length - at);
            cipher.apply(bytes + at, n);
            at += n;
            {
                const std::lock_guard<std::mutex> lock(mutex_);
                ready_ = at;
            }
            more_.notify_one();
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        more_.notify_one();
    };
}

void DecipherAndDigest::digestPieces() {
    Sha256Stream digest;
    bool ok = true;
    std::size_t taken = 0;
    for (;;) {
        std::size_t ready = 0;
        bool done = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            more_.wait(lock, [&] { return ready_ > taken || done_; });
            ready = ready_;
            done = done_;
        }
        if (ready > taken)
            ok = digest.update(data_ + taken, ready - taken) && ok;
        taken = ready;
        // The last piece is published before the end is, under one lock.
        if (done)
            break;
    }
    std::string hex;
    ok = digest.finish(hex) && ok;
    const std::lock_guard<std::mutex> lock(mutex_);
    ok_ = ok;
    hex_ = hex;
}

bool DecipherAndDigest::finish(const unsigned char* plain, std::size_t length, std::string& hex) {
    if (!worker_.joinable())
        return sha256Digest(plain, length, hex);
    worker_.join();
    if (!ok_)
        return false;
    hex = hex_;
    return true;
}
