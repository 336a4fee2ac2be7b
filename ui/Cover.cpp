#include "ui/Cover.h"

#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include "cover.bmp.h"

wxBitmap& cover_bmp_to_wx_bitmap() {
    // Function-local statics: each is built once, under the language's own
    // guard, and destroyed at exit in reverse order.
    static wxMemoryInputStream memIStream(cover_bmp, sizeof(cover_bmp));
    static wxImage image(memIStream, wxBITMAP_TYPE_BMP, -1);
    static wxBitmap bmp(image, -1);
    return bmp;
}
