#pragma once
// The one way a firmware file is loaded, by the window, orvik-flash and the
// tools alike: read, decipher, check and plan, so that none of them can
// give another verdict on the same file.

#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/SysexStream.h"

// The limit for a front end that sends through no MIDI service yet: no
// message is too long.
constexpr std::size_t kAnyMessageSize = std::numeric_limits<std::size_t>::max();

// Deciphers a container's payload, `length` bytes in place: the window
// through its Crypt, everything else through decipherWith.
using Decipher = std::function<void(char* data, std::size_t length)>;

// The firmware cipher under `key`, or under the firmware key when `key` is
// empty. Cannot fail.
Decipher decipherWith(const std::string& key);

// A firmware file in memory, a container's payload deciphered, with what its
// check found.
struct LoadedFirmware {
    bool container = false;
    FirmwareImage image;
    StreamFault fault; // of the plain stream; kind None when well formed
    TransferPlan plan; // of the plain stream, at the pace
    std::vector<MessageSize> longer; // the plan's messages longer than the load's listOver

    const unsigned char* data() const {
        return reinterpret_cast<const unsigned char*>(image.data.get());
    }
    std::size_t size() const { return static_cast<std::size_t>(image.length); }
    std::string header() const { return headerText(image.header); }
};

// True for a file read whole whose plain stream holds no message: an empty
// dump, a container of its header alone. Cannot fail.
bool nothingToSend(LoadResult result);

// True when the file was read whole and deciphered, whatever its stream
// holds: Loaded or a verdict on the stream. Cannot fail.
bool wasRead(LoadResult result);

// Loads the file at `path` (in the file system's encoding): a container when
// the name's own extension is .ofw in any case, its payload deciphered with
// `decipher`, else a dump as it is; then checks the plain stream and plans
// it. Returns Loaded for whole SysEx messages of at most `maxMessage` bytes
// each. Else EmptyFile or HeaderOnly when there is nothing to send, BadStream
// when the stream is not whole messages, TooLong when a message is longer
// than `maxMessage`: `firmware` then holds the file all the same. A failed
// read (readFirmwareFile's results) leaves `firmware` untouched. The check,
// the plan and the list of messages longer than `listOver` bytes come from
// one walk over the stream.
LoadResult loadFirmware(const std::string& path, const Decipher& decipher, std::size_t maxMessage,
                        LoadedFirmware& firmware, std::size_t listOver = kListNone);

// loadFirmware for a stream without a name (standard input): `fd` read to
// its end by readFirmwareStream, as `kind` says and within `limit` bytes,
// then deciphered, checked and planned as loadFirmware does it, with the
// same verdicts. A failed read (readFirmwareStream's results) leaves
// `firmware` untouched.
LoadResult loadFirmwareStream(int fd, StreamKind kind, std::size_t limit, const Decipher& decipher,
                              std::size_t maxMessage, LoadedFirmware& firmware,
                              std::size_t listOver = kListNone);
