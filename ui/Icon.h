#pragma once

class wxIconBundle;

// The program's icon in every size built into it (48, 128 and 256 pixels),
// decoded at the first call; later calls return the same bundle. A size whose
// data cannot be decoded is left out, so the bundle may be empty, never
// invalid.
const wxIconBundle& orvik_icon_bundle();
