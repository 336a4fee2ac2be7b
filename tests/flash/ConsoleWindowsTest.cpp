// What a Windows console shows of orvik-flash's writes: every character
// whatever the console's code page, the progress line's escapes only where
// the console acts on them, and files and pipes the UTF-8 bytes unchanged.
// Needs a console: run in one (under wine, on a pseudo-terminal).

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>

#include "flash/FlashPlatform.h"
#include "tests/support/ScratchDir.h"

namespace {

// "Prüfung" as UTF-8 bytes and as the characters a console should show.
const std::string kUtf8 = "Pr\xc3\xbc"
                          "fung";
const std::wstring kShown = L"Pr\u00fcfung";
// The same bytes read in code page 437, as a console shows bytes written
// straight to it: the fault the streams must not have.
const std::wstring kShownAs437 = L"Pr\u251c\u255dfung";

constexpr UINT kCodePage437 = 437;

// A screen buffer of the console's own, never shown; its code page 437 for
// the test's length.
class Screen {
public:
    Screen() : codePage_(GetConsoleOutputCP()) {
        SetConsoleOutputCP(kCodePage437);
        handle_ = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                            CONSOLE_TEXTMODE_BUFFER, nullptr);
    }
    ~Screen() {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        SetConsoleOutputCP(codePage_);
    }
    HANDLE handle() const { return handle_; }
    bool usable() const { return handle_ != INVALID_HANDLE_VALUE; }

    // The characters of row `row`, trailing blanks dropped.
    std::wstring row(SHORT row) const {
        wchar_t cells[80] = {};
        DWORD read = 0;
        ReadConsoleOutputCharacterW(handle_, cells, 80, COORD{0, row}, &read);
        std::wstring text(cells, read);
        text.erase(text.find_last_not_of(L' ') + 1);
        return text;
    }

private:
    UINT codePage_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes `pieces` through the stream over `handle`, flushing after each.
void writePieces(HANDLE handle, std::initializer_list<std::string> pieces) {
    const std::unique_ptr<std::streambuf> buffer = standardStreamBuffer(handle);
    std::ostream stream(buffer.get());
    for (const std::string& piece : pieces)
        stream << piece << std::flush;
}

class Console : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.usable()) << "no console: run in one (tests/wine/in-console.sh)";
        ASSERT_EQ(GetConsoleOutputCP(), kCodePage437);
    }
    Screen screen;
};

} // namespace

TEST_F(Console, ShowsTheCharactersWrittenWhateverItsCodePage) {
    // The bytes straight to the console show as code page 437 reads them.
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(screen.handle(), kUtf8.data(), static_cast<DWORD>(kUtf8.size()), &written,
                          nullptr));
    EXPECT_EQ(screen.row(0), kShownAs437);

    // Through the stream, each row as written; "ü" cut between two flushes
    // too, and a character beyond the first 65,536 (U+1F3B9, two UTF-16 units).
    SetConsoleCursorPosition(screen.handle(), COORD{0, 1});
    writePieces(screen.handle(), {kUtf8 + "\n", "Pr\xc3",
                                  "\xbc"
                                  "fung\n",
                                  "\xf0\x9f\x8e\xb9\n"});
    EXPECT_EQ(screen.row(1), kShown);
    EXPECT_EQ(screen.row(2), kShown);
    EXPECT_EQ(screen.row(3), L"\U0001F3B9");
}

TEST_F(Console, ShowsACharacterThatALongWriteCutsAcrossItsPieces) {
    // A long write goes to the console in pieces of 8 KiB: a four-byte
    // character (U+1F3B9) at each place across the first piece's end.
    constexpr std::size_t kPiece = 8 * 1024;
    ASSERT_TRUE(SetConsoleScreenBufferSize(screen.handle(), COORD{80, 400}));
    for (std::size_t before = kPiece - 4; before <= kPiece; ++before) {
        SetConsoleCursorPosition(screen.handle(), COORD{0, 0});
        writePieces(screen.handle(), {std::string(before, 'a') + "\xf0\x9f\x8e\xb9"});
        const std::wstring shown = std::wstring(before, L'a') + L"\U0001F3B9";
        std::wstring cells(shown.size(), L' ');
        DWORD read = 0;
        ASSERT_TRUE(ReadConsoleOutputCharacterW(
            screen.handle(), &cells[0], static_cast<DWORD>(cells.size()), COORD{0, 0}, &read));
        EXPECT_TRUE(cells == shown)
            << before << " bytes before it: the first difference at "
            << std::mismatch(cells.begin(), cells.end(), shown.begin()).first - cells.begin();
    }
}

TEST_F(Console, TakesTheProgressEscapesOnlyWhereItActsOnThem) {
    const HANDLE saved = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, screen.handle());
    const bool live = standardErrorIsTerminal();
    SetStdHandle(STD_ERROR_HANDLE, saved);

    // What the console makes of the progress line's own escape: with `live`
    // the row is cleared; without it the escape would have been drawn.
    writePieces(screen.handle(), {"message 1 of 6\r\x1b[K"});
    const std::wstring row = screen.row(0);
    if (live)
        EXPECT_EQ(row, L"");
    else
        EXPECT_NE(row.find(L'\x1b'), std::wstring::npos) << "the escape was acted on";
    std::printf("this console %s escapes\n", live ? "acts on" : "draws");
}

TEST(ConsoleFile, GetsTheUtf8BytesUnchanged) {
    ScratchDir dir;
    const std::string path = dir.path("out.txt");
    const std::string bytes = kUtf8 + "\r\n\x1b[K\xff\n";
    {
        const HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        writePieces(file, {bytes.substr(0, 3), bytes.substr(3)});
        CloseHandle(file);
    }
    std::FILE* in = std::fopen(path.c_str(), "rb");
    ASSERT_NE(in, nullptr);
    char back[64];
    const std::size_t n = std::fread(back, 1, sizeof back, in);
    std::fclose(in);
    EXPECT_EQ(std::string(back, n), bytes);
}
