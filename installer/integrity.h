// The payload's integrity, checked at start-up before anything is made: the
// end mark that ends the payload, and a CRC-32 (the one of zip and PNG) over
// all fourteen blobs in manifest order, recorded by the build in
// PayloadChecksum. It finds damage, such as an incomplete download; signing
// the image is what guards against tampering.
//
// The end mark (cmake/Payload.cmake writes it after the last blob): filler
// bytes, then 16 bytes of text, ending where the payload's section ends, on
// its file alignment. It is the last thing in the file, so a download cut
// short by any number of bytes, which a loader gives as zeros, changes it: a
// cut is found by construction, not by the checksum's chance.
#pragma once

#include "../platform/win32.h"

extern "C" const uint32_t PayloadChecksum;    // made by tools/payload_checksum.py
extern "C" const unsigned char PayloadEnd[];  // where the end mark ends

// Whether a payload laid out as the build lays it out is whole: blobs from
// begin to blobs_end, the end mark from there to end; the mark is checked
// first (a few hundred bytes), then the blobs against checksum.
bool PayloadIsWhole(const unsigned char* begin, const unsigned char* blobs_end, const unsigned char* end,
                    uint32_t checksum);
// The same for the image's own payload.
bool ImagePayloadIsWhole();

// Goes on with a CRC-32 of earlier bytes (0 to begin with) over begin..end.
uint32_t Crc32(uint32_t crc, const unsigned char* begin, const unsigned char* end);
// The CRC-32 of the blobs as the image holds them now.
uint32_t ComputePayloadChecksum();
