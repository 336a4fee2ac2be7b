// Choosing a firmware file and loading it into the payload buffer.

#include "app/main.h"

#include <wx/button.h>
#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <cstring>

#include "firmware/FilePrompt.h"
#include "firmware/core/FirmwareFile.h"
#include "firmware/core/ShownText.h"
#include "midi/service/MidiService.h"
#include "firmware/core/SysexStream.h"
#include "ui/Text.h"

// ---------------------------------------------------------------------------
// Texts

namespace {

// A refusal: the reason (loadResultText's sentences, shared with
// orvik-flash), then the path.
constexpr char kRefusalText[] = "ERROR: %s\n: %s";
constexpr char kTooLongReason[] = "A message in this file is too long for the MIDI service";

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

    const bool container = isContainerPath(filePath);
    FirmwareImage image;
    const LoadResult result = readFirmwareFile(filePath, container, image);
    if (result != LoadResult::Loaded) {
        refuse(loadResultText(result));
        return;
    }
    if (container) {
        char firmwareKey[] = "";
        Crypt(image.data.get(), static_cast<unsigned long>(image.length), firmwareKey, 0);
    }

    // Anything but whole SysEx messages (a text file, a container made with
    // another key) would reach the instrument as random MIDI; a message the
    // backend cannot carry would leave it with part of an update. Both are
    // refused before anything goes out. An empty file has nothing to send.
    const auto* stream = reinterpret_cast<const unsigned char*>(image.data.get());
    const std::size_t length = static_cast<std::size_t>(image.length);
    if (length > 0) {
        const char* refusal = nullptr;
        if (checkStream(stream, length).kind != StreamFault::None)
            refusal = loadResultText(LoadResult::NotValid);
        else if (midiout && planTransfer(stream, length).largest > maxMessageSize(*midiout))
            refusal = kTooLongReason;
        if (refusal) {
            refuse(refusal);
            return;
        }
    }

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
