// orvik-standin-report: tells what the stand-in instrument received, one
// transfer at a time, and which firmware file's plain stream each one equals.
//
// Usage: orvik-standin-report [--recent XBEL --since STAMP] RECEIVED_LOG [FIRMWARE_FILE...]
//
// RECEIVED_LOG is the receiver's output. Each transfer is compared with every
// FIRMWARE_FILE and, with --recent, with every .ofw and .syx file that GTK's
// recent-files list XBEL shows as added or touched at or after STAMP (UTC, as
// "date -u +%Y-%m-%dT%H:%M:%S.%6NZ" prints it): the files the user chose in
// the updater since then. Containers are deciphered the way the updater does.
//
// Exit status: 0 when every transfer equals a whole file; 1 when one does not
// or nothing arrived; 2 on a bad command line or an unreadable log; 3 when
// transfers arrived but no file could be compared with them.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "firmware/core/FirmwareFile.h"
#include "firmware/core/FirmwareKey.h"
#include "firmware/core/FirmwareLoad.h"
#include "firmware/core/SysexStream.h"
#include "tools/ReceiverLog.h"

namespace {

// ---------------------------------------------------------------------------
// The receiver's log

using Message = ReceivedMessage;

//! Reads the receiver's log into \p out, counting the lines that are not
//! such a line in \p bad.
//! Fails by returning false when the file cannot be read.
bool readLog(const char* path, std::vector<Message>& out, std::size_t& bad) {
    std::ifstream in(path);
    if (!in)
        return false;
    std::string line;
    bad = 0;
    while (std::getline(in, line)) {
        Message m;
        if (parseReceiverLine(line, m))
            out.push_back(std::move(m));
        else
            bad += !line.empty();
    }
    return !in.bad();
}

// ---------------------------------------------------------------------------
// The firmware files to compare with

// A firmware file's plain stream, cut the way the updater cuts it.
struct Candidate {
    std::string path;
    std::vector<unsigned char> plain;
    std::vector<std::size_t> ends; // just past each message

