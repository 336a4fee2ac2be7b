// info, pack and unpack: reading, checking and writing firmware files.

#include "flash/FileCommands.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

#include "firmware/core/ContainerBuild.h"
#include "firmware/core/FirmwareKey.h"
#include "firmware/core/Sha256.h"
#include "firmware/core/ShownText.h"
#include "flash/AtomicWrite.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/FlashPlatform.h"
#include "flash/Json.h"
#include "flash/Ports.h"
#include "midi/service/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// What `info` says of a dump's header, which it has none of.
constexpr char kNoHeaderText[] = "none (a SysEx dump)";

// The name that stands for standard input or output.
constexpr char kStdio[] = "-";

// Messages over the cable's limit that `info` lists one by one; past that,
// it counts them and names the largest and the first few.
constexpr std::size_t kSlowListed = 5;

bool isStdio(const std::string& path) {
    return path == kStdio;
}

// The name as people are told it.
std::string shownName(const std::string& path) {
    return isStdio(path) ? "standard input" : shownPath(path);
}

// The most bytes standard input may hold: a container's header and the
// longest payload.
std::size_t g_stdinLimit =
    kHeaderSize + static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());

// A file, or standard input for "-", loaded by the one rule: deciphered
// with `decipher`, checked and planned, the messages longer than `listOver`
// bytes listed. Standard input is a container unless `guess`, which takes a
// stream that starts as a dump does (0xF0) for one.
LoadResult loadInput(const std::string& path, const Decipher& decipher, bool guess,
                     LoadedFirmware& firmware, std::size_t listOver = kListNone) {
    if (!isStdio(path))
        return loadFirmware(path, decipher, kAnyMessageSize, firmware, listOver);
    return loadFirmwareStream(STDIN_FILENO, guess ? StreamKind::ByFirstByte : StreamKind::Container,
                              g_stdinLimit, decipher, kAnyMessageSize, firmware, listOver);
}

// Why a file that cannot be opened cannot: "" for any other result.
std::string openReason(LoadResult result, const std::string& path) {
    return result == LoadResult::OpenFailed && !isStdio(path) ? openFailureReason(path) : "";
}

bool isFolder(const std::string& path) {
    return folderAt(path);
}

std::string folderInTheWay(const std::string& path) {
    return shownPath(path) + " is a folder; -o names the file to write";
}

// A device or FIFO replaced by a file would lie to whoever reads it next.
std::string notAFile(const std::string& path) {
    return shownText(path) + " is not a regular file; nothing was written";
}

// Whether the file at `path` was written, after saying why not.
bool wroteFile(const WriteOutcome& outcome, const std::string& path, Console& console) {
    switch (outcome.result) {
    case WriteResult::Written:
        return true;
    case WriteResult::Exists:
        complain(console, shownPath(path) + " exists already; --force replaces it");
        return false;
    case WriteResult::NotRegular:
        complain(console, notAFile(path));
        return false;
    case WriteResult::CreateFailed:
    case WriteResult::WriteFailed:
    case WriteResult::RenameFailed:
        break;
    }
    complain(console,
             "Could not write file: " + shownPath(path) + ": " + std::strerror(outcome.error));
    return false;
}

// Writes the bytes of `pieces`, one after the other, to `path`, or to
// standard output for "-"; false after saying why.
bool writeOutput(const std::string& path, std::initializer_list<WritePiece> pieces, bool force,
                 Console& console) {
    if (isStdio(path)) {
        for (const WritePiece& piece : pieces)
            console.out.write(reinterpret_cast<const char*>(piece.data),
                              static_cast<std::streamsize>(piece.length));
        console.out.flush();
        // A failure is told once, with its reason, as the run ends.
        return static_cast<bool>(console.out);
    }
    if (isFolder(path)) {
        complain(console, folderInTheWay(path));
        return false;
    }
    return wroteFile(writeFileAtomically(path.c_str(), pieces, force), path, console);
}

bool fileExists(const std::string& path) {
    return pathExists(path);
}

// Refuses early what would be refused anyway after the work.
bool outputFree(const std::string& path, bool force, Console& console) {
    if (isStdio(path))
        return true;
    if (isFolder(path)) {
        complain(console, folderInTheWay(path));
        return false;
    }
    if (otherThanFileAt(path)) {
        complain(console, notAFile(path));
        return false;
    }
    if (force || !fileExists(path))
        return true;
    complain(console, shownPath(path) + " exists already; --force replaces it");
    return false;
}

std::string slowEntry(const MessageSize& m) {
    return "#" + std::to_string(m.number) + " (" + std::to_string(m.bytes) + " bytes)";
}

// Every message when there are few, or `all`; else the largest and the first
// few with their offsets, so that a long file does not print pages.
std::string slowList(const std::vector<MessageSize>& slow, bool all) {
    std::string text;
    if (all || slow.size() <= kSlowListed) {
        for (const MessageSize& m : slow)
            text += (text.empty() ? "" : ", ") + slowEntry(m);
        return text;
    }
    const MessageSize* largest = &slow.front();
    for (const MessageSize& m : slow)
        largest = m.bytes > largest->bytes ? &m : largest;
    text = "the largest " + slowEntry(*largest) + "; the first";
    for (std::size_t i = 0; i < kSlowListed; ++i)
        text += std::string(i ? "," : "") + " " + slowEntry(slow[i]) + " at byte " +
                std::to_string(slow[i].offset);
    return text + "; --all lists every one";
}

