// The per-port lock's folder where only POSIX has it: one place for every
// process and user, where nothing planted there is followed, blocked on or
// written, and another user's lock file is shared, read-only.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "midi/service/PortLock.h"
#include "tests/flash/FlashTestSupport.h"
#include "tests/flash/PortLockSupport.h"

namespace {

namespace fs = std::filesystem;

// The user another user's taker runs as, when the tests run as root.
constexpr uid_t kNobody = 65534;
// Far above what one take needs: a taker still running then is stuck.
constexpr unsigned kTakerSeconds = 20;

bool root() {
    return geteuid() == 0;
}

// What a taker in another process found.
struct Seen {
    int kind = -1; // a PortLock::Result::Kind; -1: the taker did not end by itself
    long holder = 0;
    std::string problem;
};

// Takes the lock of `port` in a child process: as another user (nobody)
// when the tests run as root, else as this user. The child's lock ends with it.
Seen takeElsewhere(const std::string& port) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(kTakerSeconds);
        if (root() && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
            _exit(3);
        const PortLock::Result taken = PortLock::take(port);
        const std::string text = std::to_string(static_cast<int>(taken.kind)) + " " +
                                 std::to_string(taken.holder) + " " + taken.problem;
        const ssize_t n = write(fds[1], text.data(), text.size());
        _exit(n == static_cast<ssize_t>(text.size()) ? 0 : 4);
    }
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    Seen seen;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        seen.problem = "the taker ended with status " + std::to_string(status);
        return seen;
    }
    const std::size_t a = text.find(' '), b = text.find(' ', a + 1);
    seen.kind = std::atoi(text.substr(0, a).c_str());
    seen.holder = std::atol(text.substr(a + 1, b - a - 1).c_str());
    seen.problem = text.substr(b + 1);
    return seen;
}