    std::size_t messages() const { return ends.size(); }
    std::size_t begin(std::size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
    //! True when message \p i of the stream is exactly \p bytes. Cannot fail.
    bool messageIs(std::size_t i, const std::vector<unsigned char>& bytes) const {
        return i < messages() && ends[i] - begin(i) == bytes.size() &&
               std::equal(bytes.begin(), bytes.end(), plain.begin() + begin(i));
    }
};

//! Reads \p path as the updater does and cuts its plain stream into messages.
//! Fails by returning false after setting \p why to a sentence saying why.
//! A file the updater would refuse for its stream is compared all the same:
//! the report tells what arrived, whatever sent it.
bool loadCandidate(const std::string& path, Candidate& c, std::string& why) {
    LoadedFirmware fw;
    const LoadResult r = loadFirmware(path, decipherWith(""), kAnyMessageSize, fw);
    if (!wasRead(r)) {
        why = "Cannot compare with " + path + ": " + loadResultText(r) + ".";
        return false;
    }
    const unsigned char* data = fw.data();
    const std::size_t len = fw.size();
    c.path = path;
    c.plain.assign(data, data + len);
    for (std::size_t pos = 0; pos < len; pos = c.ends.back())
        c.ends.push_back(messageEnd(data, pos, len));
    return true;
}

// ---------------------------------------------------------------------------
// GTK's recent-files list

//! Microseconds since 1970 of an ISO 8601 UTC stamp ("2024-05-01T10:20:30Z",
//! with or without a fraction of a second), as GLib writes them.
//! Fails by returning false.
bool parseStamp(const std::string& text, std::int64_t& us) {
    std::tm tm{};
    int consumed = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                    &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6)
        return false;
    std::int64_t fraction = 0;
    std::size_t pos = static_cast<std::size_t>(consumed);
    if (pos < text.size() && text[pos] == '.') {
        int digits = 0;
        for (++pos; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
            if (digits++ < 6)
                fraction = fraction * 10 + (text[pos] - '0');
        }
        for (; digits < 6; ++digits)
            fraction *= 10;
    }
    if (pos + 1 != text.size() || text[pos] != 'Z')
        return false;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    us = std::int64_t{timegm(&tm)} * 1000000 + fraction;
    return true;
}

//! \p text with XML's character references replaced. Cannot fail: an unknown
//! reference stays as it is.
std::string unescapeXml(const std::string& text) {
    static const struct {
        const char* name;
        char c;
    } kNamed[] = {{"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''}};
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& n : kNamed) {
                if (text.compare(i + 1, std::strlen(n.name), n.name) == 0) {
                    out += n.c;
                    i += std::strlen(n.name);
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced)
            out += text[i];
    }
    return out;
}

//! The local path of a file:/// URI, %XX decoded; empty for any other URI.
//! Cannot fail.
std::string pathOfUri(const std::string& uri) {
    static const char kScheme[] = "file://";
    if (uri.compare(0, sizeof kScheme - 1, kScheme) != 0 || uri.size() <= sizeof kScheme - 1 ||
        uri[sizeof kScheme - 1] != '/')
        return "";
    std::string path;
    for (std::size_t i = sizeof kScheme - 1; i < uri.size(); ++i) {
        if (uri[i] == '%' && i + 2 < uri.size() &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(uri[i + 2]))) {
            path += static_cast<char>(std::stoi(uri.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            path += uri[i];
        }
    }
    return path;
}

//! The value of attribute \p name in the tag text \p tag ("<x a="1" b='2'>"),
//! unescaped; empty when it is not there. Cannot fail.
std::string attribute(const std::string& tag, const std::string& name) {
    for (std::size_t pos = tag.find(name + "="); pos != std::string::npos;
         pos = tag.find(name + "=", pos + 1)) {
        const bool whole = pos > 0 && std::isspace(static_cast<unsigned char>(tag[pos - 1]));
        const std::size_t quote = pos + name.size() + 1;
        if (!whole || quote >= tag.size() || (tag[quote] != '"' && tag[quote] != '\''))
            continue;
        const std::size_t close = tag.find(tag[quote], quote + 1);
        if (close == std::string::npos)
            return "";
        return unescapeXml(tag.substr(quote + 1, close - quote - 1));
    }
    return "";
}

//! True when the file name ends in .ofw or .syx, in any case. Cannot fail.
bool isFirmwareName(const std::string& path) {
    if (path.size() < 4)
        return false;
    std::string ext = path.substr(path.size() - 4);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".ofw" || ext == ".syx";
}

//! The .ofw and .syx files of GTK's recent-files list \p xbel that were added
//! or touched at or after \p sinceUs, in the order they were last touched.
//!
//! GTK's file chooser registers a chosen file with the recent-files list. A
//! file chosen again keeps its "added" and "visited" stamps; the bookmark's
//! "modified" stamp and the chooser's own <bookmark:application modified=...
//! count=...> entry change. So every stamp of a bookmark and of its
//! applications counts, and the latest one tells when the file was chosen.
//! Fails by returning false when the list cannot be read.
bool recentFirmware(const char* xbel, std::int64_t sinceUs, std::vector<std::string>& out) {
    std::ifstream in(xbel);
    if (!in)
        return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();

    std::vector<std::pair<std::int64_t, std::string>> found;
    std::string path;
    std::int64_t latest = -1;
    auto finish = [&] {
        if (!path.empty() && latest >= sinceUs && isFirmwareName(path))
            found.emplace_back(latest, path);
        path.clear();
        latest = -1;
    };
    auto touch = [&](const std::string& tag, const char* name) {
        std::int64_t us = 0;
        if (parseStamp(attribute(tag, name), us))
            latest = std::max(latest, us);
    };
    for (std::size_t open = text.find('<'); open != std::string::npos;
         open = text.find('<', open + 1)) {
        const std::size_t close = text.find('>', open);
        if (close == std::string::npos)
            break;
        const std::string tag = text.substr(open, close - open + 1);
        std::size_t nameEnd = 1;
        while (nameEnd < tag.size() && !std::isspace(static_cast<unsigned char>(tag[nameEnd])) &&
               tag[nameEnd] != '>' && tag[nameEnd] != '/')
            ++nameEnd;
        const std::string name = tag.substr(1, nameEnd - 1);
        if (name == "bookmark") {
            finish();
            path = pathOfUri(attribute(tag, "href"));
            touch(tag, "added");
            touch(tag, "modified");
            touch(tag, "visited");
        } else if (name == "bookmark:application") {
            touch(tag, "modified");
        } else if (name == "/bookmark") {
            finish();
        }
    }
    finish();
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& f : found)
        out.push_back(f.second);
    return true;
}

// ---------------------------------------------------------------------------
// Transfers

// One transfer as it arrived, and the files whose stream it begins.
struct Transfer {
    std::vector<Message> messages;
    std::vector<const Candidate*> open; // of which `messages` are the first messages
    std::size_t bytes() const {
        std::size_t n = 0;
        for (const Message& m : messages)
            n += m.bytes.size();
        return n;
    }
};

// A pause after which the next message starts a new transfer, unless what it
// carries says otherwise (see splitTransfers).
constexpr std::int64_t kPauseNs = std::int64_t{kSendIntervalMs} * 3 / 2 * 1000000;

//! Cuts the log into transfers. Cannot fail.
//!
//! The updater sends one message per tick of its timer, a pace (800 ms)
//! apart; a tick comes late but never early, and skips its message while the
//! JACK server has not taken the one before. A new transfer starts with the
//! first message of a file, a whole pace after SEND MIDI was pressed again,
//! which is after the previous transfer's last message. Hence:
//! - after a pause of more than one and a half paces a new transfer starts,
//!   unless the message continues a file the transfer so far began and is no
//!   file's first message: then the updater was held up (a skipped tick);
//! - after a shorter pause a new transfer starts where the messages stop
//!   following every file they began and the message is a file's first one:
//!   the user stopped and pressed SEND MIDI again in quick succession.
std::vector<Transfer> splitTransfers(const std::vector<Message>& log,
                                     const std::vector<Candidate>& files) {
    std::vector<Transfer> out;
    auto beginsFile = [&](const Message& m) {
        return std::any_of(files.begin(), files.end(),
                           [&](const Candidate& c) { return c.messageIs(0, m.bytes); });
    };
    for (const Message& m : log) {
        Transfer* t = out.empty() ? nullptr : &out.back();
        bool next = t == nullptr;
        if (t) {
            const std::size_t k = t->messages.size();
            const bool continues = std::any_of(t->open.begin(), t->open.end(), [&](const auto* c) {
                return c->messageIs(k, m.bytes);
            });
            if (m.ns - t->messages.back().ns > kPauseNs)
                next = !(continues && !beginsFile(m));
            else
                next = !t->open.empty() && !continues && beginsFile(m);
        }
        if (next) {
            out.emplace_back();
            t = &out.back();
            for (const Candidate& c : files)
                t->open.push_back(&c);
        }
        const std::size_t k = t->messages.size();
        t->open.erase(std::remove_if(t->open.begin(), t->open.end(),
                                     [&](const auto* c) { return !c->messageIs(k, m.bytes); }),
                      t->open.end());
        t->messages.push_back(m);
    }
    return out;
}

//! "1 message" or "N messages", with the words given. Cannot fail.
std::string counted(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

//! Prints one line about transfer number \p number; returns true when it
//! equals a whole file. Cannot fail.
bool reportTransfer(std::size_t number, const Transfer& t, bool compared) {
    std::string line = "Transfer " + std::to_string(number) + ": " +
                       counted(t.messages.size(), "message", "messages") + ", " +
                       counted(t.bytes(), "byte", "bytes") + ".";
    std::string equal, prefix;
    for (const Candidate* c : t.open) {
        if (c->messages() == t.messages.size()) {
            equal += (equal.empty() ? " It equals the plain stream of " : ", and of ") + c->path;
        } else {
            prefix += (prefix.empty() ? " It is a prefix of " : ", and of ") + c->path + ", " +
                      std::to_string(t.bytes()) + " of " +
                      counted(c->plain.size(), "byte", "bytes");
        }
    }
    if (!equal.empty())
        line += equal + ".";
    else if (!prefix.empty())
        line += prefix + ": the transfer was stopped or cut short.";
    else if (compared)
        line += " It equals none of these files, nor the beginning of one.";
    std::printf("%s\n", line.c_str());
    return !equal.empty();
}

const char kUsage[] =
    "Usage: orvik-standin-report [--recent XBEL --since STAMP] RECEIVED_LOG [FIRMWARE_FILE...]\n";

} // namespace

//! Prints the report. Fails with the exit statuses named at the top.
int main(int argc, char** argv) {
    const char* xbel = nullptr;
    const char* since = nullptr;
    int i = 1;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
        if (std::strcmp(argv[i], "--recent") == 0)
            xbel = argv[i + 1];
        else if (std::strcmp(argv[i], "--since") == 0)
            since = argv[i + 1];
        else
            break;
    }
    std::int64_t sinceUs = 0;
    if (i >= argc || std::strncmp(argv[i], "--", 2) == 0 || !xbel != !since ||
        (since && !parseStamp(since, sinceUs))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* logPath = argv[i++];

    std::vector<Message> log;
    std::size_t bad = 0;
    if (!readLog(logPath, log, bad)) {
        std::fprintf(stderr, "orvik-standin-report: cannot read %s: %s\n", logPath,
                     std::strerror(errno));
        return 2;
    }

    std::vector<std::string> paths(argv + i, argv + argc);
    std::vector<std::string> problems;
    if (xbel && !recentFirmware(xbel, sinceUs, paths))
        problems.push_back(std::string("The recent-files list ") + xbel + " cannot be read.");
    std::vector<Candidate> files;
    std::vector<std::filesystem::path> seen;
    for (const std::string& p : paths) {
        std::error_code ec;
        std::filesystem::path key = std::filesystem::weakly_canonical(p, ec);
        if (ec)
            key = p;
        if (std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        Candidate c;
        std::string why;
        if (loadCandidate(p, c, why))
            files.push_back(std::move(c));
        else
            problems.push_back(why);
    }

    const std::vector<Transfer> transfers = splitTransfers(log, files);
    std::size_t bytes = 0;
    for (const Message& m : log)
        bytes += m.bytes.size();
    if (transfers.empty())
        std::printf("The stand-in instrument received nothing.\n");
    else if (transfers.size() == 1)
        std::printf("The stand-in instrument received 1 transfer: %s, %s.\n",
                    counted(log.size(), "message", "messages").c_str(),
                    counted(bytes, "byte", "bytes").c_str());
    else
        std::printf("The stand-in instrument received %zu transfers: %s, %s in all.\n",
                    transfers.size(), counted(log.size(), "message", "messages").c_str(),
                    counted(bytes, "byte", "bytes").c_str());
    if (bad > 0)
        std::printf("%s of the log %s not a message and %s left out.\n",
                    counted(bad, "line", "lines").c_str(), bad == 1 ? "is" : "are",
                    bad == 1 ? "was" : "were");
    if (transfers.empty())
        return 1;

    for (const std::string& p : problems)
        std::printf("%s\n", p.c_str());
    if (files.empty()) {
        std::printf("No firmware file opened in this run was found to compare with.\n");
    } else {
        std::string names;
        for (const Candidate& c : files)
            names += (names.empty() ? "" : ", ") + c.path;
        std::printf("Compared with the firmware files opened in this run: %s.\n", names.c_str());
    }
    bool allEqual = true;
    for (std::size_t n = 0; n < transfers.size(); ++n)
        allEqual = reportTransfer(n + 1, transfers[n], !files.empty()) && allEqual;
    if (files.empty())
        return 3;
    return allEqual ? 0 : 1;
}
