// CRC-32 over a payload that may be hundreds of megabytes, checked before
// anything else happens, so its speed is the installer's start-up time.
//
// Where the processor multiplies without carries (PCLMULQDQ, nearly every
// x86-64 processor since 2010), the bytes are folded 16 at a time into
// 128-bit remainders: the CRC of a message is the message times x^32 modulo
// the polynomial P, so a remainder that lies n bits ahead of later data is
// multiplied by residues of x^n mod P (its two halves) and added to that
// data; at the end one 128-bit remainder is reduced to 32 bits (Barrett's
// reduction). That runs at several gigabytes a second. The last bytes, and
// machines without the instruction, go a byte at a time through a table of
// 256 entries made at the first use in zeroed memory rather than stored in
// the image.
#include "integrity.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>

#include "payload.h"

namespace {

// The constants of the bit-reflected polynomial 0xEDB88320, each a residue
// x^n mod P (33 bits): for folding 256 bits ahead, 128 bits ahead, from 96
// to 64 bits (with 0), and P with its Barrett quotient.
alignas(16) const uint64_t Constants[8] = {
    0x00f1da05aa, 0x015a546366, 0x01751997d0, 0x00ccaa009e, 0x0163cd6124, 0, 0x01db710641, 0x01f7011641};

// Leaf 1 of CPUID is there on every x86-64 processor.
bool CanMultiplyWithoutCarries() {
  unsigned a, b, c, d;
  __cpuid(1, a, b, c, d);
  return c & bit_PCLMUL;
}

__m128i Load(const void* at) { return _mm_loadu_si128(static_cast<const __m128i*>(at)); }

// The remainder moved ahead over the bits that k says and added to data.
__attribute__((target("pclmul"))) __m128i Fold(__m128i remainder, __m128i data, __m128i k) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(remainder, k, 0x00), _mm_clmulepi64_si128(remainder, k, 0x11)),
      data);
}

// The running (inverted) CRC over length bytes: at least 32, a multiple of
// 16. Two remainders, of alternate 16 bytes, are folded side by side, so that
// each multiplication need not wait for the one before.
__attribute__((target("pclmul"))) uint32_t FoldCrc32(uint32_t crc, const unsigned char* at, size_t length) {
  const __m128i k256 = Load(Constants), k128 = Load(Constants + 2), k64 = Load(Constants + 4),
                barrett = Load(Constants + 6);
  __m128i x = _mm_xor_si128(Load(at), _mm_cvtsi32_si128(static_cast<int>(crc))), y = Load(at + 16);
  for (at += 32, length -= 32; length >= 32; at += 32, length -= 32) {
    x = Fold(x, Load(at), k256);
    y = Fold(y, Load(at + 16), k256);
  }
  x = Fold(x, y, k128);
  for (; length; at += 16, length -= 16) x = Fold(x, Load(at), k128);
  // 128 bits to 64, then to 32.
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  x = _mm_xor_si128(_mm_srli_si128(x, 8), _mm_clmulepi64_si128(x, k128, 0x10));
  x = _mm_xor_si128(_mm_srli_si128(x, 4), _mm_clmulepi64_si128(_mm_and_si128(x, low32), k64, 0x00));
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10), low32);
  x = _mm_xor_si128(x, _mm_clmulepi64_si128(q, barrett, 0x00));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x, 4)));
}

uint32_t table[256];

void MakeTable() {
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    table[i] = c;
  }
}

}  // namespace

uint32_t Crc32(uint32_t crc, const unsigned char* begin, const unsigned char* end) {
  if (!table[1]) MakeTable();
  crc = ~crc;
  if (end - begin >= 32 && CanMultiplyWithoutCarries()) {
    size_t folded = static_cast<size_t>(end - begin) & ~static_cast<size_t>(15);
    crc = FoldCrc32(crc, begin, folded);
    begin += folded;
  }
  while (begin < end) crc = (crc >> 8) ^ table[(crc ^ *begin++) & 0xFF];
  return ~crc;
}

uint32_t ComputePayloadChecksum() {
  // The blobs lie back to back in manifest order: from the first mark to the
  // last is all of them.
  return Crc32(0, PayloadMarks[0], PayloadMarks[PayloadEntryCount]);
}

namespace {

// Eight bytes of text as the little-endian word they make in memory.
constexpr uint64_t Word(const char* text) {
  uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = word << 8 | static_cast<unsigned char>(text[i]);
  return word;
}

uint64_t LoadWord(const unsigned char* at) {
  uint64_t word;
  __builtin_memcpy(&word, at, sizeof word);
  return word;
}

}  // namespace

bool PayloadIsWhole(const unsigned char* begin, const unsigned char* blobs_end, const unsigned char* end,
                    uint32_t checksum) {
  // The mark, "Brevmark payload", as two words kept in the code; the filler
  // byte before it is 0xA5 (cmake/Payload.cmake). The mark first, where a
  // cut shows.
  if (end - blobs_end < 16 || LoadWord(end - 8) != Word(" payload") || LoadWord(end - 16) != Word("Brevmark"))
    return false;
  for (const unsigned char* at = end - 16; at-- > blobs_end;)
    if (*at != 0xA5) return false;
  return Crc32(0, begin, blobs_end) == checksum;
}

bool ImagePayloadIsWhole() {
  return PayloadIsWhole(PayloadMarks[0], PayloadMarks[PayloadEntryCount], PayloadEnd, PayloadChecksum);
}
