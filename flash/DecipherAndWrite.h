#pragma once
// unpack's decipher with the plain stream written to its file on a second
// thread as the pieces come out; the file takes its name only once the load
// has found the stream good.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "firmware/core/ContainerWriter.h"
#include "firmware/core/FirmwareLoad.h"
#include "flash/DecipheredPieces.h"
#include "flash/FlashPlatform.h"

// One file's decipher and write. Declare it after the LoadedFirmware it
// deciphers: the thread reads that buffer until finish() or the destructor.
class DecipherAndWrite : private WriteFeed {
public:
    // The file to write, in the file system's encoding, and whether an
    // existing one is replaced.
    DecipherAndWrite(std::string key, std::string path, bool replace);
    // Gives the bytes up when finish() was not called.
    ~DecipherAndWrite() override;
    DecipherAndWrite(const DecipherAndWrite&) = delete;
    DecipherAndWrite& operator=(const DecipherAndWrite&) = delete;

    // The decipher to load with: the firmware cipher under the key (the
    // firmware key when it is empty), in pieces, each written as it is out.
    // Good for one call.
    Decipher decipher();

    // Whether the decipher was called, and so the write begun and not yet
    // finished.
    bool started() const { return worker_.joinable(); }

    // Ends the write begun: with `keep`, the file takes its name once every
    // byte is in it; without, nothing of it is left. Returns the write's
    // outcome (Abandoned without `keep`). Call once, when started().
    WriteOutcome finish(bool keep);

private:
    std::size_t ready(std::size_t written) override;
    bool keep() override;
    void end(bool keep);

    std::string key_;
    std::string path_;
    bool replace_;
    DecipheredPieces pieces_;
    std::mutex mutex_;
    std::condition_variable decided_;
    std::optional<bool> verdict_;
    // While the writer runs, the stop requests go to it: it holds them back
    // where the file's move into place must not be parted.
    std::optional<StopsToOtherThreads> stops_;
    std::thread worker_;
    // Written by the worker, read once it is joined.
    WriteOutcome outcome_;
};
