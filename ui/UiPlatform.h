#pragma once
// What the window does differently per system, one source each:
// UiPlatformPosix.cpp and UiPlatformWindows.cpp.

class wxMBConv;
class wxMessageDialog;
class wxStaticText;
class wxWindow;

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

// Gives `control` the text of `label` as its name for screen readers; again
// after the label's text changed. wxGTK gives the accessibility toolkit
// (ATK) no name for a control without a text of its own. Cannot fail.
void nameForScreenReaders(wxWindow* control, wxStaticText* label);

// Closes `dialog` while its ShowModal runs, as if `answer` (wxID_YES or
// wxID_NO) had been pressed: a native message box is not a wxDialog that
// EndModal could end. Does nothing when the box is not on the screen (as
// under the toolkit's test hooks). Cannot fail.
void endQuestion(wxMessageDialog& dialog, int answer);

// How much larger than the toolkit's pixels the desktop draws its text: on
// GTK the font scale a desktop at 150 % sets (its font resolution over
// 96 dpi), which grows the fonts and not the pixels; 1 on Windows, where
// FromDIP follows the display's scale. Cannot fail; 1 when unknown.
double textScale();
