#pragma once

class wxBitmap;

// The banner picture, decoded from the bitmap built into the program at the
// first call; later calls return the same bitmap. If the data could not be
// decoded the bitmap is invalid and the banner stays empty.
wxBitmap& cover_bmp_to_wx_bitmap();
