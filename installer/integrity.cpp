// CRC-32 over a payload that may be hundreds of megabytes, checked before
// anything else happens, so its speed is the installer's start-up time.
//
// Where the processor multiplies without carries (PCLMULQDQ, nearly every
// x86-64 processor since 2010), 64 bytes at a time are folded into four
// 128-bit remainders: the CRC of a message is the message times x^32 modulo
// the polynomial, so a remainder that lies n bits ahead of later data is
// multiplied by x^n mod P (constants below) and added to that data; at the
// end one 128-bit remainder is reduced to 32 bits (Barrett's reduction).
// That runs at several bytes a cycle. The rest, and machines without the
// instruction, go eight bytes at a time ("slicing by 8"): eight tables of 256
// entries, made at the first use in zeroed memory rather than stored in the
// image, whose eight lookups do not wait for each other.
#include "integrity.h"

#include <cpuid.h>
#include <emmintrin.h>
#include <wmmintrin.h>

#include "payload.h"

namespace {

// The constants of the bit-reflected polynomial 0xEDB88320, each a residue
// x^n mod P (33 bits): for folding 512 bits ahead (k1, k2), 128 bits ahead
// (k3, k4), from 96 to 64 bits (k5), and P with its Barrett quotient.
const long long K1 = 0x0154442bd4, K2 = 0x01c6e41596;
const long long K3 = 0x01751997d0, K4 = 0x00ccaa009e;
const long long K5 = 0x0163cd6124;
const long long Polynomial = 0x01db710641, Quotient = 0x01f7011641;

bool CanMultiplyWithoutCarries() {
  unsigned a, b, c, d;
  return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_PCLMUL);
}

__attribute__((target("pclmul"))) __m128i Fold(__m128i remainder, __m128i data, __m128i k) {
  return _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(remainder, k, 0x00), _mm_clmulepi64_si128(remainder, k, 0x11)),
      data);
}

__m128i Load(const unsigned char* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); }

// The running (inverted) CRC over length bytes: at least 64, a multiple of 16.
__attribute__((target("pclmul"))) uint32_t FoldCrc32(uint32_t crc, const unsigned char* at, size_t length) {
  __m128i x1 = _mm_xor_si128(Load(at), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(at + 16), x3 = Load(at + 32), x4 = Load(at + 48);
  const __m128i k12 = _mm_set_epi64x(K2, K1);
  for (at += 64, length -= 64; length >= 64; at += 64, length -= 64) {
    x1 = Fold(x1, Load(at), k12);
    x2 = Fold(x2, Load(at + 16), k12);
    x3 = Fold(x3, Load(at + 32), k12);
    x4 = Fold(x4, Load(at + 48), k12);
  }
  const __m128i k34 = _mm_set_epi64x(K4, K3);
  x1 = Fold(Fold(Fold(x1, x2, k34), x3, k34), x4, k34);
  for (; length >= 16; at += 16, length -= 16) x1 = Fold(x1, Load(at), k34);
  // 128 bits to 64, then to 32.
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k34, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4),
                     _mm_clmulepi64_si128(_mm_and_si128(x1, low32), _mm_set_epi64x(0, K5), 0x00));
  const __m128i barrett = _mm_set_epi64x(Quotient, Polynomial);
  __m128i q = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), barrett, 0x10), low32);
  x1 = _mm_xor_si128(x1, _mm_clmulepi64_si128(q, barrett, 0x00));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(x1, 4)));
}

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
  if (end - begin >= 64 && CanMultiplyWithoutCarries()) {
    size_t folded = static_cast<size_t>(end - begin) & ~static_cast<size_t>(15);
    crc = FoldCrc32(crc, begin, folded);
    begin += folded;
  }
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
