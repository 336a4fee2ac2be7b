#pragma once
// The header field of a container made from a plain stream.

#include <cstddef>
#include <string>

#include "firmware/core/FirmwareFile.h"

// Longest header text a container holds: the field keeps a zero after it, so
// that every reader finds where the text ends.
constexpr std::size_t kMaxHeaderText = kHeaderSize - 1;

// Fills the 64-byte header field with `text` and zero bytes after it.
// Returns false, leaving `field` untouched, when `text` is longer than
// kMaxHeaderText bytes or holds a zero byte (a reader would cut it there).
bool makeHeaderField(const std::string& text, char (&field)[kHeaderSize]);
