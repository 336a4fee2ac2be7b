#include "tests/flash/FlashTestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "firmware/core/Rc4.h"
#include "firmware/core/SysexStream.h"

extern char** environ;

namespace {

// A page: the least a pipe holds.
constexpr int kUnreadPipeSize = 4096;

// A pipe as small as can be, filled: the next write to it waits until
// someone reads. Returns its ends; throws std::runtime_error when it cannot.
void fullPipe(int ends[2]) {
    if (pipe2(ends, O_CLOEXEC) != 0)
        throw std::runtime_error("Child: cannot make a pipe");
    fcntl(ends[1], F_SETPIPE_SZ, kUnreadPipeSize);
    // Filled without waiting, then made to wait again, as the child's
    // writes will share this flag.
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    const std::vector<char> filler(kUnreadPipeSize, 'x');
    while (write(ends[1], filler.data(), filler.size()) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
}

// Length of the well-formed UTF-8 sequence at `s[i]`, or 0; written from
// RFC 3629's table, apart from the program's decoder.
std::size_t utf8Length(const std::string& s, std::size_t i) {
    const auto at = [&](std::size_t k) {
        return k < s.size() ? static_cast<unsigned char>(s[k]) : 0x100u;
    };
    const unsigned b = at(i);
    const auto tail = [&](std::size_t k) { return at(k) >= 0x80 && at(k) <= 0xBF; };
    if (b <= 0x7F)
        return 1;
    if (b >= 0xC2 && b <= 0xDF)
        return tail(i + 1) ? 2 : 0;
    if (b == 0xE0)
        return at(i + 1) >= 0xA0 && at(i + 1) <= 0xBF && tail(i + 2) ? 3 : 0;
    if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF)
        return tail(i + 1) && tail(i + 2) ? 3 : 0;
    if (b == 0xED)
        return at(i + 1) >= 0x80 && at(i + 1) <= 0x9F && tail(i + 2) ? 3 : 0;
    if (b == 0xF0)
        return at(i + 1) >= 0x90 && at(i + 1) <= 0xBF && tail(i + 2) && tail(i + 3) ? 4 : 0;
    if (b >= 0xF1 && b <= 0xF3)
        return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
    if (b == 0xF4)
        return at(i + 1) >= 0x80 && at(i + 1) <= 0x8F && tail(i + 2) && tail(i + 3) ? 4 : 0;
    return 0;
}

// A JSON reader that only checks (RFC 8259), one value from `pos` on.
class JsonChecker {
public:
    explicit JsonChecker(const std::string& text) : s_(text) {}
    bool whole(std::string& why) {
        const bool ok = value() && (space(), pos_ == s_.size());
        if (!ok)
            why =
                (why_.empty() ? "text after the value" : why_) + " at byte " + std::to_string(pos_);
        return ok;
    }

private:
    bool fail(const char* why) {
        if (why_.empty())
            why_ = why;
        return false;
    }
    void space() {
        while (pos_ < s_.size() && std::strchr(" \t\n\r", s_[pos_]) && s_[pos_] != '\0')
            ++pos_;
    }
    bool literal(const char* word) {
        const std::size_t n = std::strlen(word);
        if (s_.compare(pos_, n, word) != 0)
            return fail("an unknown word");
        pos_ += n;
        return true;
    }
    bool digits() {
        const std::size_t from = pos_;
        while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9')
            ++pos_;
        return pos_ > from || fail("a number without digits");
    }
    bool number() {
        if (s_[pos_] == '-')
            ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '0')
            ++pos_;
        else if (!digits())
            return false;
        if (pos_ < s_.size() && s_[pos_] == '.' && (++pos_, !digits()))
            return false;
        if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
            ++pos_;
            if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-'))
                ++pos_;
            return digits();
        }
        return true;
    }
    bool string() {
        ++pos_; // the opening quote
        while (pos_ < s_.size()) {
            const unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20)
                return fail("a raw control byte in a string");
            if (c == '\\') {
                const char e = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
                if (e == 'u') {
                    for (std::size_t k = pos_ + 2; k < pos_ + 6; ++k)
                        if (k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[k])))
                            return fail("a bad \\u escape");
                    pos_ += 6;
                } else if (e != '\0' && std::strchr("\"\\/bfnrt", e)) {
                    pos_ += 2;
                } else {
                    return fail("a bad escape");
                }
                continue;
            }
            const std::size_t n = utf8Length(s_, pos_);
            if (n == 0)
                return fail("a byte that is not UTF-8");
            pos_ += n;
        }
        return fail("a string without its closing quote");
    }
    bool members(char close, bool keyed) {
        ++pos_; // the opening bracket
        space();
        if (pos_ < s_.size() && s_[pos_] == close) {
            ++pos_;
            return true;
        }
        for (;;) {
            space();
            if (keyed) {
                if (pos_ >= s_.size() || s_[pos_] != '"')
                    return fail("a key that is not a string");
                if (!string())
                    return false;
                space();
                if (pos_ >= s_.size() || s_[pos_] != ':')
                    return fail("a key without a colon");
                ++pos_;
            }
            if (!value())
                return false;
            space();
            if (pos_ < s_.size() && s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (pos_ < s_.size() && s_[pos_] == close) {
                ++pos_;
                return true;
            }
            return fail("a list without a comma or its end");
        }
    }
    bool value() {
        space();
        if (pos_ >= s_.size())
            return fail("no value");
        switch (s_[pos_]) {
        case '{':
            return members('}', true);
        case '[':
            return members(']', false);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            return number();
        }
    }

    const std::string& s_;
    std::size_t pos_ = 0;
    std::string why_;
};

} // namespace

