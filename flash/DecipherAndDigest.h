#pragma once
// info's decipher with the plain stream's SHA-256 taken on a second thread
// as the pieces come out, so that the digest costs next to no time of its own.

#include <cstddef>
#include <string>
#include <thread>

#include "firmware/core/FirmwareLoad.h"
#include "flash/DecipheredPieces.h"

// One file's decipher and digest. Declare it after the LoadedFirmware it
// deciphers: the thread reads that buffer until finish() or the destructor.
class DecipherAndDigest {
public:
    explicit DecipherAndDigest(std::string key);
    ~DecipherAndDigest();
    DecipherAndDigest(const DecipherAndDigest&) = delete;
    DecipherAndDigest& operator=(const DecipherAndDigest&) = delete;

    // The decipher to load with: the firmware cipher under the key (the
    // firmware key when it is empty), in pieces, each handed on to the digest.
    // Good for one call.
    Decipher decipher();

    // Puts the SHA-256 of the plain stream `plain`, `length` bytes, in `hex`:
    // the digest taken as it was deciphered when the load deciphered it, else
    // taken now. Returns false, leaving `hex` untouched, when the library failed.
    bool finish(const unsigned char* plain, std::size_t length, std::string& hex);

private:
    void digestPieces();

    std::string key_;
    DecipheredPieces pieces_;
    std::thread worker_;
    const unsigned char* data_ = nullptr;
    // Written by the worker, read once it is joined.
    bool ok_ = false;
    std::string hex_;
};
