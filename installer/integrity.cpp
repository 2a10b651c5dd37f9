// CRC-32 eight bytes at a time ("slicing by 8"): eight tables of 256 entries,
// made at the first use in zeroed memory rather than stored in the image. The
// eight lookups for eight bytes do not wait for each other, where the plain
// table's one lookup per byte waits for the one before: several times faster
// over a payload of hundreds of megabytes, for a few bytes more of code.
#include "integrity.h"

#include "payload.h"

namespace {

uint32_t table[8 * 256];  // table k at k * 256

void MakeTables() {
  for (uint32_t i = 0; i < 256 * 8; ++i) {
    // Table k is table k - 1 run on through one zero byte more.
    uint32_t c = i < 256 ? i : table[i - 256];
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    table[i] = c;
  }
}

}  // namespace

uint32_t Crc32(uint32_t crc, const unsigned char* begin, const unsigned char* end) {
  if (!table[1]) MakeTables();
  crc = ~crc;
  while (begin < end) {
    if (end - begin < 8) {
      crc = (crc >> 8) ^ table[(crc ^ *begin++) & 0xFF];
      continue;
    }
    uint64_t bytes;
    __builtin_memcpy(&bytes, begin, 8);
    bytes ^= crc;
    begin += 8;
    crc = 0;
    for (int k = 7; k >= 0; --k, bytes >>= 8) crc ^= table[k * 256 + (bytes & 0xFF)];
  }
  return ~crc;
}

uint32_t ComputePayloadChecksum() {
  // The blobs lie back to back in manifest order: from the first mark to the
  // last is all of them.
  return Crc32(0, PayloadMarks[0], PayloadMarks[PayloadEntryCount]);
}
