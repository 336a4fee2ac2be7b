/*
 * Routes a file question to a replaceable function held in one static slot, or to wxFileSelector
 * while that slot is empty.
 */
#include "firmware/FilePrompt.h"

#include <wx/filedlg.h>

// ---------------------------------------------------------------------------
// Helpers

namespace {

// Built on first use, so a prompt set during static initialisation elsewhere still finds it ready.
FilePrompt& currentPrompt() {
    static FilePrompt prompt;
    return prompt;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

void setFilePrompt(FilePrompt prompt) {
    currentPrompt() = std::move(prompt);
}

wxString runFilePrompt(const FilePromptRequest& r) {
    if (currentPrompt())
        return currentPrompt()(r);
    return wxFileSelector(r.message, r.defaultPath, r.defaultFileName, r.defaultExtension,
                          r.wildcard, r.flags, r.parent, -1, -1);
}
