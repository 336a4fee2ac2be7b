#pragma once

// The firmware key as the build stored it: each byte masked (see MaskKey.cmake).
extern const unsigned char kMaskedFirmwareKey[];
extern const unsigned long kMaskedFirmwareKeyLen;
