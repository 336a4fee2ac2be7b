#pragma once
// Bytes that came from outside (a file's header, a file name, a port name)
// as text that is safe to show: on a terminal, where a control byte moves the
// cursor or starts a command, and on a label, where a line break moves what
// follows.

#include <cstddef>
#include <string>

// Length of the well-formed UTF-8 sequence that starts at `pos` (1 to 4), or
// 0 when the byte there starts none: a continuation byte, an overlong form,
// a surrogate, a code point past U+10FFFF, or a sequence cut short. Cannot
// fail; 0 when `pos` is at or past the end.
std::size_t utf8SequenceAt(const std::string& text, std::size_t pos);

// True for the bytes a header must not hold: below 0x20, and 0x7F.
bool isControlByte(unsigned char byte);

// Where the first such byte of `text` is; std::string::npos when none.
std::size_t firstControlByte(const std::string& text);

// `text` with every byte shown safely: printable UTF-8 as it is; the control
// characters (below 0x20, 0x7F, U+0080 to U+009F, the line and paragraph
// separators U+2028 and U+2029, and the characters that reorder text:
// U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), every byte that is not part of
// well-formed UTF-8, and the backslash itself escaped, so that no two texts look alike:
// "\n", "\r", "\t", "\\", and "\x1b" for the others, byte by byte (U+0085
// is "\xc2\x85"). The result is valid UTF-8. Cannot fail.
std::string shownText(const std::string& text);

// `path` shown as shownText shows it, for a system on which `\` separates
// folders: a backslash stays single, and every other escape is "\x" and two
// hex digits. A run of backslashes is doubled only where it stands before an
// escape or before a literal "x" and two hex digits, so that no two paths
// look alike here either ("C:\x64" shows as "C:\\x64"). The result is valid
// UTF-8. Cannot fail.
std::string shownWindowsPath(const std::string& path);

// A path shown to people: shownWindowsPath on Windows, shownText elsewhere,
// where `\` is a byte of a name like any other. Cannot fail.
std::string shownPath(const std::string& path);
