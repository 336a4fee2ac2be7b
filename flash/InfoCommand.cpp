// `info`: tells what each file holds (standard input for "-"), for people
// or as JSON lines, and whether the MIDI service in use can carry it.

#include "flash/InfoCommand.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "firmware/core/Sha256.h"
#include "firmware/core/ShownText.h"
#include "flash/CommandOptions.h"
#include "flash/FileCommands.h"
#include "flash/FlashApp.h"
#include "flash/Firmware.h"
#include "flash/Json.h"
#include "flash/Ports.h"
#include "midi/service/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// What `info` says of a dump's header, which it has none of.
constexpr char kNoHeaderText[] = "none (a SysEx dump)";

// Messages over the cable's limit that `info` lists one by one; past that,
// it counts them and names the largest and the first few.
constexpr std::size_t kSlowListed = 5;

struct InfoOptions {
    std::vector<std::string> files;
    std::string keyFile;
    bool json = false;
    bool all = false;
};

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

// What each file holds; exit 1 when any cannot be read, holds no
// well-formed stream or cannot be sent.
int runInfo(const InfoOptions& options, Console& console) {
    const std::vector<std::string>& files = options.files;
    const bool json = options.json;
    std::string key;
    if (!chooseKey(options.keyFile, key, console))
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
                printInfo(console.out, path, result, fw, summary, unsendable, digest, options.all);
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

} // namespace

// ---------------------------------------------------------------------------
// Implementation

CLI::App* addInfoCommand(CLI::App& app, Console& console, int& status, bool& json) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* info = app.add_subcommand("info", "Tell what firmware files hold");
    info->add_option("FILE", options->files,
                     "Firmware files: .ofw containers or SysEx dumps; - reads "
                     "standard input")
        ->required();
    addKeyFileOption(*info, options->keyFile);
    info->add_flag("--json", options->json, "A JSON list with one object per file");
    info->add_flag("--all", options->all,
                   "List every message longer than a cable carries at the pace");
    info->callback([options, &console, &status, &json]() {
        json = options->json;
        routeServiceMessages(false);
        status = runInfo(*options, console);
    });
    return info;
}
