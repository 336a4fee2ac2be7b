// info, pack and unpack: reading, checking and writing firmware files.

#include "flash/FileCommands.h"

#include <sys/stat.h>

#include <cstring>
#include <ostream>

#include "firmware/ContainerWriter.h"
#include "firmware/ShownText.h"
#include "flash/Digest.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/Json.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

constexpr char kNoDigestText[] = "Could not compute the SHA-256 (OpenSSL's libcrypto failed)";

// The key from --key-file, or "" for the firmware key; false after saying why.
bool chooseKey(const std::string& keyFile, std::string& key, Console& console) {
    if (keyFile.empty())
        return true;
    const std::string problem = readKeyFile(keyFile, key);
    if (problem.empty())
        return true;
    complain(console, shownText(problem));
    return false;
}

// Writes `length` bytes at `bytes` to `path`; false after saying why.
bool writeOutput(const std::string& path, const unsigned char* bytes, std::size_t length,
                 bool force, Console& console) {
    const WriteOutcome outcome = writeFileAtomically(path.c_str(), bytes, length, force);
    switch (outcome.result) {
    case WriteResult::Written:
        return true;
    case WriteResult::Exists:
        complain(console, shownText(path) + " exists already; --force replaces it");
        return false;
    case WriteResult::CreateFailed:
    case WriteResult::WriteFailed:
    case WriteResult::RenameFailed:
        break;
    }
    complain(console,
             "Could not write file: " + shownText(path) + ": " + std::strerror(outcome.error));
    return false;
}

bool fileExists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Refuses early what would be refused anyway after the work.
bool outputFree(const std::string& path, bool force, Console& console) {
    if (force || !fileExists(path))
        return true;
    complain(console, shownText(path) + " exists already; --force replaces it");
    return false;
}

std::string slowList(const std::vector<MessageSize>& slow) {
    std::string text;
    for (const MessageSize& m : slow) {
        text += text.empty() ? "" : ", ";
        text += "#" + std::to_string(m.number) + " (" + std::to_string(m.bytes) + " bytes)";
    }
    return text;
}

std::string slowJson(const std::vector<MessageSize>& slow) {
    std::string json = "[";
    for (const MessageSize& m : slow) {
        json += json.size() > 1 ? "," : "";
        json += JsonObject()
                    .number("message", static_cast<std::int64_t>(m.number))
                    .number("bytes", static_cast<std::int64_t>(m.bytes))
                    .str();
    }
    return json + "]";
}

// One file's lines for people; the name and the header shown safely.
void printInfo(std::ostream& out, const std::string& path, const LoadedFirmware& fw,
               const StreamSummary& s, const std::string& digest) {
    const StreamFault& fault = s.fault;
    out << shownText(path) << "\n"
        << "  kind:             " << (fw.container ? "container" : "dump") << "\n"
        << "  header:           " << shownText(fw.header()) << "\n"
        << "  payload:          " << fw.size() << " bytes\n"
        << "  messages:         " << s.plan.messages << "\n"
        << "  largest message:  " << s.plan.largest << " bytes\n"
        << "  time at " << kSendIntervalMs << " ms:   " << durationText(s.plan.duration) << "\n"
        << "  over " << kCableMessageBytes << " bytes:  " << s.slow.size();
    if (!s.slow.empty())
        out << " (slower than the pace on a MIDI cable): " << slowList(s.slow);
    out << "\n"
        << "  stream:           "
        << (fault.kind == StreamFault::None ? "well formed" : "NOT VALID: " + faultText(fault))
        << "\n"
        << "  sha256:           " << digest << "\n";
}

