#include "ui/Icon.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>

#include "icon_png.h"

// ---------------------------------------------------------------------------
// Helpers

namespace {

wxIconBundle decode_icons() {
    // Only the BMP reader is always registered; the toolkit frees the handler
    // at exit with the others.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    wxIconBundle bundle;
    for (const IconPng& png : icon_pngs) {
        wxMemoryInputStream stream(png.data, png.size);
        wxImage image(stream, wxBITMAP_TYPE_PNG);
        if (!image.IsOk())
            continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
}

} // namespace

// ---------------------------------------------------------------------------
// Implementation

const wxIconBundle& orvik_icon_bundle() {
    static const wxIconBundle bundle = decode_icons();
    return bundle;
}
