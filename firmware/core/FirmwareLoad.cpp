#include "firmware/core/FirmwareLoad.h"

#include <utility>

#include "firmware/core/FirmwareKey.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// The verdict on a plain stream that was read whole.
LoadResult checkFirmware(const LoadedFirmware& firmware, std::size_t maxMessage) {
    if (firmware.fault.kind == StreamFault::Empty)
        return firmware.container ? LoadResult::HeaderOnly : LoadResult::EmptyFile;
    // Anything but whole SysEx messages (a text file, a container made with
    // another key) would reach the instrument as random MIDI.
    if (firmware.fault.kind != StreamFault::None)
        return LoadResult::BadStream;
    // The MIDI service would drop it and leave the instrument with part of an update.
    if (firmware.plan.largest > maxMessage)
        return LoadResult::TooLong;
    return LoadResult::Loaded;
}

// The rest of a load, once the bytes are read: deciphers a container's
// payload, checks and plans the plain stream.
LoadResult finishLoad(LoadedFirmware read, const Decipher& decipher, std::size_t maxMessage,
                      LoadedFirmware& firmware, std::size_t listOver) {
    // One call over the whole payload: the keystream starts anew at each call.
    if (read.container)
        decipher(read.image.data.get(), read.size());
    StreamSurvey survey = surveyStream(read.data(), read.size(), listOver);
    read.fault = survey.fault;
    read.plan = survey.plan;
    read.longer = std::move(survey.longer);
    firmware = std::move(read);
    return checkFirmware(firmware, maxMessage);
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

Decipher decipherWith(const std::string& key) {
    return [key](char* data, std::size_t length) {
        firmwareCipher(reinterpret_cast<unsigned char*>(data), length,
                       reinterpret_cast<const unsigned char*>(key.data()), key.size());
    };
}

bool nothingToSend(LoadResult result) {
    return result == LoadResult::EmptyFile || result == LoadResult::HeaderOnly;
}

bool wasRead(LoadResult result) {
    return result == LoadResult::Loaded || nothingToSend(result) ||
           result == LoadResult::BadStream || result == LoadResult::TooLong;
}

LoadResult loadFirmware(const std::string& path, const Decipher& decipher, std::size_t maxMessage,
                        LoadedFirmware& firmware, std::size_t listOver) {
    LoadedFirmware read;
    read.container = isContainerPath(path);
    const LoadResult result = readFirmwareFile(path.c_str(), read.container, read.image);
    if (result != LoadResult::Loaded)
        return result;
    return finishLoad(std::move(read), decipher, maxMessage, firmware, listOver);
}

LoadResult loadFirmwareStream(int fd, StreamKind kind, std::size_t limit, const Decipher& decipher,
                              std::size_t maxMessage, LoadedFirmware& firmware,
                              std::size_t listOver) {
    LoadedFirmware read;
    const LoadResult result = readFirmwareStream(fd, kind, limit, read.image, read.container);
    if (result != LoadResult::Loaded)
        return result;
    return finishLoad(std::move(read), decipher, maxMessage, firmware, listOver);
}
