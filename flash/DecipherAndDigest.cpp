/*
 * Computes a SHA-256 on a worker thread while the calling thread deciphers the same buffer in
 * place. The function from decipher() starts the worker, then publishes pieces through pieces_;
 * digestPieces() hashes each published range and leaves ok_ and hex_ for finish(), which reads
 * them after the join. When no worker was started, finish() hashes the buffer itself.
 */
#include "flash/DecipherAndDigest.h"

#include <utility>

#include "flash/Digest.h"

// ---------------------------------------------------------------------------
// Implementation

DecipherAndDigest::DecipherAndDigest(std::string key) : key_(std::move(key)) {}

DecipherAndDigest::~DecipherAndDigest() {
    pieces_.end();
    if (worker_.joinable())
        worker_.join();
}

Decipher DecipherAndDigest::decipher() {
    return [this](char* data, std::size_t length) {
        auto* bytes = reinterpret_cast<unsigned char*>(data);
        data_ = bytes;
        worker_ = std::thread(&DecipherAndDigest::digestPieces, this);
        pieces_.decipher(key_, bytes, length);
    };
}

void DecipherAndDigest::digestPieces() {
    Sha256Stream digest;
    bool ok = true;
    std::size_t taken = 0;
    for (bool done = false; !done;) {
        const std::size_t out = pieces_.waitPast(taken, done);
        // The last wake can bring the end alone, with no new bytes to hash.
        if (out > taken)
            ok = digest.update(data_ + taken, out - taken) && ok;
        taken = out;
    }
    std::string hex;
    ok_ = digest.finish(hex) && ok;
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
