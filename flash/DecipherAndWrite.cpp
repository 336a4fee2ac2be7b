/*
 * Writes a buffer to a file on a worker thread while the calling thread deciphers it in place. The
 * writer gets this object as its feed: ready() blocks until more bytes are out, and keep() blocks
 * until there is a verdict. finish() sets that verdict, joins the worker and only then reads
 * outcome_.
 */
#include "flash/DecipherAndWrite.h"

#include <utility>

// ---------------------------------------------------------------------------
// Implementation

DecipherAndWrite::DecipherAndWrite(std::string key, std::string path, bool replace)
    : key_(std::move(key)), path_(std::move(path)), replace_(replace) {}

DecipherAndWrite::~DecipherAndWrite() {
    if (worker_.joinable())
        finish(false);
}

Decipher DecipherAndWrite::decipher() {
    return [this](char* data, std::size_t length) {
        auto* bytes = reinterpret_cast<unsigned char*>(data);
        worker_ = std::thread([this, bytes, length] {
            outcome_ = writeFileAtomically(path_.c_str(), bytes, length, replace_, this);
        });
        stops_.emplace();
        pieces_.decipher(key_, bytes, length);
    };
}

WriteOutcome DecipherAndWrite::finish(bool keep) {
    end(keep);
    worker_.join();
    stops_.reset();
    return outcome_;
}

std::size_t DecipherAndWrite::ready(std::size_t written) {
    bool done = false;
    return pieces_.waitPast(written, done);
}

bool DecipherAndWrite::keep() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate also covers a verdict given before this wait began, whose notification would
    // have been missed.
    decided_.wait(lock, [&] { return verdict_.has_value(); });
    return *verdict_;
}

void DecipherAndWrite::end(bool keep) {
    pieces_.end();
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        verdict_ = keep;
    }
    decided_.notify_all();
}
