#pragma once

#include <wx/string.h>

#include <string>

// Converts 8-bit text for display: as UTF-8 where it is valid, else byte for
// byte, so that no byte sequence turns a label empty. Cannot fail.
wxString fromBytes(const std::string& text);
wxString fromBytes(const char* text);

// Bytes that came from outside (a port's name) as the window shows them:
// escaped by shownText, the rule of the status line and of orvik-flash, so
// that no control byte, invalid byte or reordering character acts on the
// list or the label. Cannot fail.
wxString shownBytes(const std::string& bytes);

// Converts a path chosen in the toolkit into the encoding the file reader
// takes (the file system's; UTF-8 on Windows). Returns an empty string when the path has no such
// form.
std::string toFileSystem(const wxString& path);

// Converts a path in the file reader's encoding for display. Cannot fail.
wxString fromFileSystem(const char* path);

// printf-style formatting into a string that grows to fit, for texts that
// carry a path or a name of any length. Cannot fail.
std::string formatText(const char* format, ...) __attribute__((format(printf, 1, 2)));
