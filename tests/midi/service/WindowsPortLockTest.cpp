// The per-port lock on Windows: one holder at a time, named to the next
// taker, in a folder of the computer's ProgramData whatever the user's
// settings say, and under any name of its base. Built into the Windows tests
// only.

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "midi/service/PortLock.h"

namespace fs = std::filesystem;

namespace {

// "ローカル" (local) in UTF-8: a folder name beyond any Western code page.
const std::string kLocalName = "\xE3\x83\xAD\xE3\x83\xBC\xE3\x82\xAB\xE3\x83\xAB";

// Puts the lock folder in a folder of the test's own, with LOCALAPPDATA
// pointed at another; both put back and removed after.
class LocalAppData : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t saved[MAX_PATH];
        const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", saved, MAX_PATH);
        had_ = n > 0 && n < MAX_PATH;
        if (had_)
            saved_.assign(saved, n);
        dir_ = fs::temp_directory_path() /
               fs::u8path(kLocalName + "-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(dir_ / "local");
        SetEnvironmentVariableW(L"LOCALAPPDATA", (dir_ / "local").wstring().c_str());
        before_ = PortLock::setBaseForTests(dir_.u8string());
    }
    void TearDown() override {
        PortLock::setBaseForTests(before_);
        SetEnvironmentVariableW(L"LOCALAPPDATA", had_ ? saved_.c_str() : nullptr);
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // The text of the lock file of `port`, read with the C++ library's wide path.
    std::string lockText(const std::string& port) const {
        std::ifstream in(dir_ / "orvik-updater" / PortLock::fileName(port), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    fs::path dir_;

private:
    bool had_ = false;
    std::wstring saved_;
    std::string before_;
};

TEST_F(LocalAppData, TheFolderIsTheComputersNotTheUsers) {
    EXPECT_EQ(PortLock::folder(), (dir_ / "orvik-updater").u8string());
    // The computer's own: ProgramData, as the system tells its programs.
    PortLock::setBaseForTests("");
    wchar_t programData[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", programData, MAX_PATH);
    ASSERT_TRUE(n > 0 && n < MAX_PATH);
    EXPECT_EQ(PortLock::folder(),
              (fs::path(std::wstring(programData, n)) / "orvik-updater").u8string());
    PortLock::setBaseForTests(dir_.u8string());
}

TEST_F(LocalAppData, OneHolderAtATimeNamedToTheNextTaker) {
    PortLock::Result first = PortLock::take("Orvik 1");
    ASSERT_EQ(first.kind, PortLock::Result::Taken) << first.problem;
    EXPECT_EQ(lockText("Orvik 1"), std::to_string(GetCurrentProcessId()) + "\n");

    const PortLock::Result second = PortLock::take("Orvik 1");
    EXPECT_EQ(second.kind, PortLock::Result::Held);
    EXPECT_EQ(second.holder, static_cast<long>(GetCurrentProcessId()));

    const PortLock::Result other = PortLock::take("Orvik 2");
    EXPECT_EQ(other.kind, PortLock::Result::Taken) << other.problem;

    first.lock.release();
    EXPECT_EQ(lockText("Orvik 1"), "");
    const PortLock::Result again = PortLock::take("Orvik 1");
    EXPECT_EQ(again.kind, PortLock::Result::Taken) << again.problem;
}

} // namespace
