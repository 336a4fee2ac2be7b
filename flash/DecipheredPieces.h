#pragma once
// A payload deciphered in place piece by piece, while a thread of another's
// takes each piece as soon as it is out: info's digest, unpack's write.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

class DecipheredPieces {
public:
    // Deciphers `length` bytes at `data` in place with the firmware cipher
    // under `key` (the firmware key when it is empty), one piece after
    // another, then ends. Good for one call.
    void decipher(const std::string& key, unsigned char* data, std::size_t length);

    // Waits until more than `taken` bytes are out or no more will come;
    // returns how many are out, and in `done` whether no more will come.
    std::size_t waitPast(std::size_t taken, bool& done);

    // No more pieces will come, also when decipher() was never called.
    void end();

private:
    std::mutex mutex_;
    std::condition_variable more_;
    std::size_t out_ = 0; // bytes deciphered so far
    bool done_ = false;
};
