// `identify`: sends the MIDI standard's Device Inquiry to an output port and
// listens on the same instrument's input for its Identity Reply.

#include "flash/Identify.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "texts/FrontEndTexts.h"
#include "flash/PortMatch.h"
#include "firmware/core/ShownText.h"
#include "flash/FlashApp.h"
#include "flash/Inquiry.h"
#include "flash/Json.h"
#include "flash/Ports.h"
#include "midi/identity/IdentityReply.h"
#include "midi/service/MidiInput.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/MidiService.h"
#include "midi/service/PortLock.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// A minute: past that no instrument is answering.
constexpr int kMaxTimeoutMs = 60 * 1000;

// Filled in by the command-line parser, which writes straight into these fields, then read once by
// the callback. An empty `in` means that answeringPort works the input port out from the output's
// device.
struct IdentifyOptions {
    std::string port;
    std::string in;
    int timeoutMs = static_cast<int>(kIdentifyListen.count());
    bool json = false;
};

// The port `word` names among `names` ("output" or "input" in the texts), as
// `send` finds its ports. Empty after saying why.
std::optional<std::string> namedPort(const std::vector<std::string>& names, const std::string& word,
                                     const char* direction, Console& console) {
    // `match.index` and `match.candidates` are positions in `names`, so the list printed or
    // indexed below must be the very one that was matched.
    const PortMatch match = matchPort(names, word);
    if (match.kind == PortMatch::Found)
        return names[match.index];
    // A word that fits no port gets the whole list to choose from; an ambiguous one gets just the
    // candidates it could mean.
    if (match.kind == PortMatch::Unknown)
        complain(console, std::string("no MIDI ") + direction + " port is '" + shownText(word) +
                              "'. The ports are:" + listing(names, allOf(names)));
    else
        complain(console, "'" + shownText(word) + "' could be more than one MIDI " + direction +
                              " port:" + listing(names, match.candidates) +
                              "\nName one by its number or its whole name.");
    return std::nullopt;
}

// The instrument's own input port: the one `--in` names, else the one input
// port of the output's device. Empty after saying why; `status` then holds
// the exit status.
std::optional<std::string> answeringPort(const std::vector<std::string>& names,
                                         const IdentifyOptions& options, const std::string& output,
                                         Console& console, int& status) {
    // Set ahead of the returns below: a wrong or ambiguous choice of port counts as an input
    // error. It keeps this value on success too, so the caller may read `status` only when no port
    // comes back.
    status = kExitInput;
    if (!options.in.empty())
        return namedPort(names, options.in, "input", console);
    const std::string device = clientOf(output);
    // Positions in `names`. Exactly one is taken without asking; with two, say, both are listed
    // and the user has to pick with --in, since a guess could listen on the wrong port.
    const std::vector<std::size_t> same = sameDevice(names, output);
    if (same.size() == 1)
        return names[same.front()];
    if (same.empty()) {
        // Nothing the user typed is wrong here: the device simply has no input port, hence the
        // MIDI status instead of the input one.
        status = kExitMidi;
        complain(console, "no MIDI input port belongs to '" + shownText(device) +
                              "'; name the instrument's output with --in. The input ports are:" +
                              listing(names, allOf(names)));
    } else {
        complain(console, "'" + shownText(device) + "' has more than one MIDI input port:" +
                              listing(names, same) + "\nName one with --in.");
    }
    return std::nullopt;
}

// A port name for JSON: the name, and its exact bytes in hex when it is not UTF-8.
void putName(nlohmann::ordered_json& object, const char* key, const std::string& name) {
    // The raw bytes go in unchecked; `dumped` puts U+FFFD in place of those that are not UTF-8.
    // That loses the exact name, which the "_hex" key then still carries.
    object[key] = name;
    if (!isUtf8(name))
        object[std::string(key) + "_hex"] = hexBytes(name);
}