bool isJson(const std::string& text, std::string& why) {
    return JsonChecker(text).whole(why);
}

bool isJsonLines(const std::string& text, std::string& why) {
    std::istringstream lines(text);
    std::string line;
    std::size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        if (!isJson(line, why)) {
            why = "line " + std::to_string(count) + ": " + why;
            return false;
        }
    }
    why = count == 0 ? "no line" : "";
    return count > 0;
}

std::string lastLine(const std::string& text) {
    std::string body = text;
    if (!body.empty() && body.back() == '\n')
        body.pop_back();
    const std::size_t start = body.rfind('\n');
    return start == std::string::npos ? body : body.substr(start + 1);
}

bool isUtf8Text(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = utf8Length(text, i);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

Bytes bytesOf(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

ScratchDir::ScratchDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvik-flash-XXXXXX").string();
    if (!mkdtemp(&tmpl[0]))
        throw std::runtime_error("ScratchDir: cannot make a folder");
    dir_ = tmpl;
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string ScratchDir::write(const std::string& name, const Bytes& bytes) const {
    const std::string p = path(name);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return p;
}

std::vector<std::string> ScratchDir::names() const {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

Bytes readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

PrivateLockFolder::PrivateLockFolder() {
    if (const char* now = std::getenv("XDG_RUNTIME_DIR")) {
        had_ = true;
        before_ = now;
    }
    std::filesystem::create_directory(path());
    std::filesystem::permissions(path(), std::filesystem::perms::owner_all);
    setenv("XDG_RUNTIME_DIR", path().c_str(), 1);
}

PrivateLockFolder::~PrivateLockFolder() {
    if (had_)
        setenv("XDG_RUNTIME_DIR", before_.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

Child::Child(const std::vector<std::string>& argv, Unread unread) {
    int ends[2] = {-1, -1};
    if (unread != Unread::None)
        fullPipe(ends);
    unreadPipe_ = ends[0];
    const bool outUnread = unread == Unread::Out || unread == Unread::Both;
    const bool errUnread = unread == Unread::Err || unread == Unread::Both;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outUnread)
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, files_.path("out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (errUnread)
        posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, files_.path("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The stop signals as a terminal would deliver them, whatever the test
    // runner set for itself: a test sends them.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t stops, none;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &stops);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    if (ends[1] >= 0)
        close(ends[1]);
    if (rc != 0 && ends[0] >= 0)
        close(ends[0]);
    if (rc != 0)
        throw std::runtime_error("Child: cannot start " + argv[0] + ": " + std::strerror(rc));
}

Child::~Child() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (unreadPipe_ >= 0)
        close(unreadPipe_);
}

void Child::signal(int signal) const {
    if (pid_ > 0)
        kill(pid_, signal);
}

int Child::wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    for (;;) {
        const pid_t done = wait4(pid_, &status, WNOHANG, &usage_);
        if (done == pid_)
            break;
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            wait4(pid_, &status, 0, &usage_);
            pid_ = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Child::out() const {
    const Bytes b = readBytes(files_.path("out"));
    return std::string(b.begin(), b.end());
}

std::string Child::err() const {
    const Bytes b = readBytes(files_.path("err"));
    return std::string(b.begin(), b.end());
}