// The scratch folders made reachable for a taker that is another user.
void openToOthers(const PrivateLockFolder& folder) {
    fs::permissions(fs::path(folder.path()).parent_path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::permissions(folder.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

mode_t modeOf(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(PortLockTest, ThePlaceIsTheComputersWhateverTheEnvironmentSays) {
    const std::string before = PortLock::setBaseForTests("");
    for (const char* runtime : {"/run/user/1000", "relative/folder", ""}) {
        setenv("XDG_RUNTIME_DIR", runtime, 1);
        EXPECT_EQ(PortLock::folder(), "/run/lock/orvik-updater") << runtime;
    }
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(PortLock::folder(), "/run/lock/orvik-updater");
    PortLock::setBaseForTests(before);
}

TEST_F(PortLockTest, TheFirstTakerOpensTheFolderToEveryUserWhoThenShareItsLock) {
    openToOthers(folder);
    const std::string port = "Orvik Synth:MIDI 1";
    const std::string dir = folder.path() + "/orvik-updater";
    const std::string file = dir + "/" + PortLock::fileName(port);
    // A umask that would keep everyone else out of what is made.
    const mode_t before = umask(077);
    PortLock::Result taken = PortLock::take(port);
    umask(before);
    ASSERT_EQ(taken.kind, PortLock::Result::Taken) << taken.problem;
    EXPECT_EQ(modeOf(dir), 01777u);
    EXPECT_EQ(modeOf(file), 0644u);

    // Another process (another user's, as root) is refused and told who holds it.
    Seen other = takeElsewhere(port);
    EXPECT_EQ(other.kind, PortLock::Result::Held) << other.problem;
    EXPECT_EQ(other.holder, getpid());

    // Given up, the port is free for it, in a file it did not make.
    taken.lock.release();
    other = takeElsewhere(port);
    EXPECT_EQ(other.kind, PortLock::Result::Taken) << other.problem;
    // Another user's taker leaves the file it may only read as it was.
    if (root()) {
        EXPECT_EQ(fileText(file), "");
    }
}

// A lock folder or file that is not what it should be, or not the taker's.
struct PlantedCase {
    const char* name;
    // Sets it up, given the folder that stands for /run/lock, the lock
    // folder and the lock file, as this user; a file "target" holding "keep"
    // is beside the first.
    std::function<void(const std::string&, const std::string&, const std::string&)> setUp;
    bool needsAnotherUser; // the taker must not be the one who set it up
    PortLock::Result::Kind kind;
    const char* problem; // in what take() says
};

void PrintTo(const PlantedCase& c, std::ostream* os) {
    *os << c.name;
}

// The file beside the folder that stands for /run/lock.
std::string target(const std::string& base) {
    return fs::path(base).parent_path().string() + "/target";
}

// The lock folder as its first taker leaves it.
void makeFolder(const std::string& dir) {
    fs::create_directory(dir);
    chmod(dir.c_str(), 01777);
}

class PortLockPlanted : public PortLockTest, public ::testing::WithParamInterface<PlantedCase> {};

TEST_P(PortLockPlanted, IsNeitherFollowedNorWrittenAndTakeSaysWhy) {
    const PlantedCase& c = GetParam();
    if (c.needsAnotherUser && !root())
        GTEST_SKIP() << "needs root, to take the lock as another user (nobody)";
    openToOthers(folder);
    const std::string port = "Orvik Synth:MIDI 1";
    const std::string dir = folder.path() + "/orvik-updater";
    const std::string kept = target(folder.path());
    writeFile(kept, "keep");
    chmod(kept.c_str(), 0644);
    c.setUp(folder.path(), dir, dir + "/" + PortLock::fileName(port));

    const Seen seen = takeElsewhere(port);
    EXPECT_EQ(seen.kind, c.kind) << seen.problem;
    EXPECT_NE(seen.problem.find(c.problem), std::string::npos) << seen.problem;
    // What a link or a second name points at, or another user's file, is as it was.
    EXPECT_EQ(fileText(kept), "keep");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PortLockPlanted,
    ::testing::Values(
        PlantedCase{"NoPlaceForTheFolder",
                    [](const std::string& base, const std::string&, const std::string&) {
                        fs::remove_all(base);
                    },
                    false, PortLock::Result::Unavailable, "cannot make the lock folder "},
        PlantedCase{"FolderIsALink",
                    [](const std::string& base, const std::string& dir, const std::string&) {
                        makeFolder(base + "/elsewhere");
                        fs::create_directory_symlink(base + "/elsewhere", dir);
                    },
                    false, PortLock::Result::Unavailable, "cannot open the lock folder "},
        PlantedCase{"FolderIsAFile",
                    [](const std::string&, const std::string& dir, const std::string&) {
                        writeFile(dir, "x");
                    },
                    false, PortLock::Result::Unavailable, "cannot open the lock folder "},
        PlantedCase{"FolderOthersMayWriteWithoutTheStickyBit",
                    [](const std::string&, const std::string& dir, const std::string&) {
                        fs::create_directory(dir);
                        chmod(dir.c_str(), 0777);
                    },
                    false, PortLock::Result::Unavailable, "is not sticky"},
        PlantedCase{"FolderTheTakerMayNotWriteTo",
                    [](const std::string&, const std::string& dir, const std::string&) {
                        fs::create_directory(dir);
                        chmod(dir.c_str(), root() ? 0755 : 0555);
                    },
                    false, PortLock::Result::Unavailable, "cannot make the lock file "},
        PlantedCase{"LockFileIsALink",
                    [](const std::string& base, const std::string& dir, const std::string& file) {
                        makeFolder(dir);
                        fs::create_symlink(target(base), file);
                    },
                    false, PortLock::Result::Unavailable, "is a symbolic link; it is not followed"},
        PlantedCase{"LockFileIsANamedPipe",
                    [](const std::string&, const std::string& dir, const std::string& file) {
                        makeFolder(dir);
                        mkfifo(file.c_str(), 0666);
                    },
                    false, PortLock::Result::Unavailable, "is not a plain file with one name"},
        PlantedCase{"LockFileIsASecondNameOfAnotherFile",
                    [](const std::string& base, const std::string& dir, const std::string& file) {
                        makeFolder(dir);
                        chmod((target(base)).c_str(), 0666);
                        fs::create_hard_link(target(base), file);
                    },
                    false, PortLock::Result::Unavailable, "is not a plain file with one name"},
        PlantedCase{"LockFileOfAnotherUser",
                    [](const std::string& base, const std::string& dir, const std::string& file) {
                        makeFolder(dir);
                        fs::copy_file(target(base), file);
                        chmod(file.c_str(), 0644);
                        fs::remove(target(base));
                        fs::create_symlink(file, target(base));
                    },
                    true, PortLock::Result::Taken, ""},
        PlantedCase{"LockFileOfAnotherUserClosedToOthers",
                    [](const std::string&, const std::string& dir, const std::string& file) {
                        makeFolder(dir);
                        writeFile(file, "");
                        chmod(file.c_str(), 0600);
                    },
                    true, PortLock::Result::Unavailable, "cannot open the lock file "}),
    [](const ::testing::TestParamInfo<PlantedCase>& info) { return info.param.name; });

} // namespace
