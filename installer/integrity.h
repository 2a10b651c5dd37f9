// The payload's integrity: a CRC-32 (the one of zip and PNG) over all
// fourteen blobs in manifest order, recorded by the build in PayloadChecksum
// and checked at start-up, before anything is made. It finds damage, such as
// an incomplete download; signing the image is what guards against tampering.
#pragma once

#include "../platform/win32.h"

extern "C" const uint32_t PayloadChecksum;  // made by tools/payload_checksum.py

// Goes on with a CRC-32 of earlier bytes (0 to begin with) over begin..end.
uint32_t Crc32(uint32_t crc, const unsigned char* begin, const unsigned char* end);
// The CRC-32 of the blobs as the image holds them now.
uint32_t ComputePayloadChecksum();
