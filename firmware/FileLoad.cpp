// Choosing a firmware file and loading it into the payload buffer.

#include "app/main.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "firmware/FilePrompt.h"
#include "firmware/core/FirmwareFile.h"
#include "firmware/core/ShownText.h"
#include "firmware/core/FirmwareLoad.h"
#include "firmware/core/SysexStream.h"
#include "midi/service/MidiService.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

// A refusal: the reason (loadResultText's sentences, shared with
// orvik-flash), then the path.
constexpr char kRefusalText[] = "ERROR: %s\n: %s";

} // namespace

// ---------------------------------------------------------------------------
// Handlers

bool MainWindow::FileOpen(wxCommandEvent&) {
    // The extension chosen last makes the next dialog start on its file type.
    static wxString s_extDef;

    FilePromptRequest request;
    request.message = wxT("Select the file to load");
    request.defaultExtension = s_extDef;
    request.wildcard = wxString::Format(
        // Both cases: GTK matches patterns case-sensitively, and files
        // copied from an instrument's FAT medium are often named in capitals.
        wxT("Orvik Firmware file (*.OFW)|*.ofw;*.OFW|System Exclusive (*.SYX)|*.syx;*.SYX|"
            "All files (%s)|%s"),
        wxFileSelectorDefaultWildcardStr, wxFileSelectorDefaultWildcardStr);
    request.flags = wxFD_OPEN | wxFD_CHANGE_DIR | wxFD_PREVIEW;
    request.parent = this;

    const wxString path = pathGiven.empty() ? runFilePrompt(request) : pathGiven;
    if (path.empty())
        return false;

    // A path cut to fit filePath could name another file.
    const std::string bytes = toFileSystem(path);
    if (bytes.empty() || bytes.size() >= sizeof(filePath)) {
        const std::string shown = bytes.empty() ? std::string(path.utf8_str()) : bytes;
        alert(formatText(kRefusalText, loadResultText(LoadResult::OpenFailed), shown.c_str())
                  .c_str());
        return false;
    }

    s_extDef = path.AfterLast('.');
    std::memcpy(filePath, bytes.c_str(), bytes.size() + 1);
    return true;
}

void MainWindow::btnOpenOnButtonClick(wxCommandEvent& event) {
    // filePath and the path field name the payload SEND MIDI sends: a choice
    // that is refused gives them back the loaded file's path.
    char loadedPath[sizeof(filePath)];
    std::memcpy(loadedPath, filePath, sizeof(filePath));
    const auto refuse = [&](const char* reason) {
        const std::string text = formatText(kRefusalText, reason, filePath);
        std::memcpy(filePath, loadedPath, sizeof(filePath));
        alert(text.c_str());
    };
    if (!FileOpen(event))
        return;

    // Loaded by the rule orvik-flash loads by, the container deciphered here
    // by Crypt under the firmware key. A stream that is not whole SysEx
    // messages, or that holds a message the backend cannot carry, is refused
    // before anything goes out; an empty one has nothing to send, and is
    // loaded all the same.
    const Decipher crypt = [this](char* data, std::size_t length) {
        char firmwareKey[] = "";
        Crypt(data, static_cast<unsigned long>(length), firmwareKey, 0);
    };
    LoadedFirmware loaded;
    // Every service whose ports are listed: the smallest of their limits.
    const std::size_t carried = output ? output->maxMessageSize() : kAnyMessageSize;
    const LoadResult result = loadFirmware(filePath, crypt, carried, loaded);
    if (result != LoadResult::Loaded && !nothingToSend(result)) {
        refuse(loadResultText(result));
        return;
    }
    FirmwareImage& image = loaded.image;

    // Payload and size change together, with no event handled in between.
    delete[] fileData;
    fileData = image.data.release();
    fileLen = image.length;
    txtFile->SetValue(fromFileSystem(filePath));

    gaugeProgress->SetRange(fileLen);
    // The header shown safely, and whole rather than cut to msgText: no
    // byte of it can break the line or push the size out of it.
    const std::string status = formatText("File: %s. Size: %d bytes.",
                                          shownText(headerText(image.header)).c_str(), fileLen);
    lblStatus->SetLabel(fromBytes(status));
    UpdateSendButton();
}

void MainWindow::LoadFileNamed(const wxString& path) {
    pathGiven = path;
    wxCommandEvent event(wxEVT_COMMAND_BUTTON_CLICKED, btnOpen->GetId());
    btnOpenOnButtonClick(event);
    pathGiven.clear();
}