std::string infoJson(const std::string& path, const LoadedFirmware& fw, const StreamSummary& s,
                     const std::string& digest) {
    std::string fault = "null";
    if (s.fault.kind != StreamFault::None)
        fault = JsonObject()
                    .text("kind", faultName(s.fault.kind))
                    .text("text", describeFault(s.fault.kind))
                    .number("offset", static_cast<std::int64_t>(s.fault.offset))
                    .str();
    return JsonObject()
        .text("file", path)
        .text("kind", fw.container ? "container" : "dump")
        .text("header", fw.header())
        .number("payload_bytes", static_cast<std::int64_t>(fw.size()))
        .number("messages", static_cast<std::int64_t>(s.plan.messages))
        .number("largest_message", static_cast<std::int64_t>(s.plan.largest))
        .number("interval_ms", kSendIntervalMs)
        .number("duration_ms", s.plan.duration.count())
        .raw("slow_messages", slowJson(s.slow))
        .flag("well_formed", s.fault.kind == StreamFault::None)
        .raw("fault", fault)
        .text("sha256", digest)
        .str();
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

int runInfo(const std::vector<std::string>& files, const std::string& keyFile, bool json,
            Console& console) {
    std::string key;
    if (!chooseKey(keyFile, key, console))
        return kExitInput;
    std::size_t bad = 0;
    std::string array = "[";
    for (const std::string& path : files) {
        LoadedFirmware fw;
        const char* problem = loadFirmware(path, key, fw);
        std::string digest;
        if (!problem && !sha256Digest(fw.data(), fw.size(), digest))
            problem = kNoDigestText;
        std::string entry;
        if (problem) {
            ++bad;
            if (json)
                entry = JsonObject().text("file", path).text("error", problem).str();
            else
                console.out << shownText(path) << "\n  error:            " << problem << "\n";
        } else {
            const StreamSummary summary = summarize(fw.data(), fw.size());
            if (summary.fault.kind != StreamFault::None)
                ++bad;
            if (json)
                entry = infoJson(path, fw, summary, digest);
            else
                printInfo(console.out, path, fw, summary, digest);
        }
        if (json)
            array += (array.size() > 1 ? "," : "") + entry;
    }
    if (json)
        console.out << array << "]\n";
    console.out.flush();
    if (bad == 0)
        return kExitOk;
    complain(console, std::to_string(bad) + " of " + std::to_string(files.size()) +
                          (files.size() == 1 ? " file is" : " files are") + " not valid");
    return kExitInput;
}

int runPack(const std::string& in, const std::string& header, const std::string& out, bool force,
            const std::string& keyFile, Console& console) {
    // Every reader tells a container by its name; under another name this
    // one would be taken for a plain stream.
    if (!isContainerPath(out)) {
        complain(console, "the container's name must end in .ofw: " + shownText(out));
        return kExitInput;
    }
    // Every reader shows the header as one line of text.
    const std::size_t control = firstControlByte(header);
    if (control != std::string::npos) {
        complain(console, "the header text holds a control character (" +
                              shownText(header.substr(control, 1)) + " at byte " +
                              std::to_string(control) +
                              "); a header is one line of text without control characters");
        return kExitInput;
    }
    char field[kHeaderSize];
    if (!makeHeaderField(header, field)) {
        complain(console, "the header text has " + std::to_string(header.size()) +
                              " bytes; a container holds at most " +
                              std::to_string(kMaxHeaderText));
        return kExitInput;
    }
    std::string key;
    if (!chooseKey(keyFile, key, console) || !outputFree(out, force, console))
        return kExitInput;

    FirmwareImage image;
    const LoadResult result = readFirmwareFile(in.c_str(), false, image);
    if (result != LoadResult::Loaded) {
        complain(console, std::string(loadResultText(result)) + ": " + shownText(in));
        return kExitInput;
    }
    const auto* plain = reinterpret_cast<const unsigned char*>(image.data.get());
    const std::size_t length = static_cast<std::size_t>(image.length);
    const StreamFault fault = checkStream(plain, length);
    if (fault.kind != StreamFault::None) {
        complain(console,
                 "Not a valid firmware stream: " + faultText(fault) + ": " + shownText(in));
        return kExitInput;
    }

    const std::vector<unsigned char> container = buildContainer(
        field, plain, length, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!writeOutput(out, container.data(), container.size(), force, console))
        return kExitInput;
    console.err << "Wrote " << shownText(out) << ": header \"" << shownText(header) << "\", "
                << length << " bytes of stream in " << planTransfer(plain, length).messages
                << " messages.\n";
    return kExitOk;
}

int runUnpack(const std::string& in, const std::string& out, bool force, const std::string& keyFile,
              Console& console) {
    if (!isContainerPath(in)) {
        complain(console, "not a container (the name must end in .ofw): " + shownText(in));
        return kExitInput;
    }
    // Under a container's name the plain stream would be deciphered once more.
    if (isContainerPath(out)) {
        complain(console, "the plain stream's name must not end in .ofw: " + shownText(out));
        return kExitInput;
    }
    std::string key;
    if (!chooseKey(keyFile, key, console) || !outputFree(out, force, console))
        return kExitInput;

    LoadedFirmware fw;
    if (const char* problem = loadFirmware(in, key, fw)) {
        complain(console, std::string(problem) + ": " + shownText(in));
        return kExitInput;
    }
    const StreamFault fault = checkStream(fw.data(), fw.size());
    if (fault.kind == StreamFault::Empty) {
        complain(console, std::string(nothingToSendText(fw)) + ": " + shownText(in));
        return kExitInput;
    }
    if (fault.kind != StreamFault::None) {
        complain(console, "Not a valid firmware stream: " + faultText(fault) +
                              " (made with another key?): " + shownText(in));
        return kExitInput;
    }
    if (!writeOutput(out, fw.data(), fw.size(), force, console))
        return kExitInput;
    console.err << "Wrote " << shownText(out) << ": " << fw.size()
                << " bytes of stream, header \"" << shownText(fw.header()) << "\".\n";
    return kExitOk;
}
