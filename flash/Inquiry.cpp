// The Device Inquiry and the listening for its replies, shared by `identify`
// and `send --identify`.

#include "flash/Inquiry.h"

#include <memory>
#include <thread>

#include "firmware/core/ShownText.h"
#include "midi/service/MidiInput.h"
#include "midi/service/MidiOutput.h"
#include "midi/service/MidiService.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

// How often the input is looked at while listening.
constexpr std::chrono::milliseconds kListenStep{2};

// Takes everything `in` has heard into `heard`; true when a whole reply is among it.
bool take(MidiInput& in, std::vector<std::vector<unsigned char>>& heard) {
    bool replied = false;
    std::vector<unsigned char> message;
    while (in.next(message)) {
        replied = replied || parseIdentityReply(message).kind == IdentityParse::Reply;
        heard.push_back(message);
    }
    return replied;
}

// One instrument being asked.
struct Asking {
    std::unique_ptr<MidiOutput> out;
    std::unique_ptr<MidiInput> in;
    std::vector<std::vector<unsigned char>> heard;
    bool replied = false;
};

} // namespace

// ---------------------------------------------------------------------------
// Implementation

std::string clientOf(const std::string& port) {
    return port.substr(0, port.find(':'));
}

std::vector<std::size_t> sameDevice(const std::vector<std::string>& inputs,
                                    const std::string& output) {
    const std::string device = clientOf(output);
    std::vector<std::size_t> same;
    for (std::size_t i = 0; i < inputs.size(); ++i)
        if (clientOf(inputs[i]) == device)
            same.push_back(i);
    return same;
}

std::vector<std::vector<unsigned char>> askAndListen(MidiOutput& out, const std::string& port,
                                                     MidiInput& in, const std::string& inPort,
                                                     std::chrono::milliseconds listen) {
    // Listening first: a quick instrument answers within one cycle.
    in.openNamed(inPort);
    out.openNamed(port);
    out.send(deviceInquiry());
    const auto end = std::chrono::steady_clock::now() + listen;
    std::vector<std::vector<unsigned char>> heard;
    while (std::chrono::steady_clock::now() < end) {
        take(in, heard);
        std::this_thread::sleep_for(kListenStep);
    }
    take(in, heard);
    in.close();
    return heard;
}

std::optional<DeviceIdentity> firstReply(const std::vector<std::vector<unsigned char>>& heard) {
    for (const auto& m : heard) {
        const IdentityParse parse = parseIdentityReply(m);
        if (parse.kind == IdentityParse::Reply)
            return parse.identity;
    }
    return std::nullopt;
}

std::vector<InquiryAnswer> askInstruments(const std::vector<std::string>& ports,
                                          std::chrono::milliseconds listen) {
    std::vector<InquiryAnswer> answers(ports.size());
    std::vector<Asking> asking(ports.size());
    // Every instrument is asked before any is listened to, so that several
    // take one listening time.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        InquiryAnswer& answer = answers[i];
        try {
            asking[i].out = std::make_unique<MidiOutput>(kFlashClientName);
            asking[i].in = std::make_unique<MidiInput>(kInputClientName, *asking[i].out, ports[i]);
            const std::vector<std::string> inputs = asking[i].in->portNames();
            const std::vector<std::size_t> same = sameDevice(inputs, ports[i]);
            if (same.size() != 1) {
                answer.problem = std::string(same.empty() ? "no MIDI input port"
                                                          : "more than one MIDI input port") +
                                 " belongs to '" + shownText(clientOf(ports[i])) + "'";
                asking[i] = {};
                continue;
            }
            answer.in = inputs[same.front()];
            asking[i].in->openNamed(answer.in);
            asking[i].out->openNamed(ports[i]);
            asking[i].out->send(deviceInquiry());
        } catch (const MidiFailure& e) {
            answer.problem = e.what();
            asking[i] = {};
        }
    }
    const auto end = std::chrono::steady_clock::now() + listen;
    for (;;) {
        bool waiting = false;
        for (Asking& a : asking) {
            if (!a.in || a.replied)
                continue;
            a.replied = take(*a.in, a.heard);
            waiting = waiting || !a.replied;
        }
        if (!waiting || std::chrono::steady_clock::now() >= end)
            break;
        std::this_thread::sleep_for(kListenStep);
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (!asking[i].in)
            continue;
        take(*asking[i].in, asking[i].heard);
        asking[i].in->close();
        answers[i].identity = firstReply(asking[i].heard);
        if (!answers[i].identity)
            answers[i].problem = "no answer within " + std::to_string(listen.count()) + " ms";
    }
    return answers;
}
