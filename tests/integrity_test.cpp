// The payload's checksum: CRC-32 as zip and PNG compute it, 64 or eight bytes
// at a time, against a bit-by-bit reference over every split and alignment.
#include "../installer/integrity.h"

#include "../installer/payload.h"
#include "check.h"

namespace {

uint32_t BitwiseCrc32(const unsigned char* data, size_t length) {
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (crc & 1 ? 0xEDB88320u : 0);
  }
  return ~crc;
}

uint32_t Crc(const std::string& bytes) {
  const unsigned char* data = reinterpret_cast<const unsigned char*>(bytes.data());
  return Crc32(0, data, data + bytes.size());
}

}  // namespace

TEST(KnownChecksums) {
  CHECK_EQ(Crc(""), 0u);
  CHECK_EQ(Crc("123456789"), 0xCBF43926u);
  CHECK_EQ(Crc("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
  CHECK_EQ(Crc(std::string(32, '\0')), 0x190A55ADu);
}

TEST(AnySplitAndAlignmentGivesTheSameChecksum) {
  // Long enough for several rounds of two runs of 16 bytes side by side,
  // then single runs of 16, then the rest a byte at a time; from every
  // alignment within 16 bytes.
  unsigned char data[400];
  uint32_t seed = 12345;
  for (unsigned char& byte : data)
    byte = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 24);
  for (size_t begin = 0; begin < 17; ++begin) {
    for (size_t end = begin; end <= sizeof data; ++end) {
      uint32_t expected = BitwiseCrc32(data + begin, end - begin);
      CHECK_EQ(Crc32(0, data + begin, data + end), expected);
      size_t middle = begin + (end - begin) / 3;
      CHECK_EQ(Crc32(Crc32(0, data + begin, data + middle), data + middle, data + end), expected);
    }
  }
}

TEST(TheBuildRecordedThePayloadsChecksum) {
  // Each blob in manifest order, continued, is the whole payload's checksum.
  uint32_t crc = 0;
  std::string whole;
  for (int entry = 0; entry < PayloadEntryCount; ++entry) {
    const PayloadBlob& blob = PayloadEntry(entry);
    crc = Crc32(crc, blob.begin, blob.end);
    whole.append(reinterpret_cast<const char*>(blob.begin), blob.end - blob.begin);
  }
  CHECK_EQ(crc, BitwiseCrc32(reinterpret_cast<const unsigned char*>(whole.data()), whole.size()));
  CHECK_EQ(ComputePayloadChecksum(), crc);
  CHECK_EQ(PayloadChecksum, crc);
}
