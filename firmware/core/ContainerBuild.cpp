#include "firmware/core/ContainerBuild.h"

#include <cstring>

// ---------------------------------------------------------------------------
// Implementation

bool makeHeaderField(const std::string& text, char (&field)[kHeaderSize]) {
    // A zero inside the text is refused because headerText stops at the first one and would show
    // only part of it.
    if (text.size() > kMaxHeaderText || text.find('\0') != std::string::npos)
        return false;
    std::memset(field, 0, kHeaderSize);
    std::memcpy(field, text.data(), text.size());
    return true;
}
