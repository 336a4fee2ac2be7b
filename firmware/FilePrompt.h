#pragma once

#include <wx/string.h>

#include <functional>

class wxWindow;

// What FileOpen asks the file prompt, argument for argument as wxFileSelector takes them.
struct FilePromptRequest {
    wxString message;
    wxString defaultPath;
    wxString defaultFileName;
    wxString defaultExtension;
    wxString wildcard;
    int flags = 0;
    wxWindow* parent = nullptr;
};

// Shows the prompt and returns the chosen path, or an empty string on cancel.
using FilePrompt = std::function<wxString(const FilePromptRequest&)>;

// Replaces the prompt (the toolkit's testing hooks cannot answer
// wxFileSelector on GTK); an empty function restores wxFileSelector.
void setFilePrompt(FilePrompt prompt);

// Runs the current prompt.
wxString runFilePrompt(const FilePromptRequest& request);