std::vector<JsonObject> slowJson(const std::vector<MessageSize>& slow) {
    std::vector<JsonObject> list;
    for (const MessageSize& m : slow)
        list.push_back(JsonObject()
                           .number("message", static_cast<std::int64_t>(m.number))
                           .number("bytes", static_cast<std::int64_t>(m.bytes)));
    return list;
}

// What the stream line says of a file read whole: the window's verdict.
std::string streamVerdict(LoadResult result, const LoadedFirmware& fw) {
    if (result == LoadResult::Loaded)
        return "well formed";
    if (result == LoadResult::BadStream)
        return "NOT VALID: " + faultText(fw.fault) + wrongKeyHint(fw);
    return loadResultText(result);
}

// One file's lines for people; the name and the header shown safely.
void printInfo(std::ostream& out, const std::string& path, LoadResult result,
               const LoadedFirmware& fw, const StreamSummary& s, const std::string& unsendable,
               const std::string& digest, bool all) {
    out << shownName(path) << "\n"
        << "  kind:             " << (fw.container ? "container" : "dump") << "\n"
        << "  header:           "
        << (fw.container ? shownText(fw.header()) : std::string(kNoHeaderText)) << "\n"
        << "  payload:          " << fw.size() << " bytes\n"
        << "  messages:         " << s.plan.messages << "\n"
        << "  largest message:  " << s.plan.largest << " bytes\n"
        << "  time at " << kSendIntervalMs << " ms:   " << durationText(s.plan.duration) << "\n"
        << "  over " << kCableMessageBytes << " bytes:  " << s.slow.size();
    if (!s.slow.empty())
        out << " (slower than the pace on a MIDI cable): " << slowList(s.slow, all);
    out << "\n"
        << "  stream:           " << streamVerdict(result, fw) << "\n"
        << "  sendable:         " << (unsendable.empty() ? "yes" : "no: " + unsendable) << "\n"
        << "  sha256:           " << digest << "\n";
}

JsonObject infoJson(const std::string& path, LoadResult result, const LoadedFirmware& fw,
                    const StreamSummary& s, const std::string& unsendable,
                    const std::string& digest) {
    JsonObject object;
    object.text("file", path).text("kind", fw.container ? "container" : "dump");
    // A dump has no header: a script must not take the window's "OK" for one.
    if (fw.container)
        object.text("header", fw.header());
    else
        object.null("header");
    object.number("payload_bytes", static_cast<std::int64_t>(fw.size()))
        .number("messages", static_cast<std::int64_t>(s.plan.messages))
        .number("largest_message", static_cast<std::int64_t>(s.plan.largest))
        .number("interval_ms", kSendIntervalMs)
        .number("duration_ms", s.plan.duration.count())
        .list("slow_messages", slowJson(s.slow))
        .flag("well_formed", s.fault.kind == StreamFault::None);
    if (s.fault.kind != StreamFault::None)
        object.object("fault",
                      JsonObject()
                          .text("kind", faultName(s.fault.kind))
                          .text("text", nothingToSend(result) ? loadResultText(result)
                                                              : describeFault(s.fault.kind))
                          .number("offset", static_cast<std::int64_t>(s.fault.offset)));
    else
        object.null("fault");
    object.flag("sendable", unsendable.empty());
    if (!unsendable.empty())
        object.text("sendable_problem", unsendable);
    return object.text("sha256", digest);
}

// The longest message the MIDI service in use carries, asked once; when no
// service answers, the smallest of their limits.
std::size_t serviceLimit(std::optional<std::size_t>& asked) {
    if (!asked) {
        MidiOffer offer;
        asked = listOutputs(offer).empty() ? offer.maxMessage : kAnyServiceMaxMessage;
    }
    return *asked;
}

