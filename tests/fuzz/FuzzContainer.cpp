// libFuzzer target: reading a firmware file, as a dump and as a container,
// and deciphering its payload in place.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/Rc4.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The bytes as a real file, without touching the disk.
    const int fd = memfd_create("fuzz-firmware", 0);
    // A failure to set up the file is no finding about the code under test, so the input is passed
    // over instead of aborting.
    if (fd < 0)
        return 0;
    // An empty input skips the write and is still tested, as an empty file.
    if (size && write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    // Opening this path gives a new file position at 0, so the position left by the write does not
    // matter. The descriptor must stay open until the loop is done.
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    for (bool container : {false, true}) {
        FirmwareImage image;
        const LoadResult result = readFirmwareFile(path.c_str(), container, image);
        // An input of exactly kHeaderSize bytes is not short: it loads with an empty payload.
        if (container && size < kHeaderSize) {
            check(result == LoadResult::NotValid, "short container accepted");
            continue;
        }
        check(result == LoadResult::Loaded, "readable file refused");
        const std::size_t offset = container ? kHeaderSize : 0;
        check(static_cast<std::size_t>(image.length) == size - offset, "payload size");
        check(std::memcmp(image.data.get(), data + offset, size - offset) == 0, "payload bytes");
        // One byte past the payload, so the buffer must hold length + 1 bytes.
        check(image.data[static_cast<std::size_t>(image.length)] == 0, "closing zero");
        const std::string text = headerText(image.header);
        // The header field may be full, with no zero in it to end the text.
        check(text.size() <= kHeaderSize, "header text runs past the field");
        if (container)
            check(std::memcmp(image.header, data, kHeaderSize) == 0, "header bytes");
        else
            check(text == kDumpHeaderText, "dump header text");

        static const unsigned char key[] = "FuzzKey";
        // RC4 XORs the data with a key stream, so applying it twice from a fresh start with one
        // key restores the bytes. The length leaves out the literal's closing zero.
        rc4Apply(reinterpret_cast<unsigned char*>(image.data.get()),
                 static_cast<std::size_t>(image.length), key, sizeof(key) - 1);
        rc4Apply(reinterpret_cast<unsigned char*>(image.data.get()),
                 static_cast<std::size_t>(image.length), key, sizeof(key) - 1);
        check(std::memcmp(image.data.get(), data + offset, size - offset) == 0,
              "cipher round trip");
    }
    close(fd);
    return 0;
}