std::string dumped(const nlohmann::ordered_json& object) {
    // An indent of -1 keeps the object on one line, as one object a line needs. The `false` leaves
    // non-ASCII text unescaped, and `replace` matters because the default handler throws on bytes
    // that are not UTF-8, an exception runIdentify does not catch.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The switch has no default, so a compiler can warn when a new kind is not handled. Foreign breaks
// out to the last return, which also serves a value outside the enumeration.
const char* kindName(IdentityParse::Kind kind) {
    switch (kind) {
    case IdentityParse::Truncated:
        return "truncated";
    case IdentityParse::Malformed:
        return "malformed";
    case IdentityParse::Foreign:
        break;
    case IdentityParse::Reply:
        return "reply";
    }
    return "foreign";
}

// One heard message, for people or as JSON.
void report(const std::vector<unsigned char>& message, const std::string& port,
            const std::string& in, bool json, Console& console) {
    const IdentityParse parse = parseIdentityReply(message);
    const std::string bytes = spacedHex(message.data(), message.size());
    // `parse.identity` is read only past this block, once the kind is known to be Reply.
    if (parse.kind != IdentityParse::Reply) {
        if (json) {
            // An ordered_json keeps its keys in the order they were added, so "event" comes first
            // in the line.
            nlohmann::ordered_json o{{"event", "not_identity"}};
            putName(o, "port", port);
            putName(o, "in", in);
            o["kind"] = kindName(parse.kind);
            o["bytes"] = bytes;
            console.out << dumped(o) << "\n";
        } else {
            console.out << shownText(in) << ": not an identity reply (" << kindName(parse.kind)
                        << "): " << bytes << "\n";
        }
        return;
    }
    const DeviceIdentity& id = parse.identity;
    const std::string maker = spacedHex(id.manufacturer.data(), id.manufacturer.size());
    const std::string family = spacedHex(id.family.data(), id.family.size());
    const std::string model = spacedHex(id.model.data(), id.model.size());
    const std::string version = spacedHex(id.version.data(), id.version.size());
    if (json) {
        nlohmann::ordered_json o{{"event", "identity"}};
        putName(o, "port", port);
        putName(o, "in", in);
        // A plain number, whereas the text form below shows the same byte in hex: 16 here is 10
        // there.
        o["device"] = id.channel;
        o["manufacturer"] = maker;
        o["family"] = family;
        o["family_number"] = fourteenBit(id.family);
        o["model"] = model;
        o["model_number"] = fourteenBit(id.model);
        o["version"] = version;
        o["version_dotted"] = dottedVersion(id.version);
        console.out << dumped(o) << "\n";
        return;
    }
    // The device byte goes through spacedHex since a stream would write an unsigned char as a
    // character, not as a number.
    console.out << shownText(in) << ": manufacturer " << maker << ", family " << family << " ("
                << fourteenBit(id.family) << "), model " << model << " (" << fourteenBit(id.model)
                << "), version " << version << " (" << dottedVersion(id.version) << "), device "
                << spacedHex(&id.channel, 1) << "\n";
}

// What the instrument on `options.port` answers.
int runIdentify(const IdentifyOptions& options, Console& console) {
    // Says what failed when no MIDI service runs, as `ports` and `send` do.
    MidiOffer offer;
    if (!listOutputs(offer, console))
        return kExitMidi;
    try {
        MidiOutput out(kFlashClientName);
        const std::optional<std::string> port =
            namedPort(out.portNames(), options.port, "output", console);
        if (!port)
            return kExitInput;
        // The inquiry must not land in the middle of another update's stream.
        PortLock::Result lock = PortLock::take(servicePortName(*port));
        // Only Held turns the command away; any other result goes on. `lock` is a named local so
        // that it lasts until the listening is over.
        if (lock.kind == PortLock::Result::Held) {
            complain(console, std::string(kPortBusyText) + ": " + shownText(*port));
            return kExitMidi;
        }
        // Declared after `out` and `lock`, so it is destroyed before both: the input is gone
        // before the port is given up.
        MidiInput in(kInputClientName, out, *port);
        int status = kExitOk;
        const std::optional<std::string> inPort =
            answeringPort(in.portNames(), options, *port, console, status);
        if (!inPort)
            return status;
        const std::vector<std::vector<unsigned char>> heard =
            askAndListen(out, *port, in, *inPort, std::chrono::milliseconds(options.timeoutMs));
        // Each message heard is reported, but only a Reply counts as an answer. One truncated
        // message, for example, is printed and the command still ends with "No instrument
        // answered" and kExitMidi.
        bool answered = false;
        for (const auto& m : heard) {
            report(m, *port, *inPort, options.json, console);
            answered = answered || parseIdentityReply(m).kind == IdentityParse::Reply;
        }
        // Flushed before the complaint below, so that the messages heard are out ahead of it.
        console.out.flush();
        if (answered)
            return kExitOk;
        complain(console, "No instrument answered on " + shownText(*port) + " within " +
                              std::to_string(options.timeoutMs) + " ms.");
        return kExitMidi;
    } catch (const MidiServiceSilent& e) {
        complain(console, e.what());
    } catch (const MidiLibraryError& e) {
        // The library's own words get the general no-service text in front; the other two failures
        // are shown as they are.
        complain(console, std::string(kNoMidiServiceText) + ": " + e.what());
    } catch (const MidiFailure& e) {
        complain(console, e.what());
    }
    // Reached from each of the handlers above. The ports and the lock are already released by
    // then, as leaving the try block destroyed them.
    return kExitMidi;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

CLI::App* addIdentifyCommand(CLI::App& app, Console& console, int& status, bool& json) {
    // Shared because parsing happens after this function has returned: the options refer to these
    // fields, and the callback's copy of the pointer keeps them alive. `console`, `status` and
    // `json` are captured by reference, so the caller must keep them alive until parsing is done.
    auto options = std::make_shared<IdentifyOptions>();
    CLI::App* identify = app.add_subcommand(
        "identify", "Ask the instrument on a port which it is and which firmware it runs");
    identify
        ->add_option("--port", options->port,
                     "The instrument's port: its number from 'ports', its exact name, or a part "
                     "of one name")
        ->required();
    identify->add_option("--in", options->in,
                         "The port the instrument answers on (default: the input port of the "
                         "same device)");
    // Checked while parsing, so 0 or 60001 is refused before the callback runs and no port is
    // touched.
    identify->add_option("--timeout", options->timeoutMs, "Milliseconds to listen for answers")
        ->check(CLI::Range(1, kMaxTimeoutMs))
        ->capture_default_str();
    identify->add_flag("--json", options->json, "One JSON object a line on standard output");
    identify->callback([options, &console, &status, &json]() {
        // Handed to the caller before anything can fail, so that it is set whatever the outcome of
        // the run.
        json = options->json;
        routeServiceMessages(false);
        status = runIdentify(*options, console);
    });
    // `app` owns the subcommand; the caller must not delete it.
    return identify;
}