// Why a stream cannot be sent through the MIDI service in use; "" when it
// can. The service is asked only about a message longer than every service carries.
std::string sendProblem(const StreamSummary& s, std::optional<std::size_t>& limit) {
    if (s.fault.kind != StreamFault::None)
        return "the stream is not valid";
    if (s.plan.largest <= kAnyServiceMaxMessage || s.plan.largest <= serviceLimit(limit))
        return "";
    return "a message of " + std::to_string(s.plan.largest) +
           " bytes is longer than the MIDI service in use carries (at most " +
           std::to_string(*limit) + ")";
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

int runInfo(const std::vector<std::string>& files, const std::string& keyFile, bool json, bool all,
            Console& console) {
    std::string key;
    if (!chooseKey(keyFile, key, console))
        return kExitInput;
    std::size_t bad = 0;
    std::optional<std::size_t> limit;
    for (const std::string& path : files) {
        LoadedFirmware fw;
        // The slow messages are listed by the load's own walk over the stream.
        const LoadResult result = loadInput(path, decipherWith(key), true, fw, kCableMessageBytes);
        if (!wasRead(result)) {
            ++bad;
            const char* problem = loadResultText(result);
            const std::string reason = openReason(result, path);
            if (json) {
                JsonObject object;
                object.text("file", path).text("error", problem);
                if (!reason.empty())
                    object.text("reason", reason);
                emitJson(console.out, object);
            } else {
                console.out << shownName(path) << "\n  error:            " << problem
                            << (reason.empty() ? "" : ": " + reason) << "\n";
            }
        } else {
            const std::string digest = sha256Hex(fw.data(), fw.size());
            const StreamSummary summary = summarize(fw);
            // A file with nothing to send counts with those that cannot go out.
            const std::string unsendable =
                nothingToSend(result) ? loadResultText(result) : sendProblem(summary, limit);
            if (!unsendable.empty())
                ++bad;
            if (json)
                emitJson(console.out, infoJson(path, result, fw, summary, unsendable, digest));
            else
                printInfo(console.out, path, result, fw, summary, unsendable, digest, all);
        }
    }
    console.out.flush();
    if (bad == 0)
        return kExitOk;
    complain(console, std::to_string(bad) + " of " + std::to_string(files.size()) +
                          (files.size() == 1 ? " file is" : " files are") +
                          " not valid or cannot be sent");
    return kExitInput;
}

int runPack(const std::string& in, const std::string& header, const std::string& out, bool force,
            const std::string& keyFile, Console& console) {
    // Every reader tells a container by its name; under another name this
    // one would be taken for a plain stream.
    if (!isContainerPath(out) && !isStdio(out)) {
        complain(console, "the container's name must end in .ofw: " + shownPath(out));
        return kExitInput;
    }
    // Every reader shows the header as one line of text, and an empty one
    // as none.
    if (header.empty()) {
        complain(console, "the header text is empty; a header is one line of text, at least one "
                          "character long, without control characters");
        return kExitInput;
    }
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
    // The rule takes a name ending in .ofw for a container and deciphers it.
    if (isContainerPath(in)) {
        complain(console, "the plain stream's name must not end in .ofw: " + shownPath(in));
        return kExitInput;
    }
    std::string key;
    if (!chooseKey(keyFile, key, console) || !outputFree(out, force, console))
        return kExitInput;

    // The one loading rule, with JACK's limit, the smallest of the MIDI
    // services': the window and send refuse a longer message on JACK.
    LoadedFirmware fw;
    const LoadResult loaded = loadFirmware(in, decipherWith(key), kJackMaxMessage, fw);
    if (loaded == LoadResult::TooLong) {
        complain(console, tooLongText(fw.plan.largest, kJackMaxMessage, shownPath(in)));
        return kExitInput;
    }
    if (loaded != LoadResult::Loaded) {
        complain(console, loadFailureText(loaded, fw, in, shownPath(in)));
        return kExitInput;
    }
    const std::size_t length = fw.size();
    const TransferPlan& plan = fw.plan;

    // Enciphered where it was loaded and written after the header from
    // there: the payload is held once.
    unsigned char* payload = reinterpret_cast<unsigned char*>(fw.image.data.get());
    firmwareCipher(payload, length, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    const WritePiece head{reinterpret_cast<const unsigned char*>(field), kHeaderSize};
    if (!writeOutput(out, {head, WritePiece{payload, length}}, force, console))
        return kExitInput;
    console.err << "Wrote " << (isStdio(out) ? "standard output" : shownPath(out)) << ": header \""
                << shownText(header) << "\", " << length << " bytes of stream in "
                << counted(plan.messages, "message", "messages") << ".\n";
    return kExitOk;
}

std::size_t setStandardInputLimit(std::size_t bytes) {
    const std::size_t before = g_stdinLimit;
    g_stdinLimit = bytes;
    return before;
}

int runUnpack(const std::string& in, const std::string& out, bool force, const std::string& keyFile,
              Console& console) {
    if (!isContainerPath(in) && !isStdio(in)) {
        complain(console, "not a container (the name must end in .ofw): " + shownPath(in));
        return kExitInput;
    }
    // Under a container's name the plain stream would be deciphered once more.
    if (isContainerPath(out)) {
        complain(console, "the plain stream's name must not end in .ofw: " + shownPath(out));
        return kExitInput;
    }
    std::string key;
    if (!chooseKey(keyFile, key, console) || !outputFree(out, force, console))
        return kExitInput;

    // Deciphered and checked whole before a byte is written: nothing is
    // written of a stream that is not good.
    LoadedFirmware fw;
    const LoadResult loaded = loadInput(in, decipherWith(key), false, fw);
    if (loaded != LoadResult::Loaded) {
        complain(console, loadFailureText(loaded, fw, in, shownName(in)));
        return kExitInput;
    }
    if (!writeOutput(out, {WritePiece{fw.data(), fw.size()}}, force, console))
        return kExitInput;
    console.err << "Wrote " << (isStdio(out) ? "standard output" : shownPath(out)) << ": "
                << fw.size() << " bytes of stream, header \"" << shownText(fw.header()) << "\".\n";
    return kExitOk;
}
