#pragma once
// What the window does differently per system, one source each:
// UiPlatformPosix.cpp and UiPlatformWindows.cpp.

class wxMBConv;

// The encoding of the paths the file reader takes: the file system's on
// POSIX systems; UTF-8 on Windows, where the reader converts it for the wide
// calls (the ANSI code page cannot hold every name). Cannot fail.
const wxMBConv& fileNameConversion();

// Holds the mark of a running program (kRunningMarkName) on Windows, where
// the installer refuses to replace a program that runs; elsewhere nothing.
// Cannot fail: without the mark the installer cannot tell.
void markRunning();

// The port combo box's own style bits beside its drop-down: GTK draws its
// list only as a pop-up with wxCB_SIMPLE, which on Windows would show the
// list for good under the box, below the fixed window's edge. Cannot fail.
long portListStyle();

// True when the port combo box can show a text of its own (a shortened name):
// GTK's can; a read-only Windows combo box has no edit control, shows only an
// entry of its list and clips it itself. Cannot fail.
bool portBoxShowsOwnText();
