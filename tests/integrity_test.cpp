// The payload's checksum: CRC-32 as zip and PNG compute it, 64 or eight bytes
// at a time, against a bit-by-bit reference over every split and alignment.
// The payload's end mark: every cut of the payload as a loader maps it, the
// missing bytes read as zeros, is refused by the installer's own check.
#include "../installer/integrity.h"

#include <string.h>

#include <vector>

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

namespace {

// A copy of the linked payload, from the first mark to the end of the end
// mark, checked as the installer checks its own.
struct PayloadCopy {
  std::vector<unsigned char> bytes{PayloadMarks[0], PayloadEnd};
  size_t blobs = static_cast<size_t>(PayloadMarks[PayloadEntryCount] - PayloadMarks[0]);

  bool Whole() const {
    return PayloadIsWhole(bytes.data(), bytes.data() + blobs, bytes.data() + bytes.size(), PayloadChecksum);
  }
};

}  // namespace

TEST(ThePayloadEndsWithItsMarkOnTheFileAlignment) {
  PayloadCopy payload;
  CHECK(ImagePayloadIsWhole());
  CHECK(payload.Whole());
  CHECK_EQ(payload.bytes.size() % 512, 0u);
  size_t tail = payload.bytes.size() - payload.blobs;
  CHECK(tail >= 16 && tail < 512 + 16);
  CHECK_EQ(std::string(payload.bytes.end() - 16, payload.bytes.end()), std::string("Brevmark payload"));
  for (size_t at = payload.blobs; at + 16 < payload.bytes.size(); ++at) CHECK_EQ(payload.bytes[at], 0xA5);
}

TEST(EveryCutIsRefused) {
  // A file cut short by n bytes, mapped: its last n bytes of the payload read
  // as zeros. Every n from one byte to the whole payload, the mark first.
  PayloadCopy payload;
  size_t taken = 0, first = 0;
  for (size_t cut = 1; cut <= payload.bytes.size(); ++cut) {
    payload.bytes[payload.bytes.size() - cut] = 0;
    if (payload.Whole() && !taken++) first = cut;
  }
  if (taken)
    ReportFailure(
        __FILE__, __LINE__,
        std::to_string(taken) + " cuts taken as whole, the first of " + std::to_string(first) + " bytes");
}

TEST(DamageInsideTheMarkedPayloadIsRefused) {
  // The mark whole, a blob's bytes not: the checksum finds them, be they a
  // cut's zeros (the mark put back after it) or one byte changed.
  const PayloadCopy whole;
  struct {
    const char* what;
    size_t from, to;  // zeroed, or the one byte inverted when to == from
  } cases[] = {
      {"the last blob's last byte zero", whole.blobs - 1, whole.blobs},
      {"the second half of the blobs zero", whole.blobs / 2, whole.blobs},
      {"the first blob's first byte inverted", 0, 0},
      {"the last blob's last byte inverted", whole.blobs - 1, whole.blobs - 1},
      {"a filler byte changed", whole.blobs, whole.blobs},
      {"the mark's first byte changed", whole.bytes.size() - 16, whole.bytes.size() - 16},
  };
  for (const auto& damage : cases) {
    PayloadCopy payload;
    if (damage.to == damage.from)
      payload.bytes[damage.from] ^= 0xFF;
    else
      memset(payload.bytes.data() + damage.from, 0, damage.to - damage.from);
    if (payload.Whole()) ReportFailure(__FILE__, __LINE__, std::string(damage.what) + ": taken as whole");
  }
  PayloadCopy payload;
  CHECK(!PayloadIsWhole(payload.bytes.data(), payload.bytes.data() + payload.blobs,
                        payload.bytes.data() + payload.bytes.size(), PayloadChecksum ^ 1));
  // A tail too short for the mark, however it reads.
  CHECK(!PayloadIsWhole(payload.bytes.data() + payload.bytes.size() - 15,
                        payload.bytes.data() + payload.bytes.size() - 15,
                        payload.bytes.data() + payload.bytes.size(), 0));
}
