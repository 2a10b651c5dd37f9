#include "payload.h"

#include "../platform/directory.h"
#include "../platform/filewriter.h"
#include "../platform/frame.h"

const unsigned char* const PayloadMarks[PayloadEntryCount + 1] = {PAYLOAD_MARKS};

// The destinations in manifest order, each ended by a zero; the literal's own
// end closes the run with an empty text.
static constexpr char PayloadDestinations[] = PAYLOAD_DESTINATIONS;

namespace {

// The number of texts in the run, and the longest with its end: counted by
// the compiler alone, so that a manifest whose run and enum disagree, or a
// destination that would overflow its stack buffer, is not built at all.
constexpr int CountTexts(const char* run, size_t size) {
  int count = 0;
  for (size_t at = 0; at + 1 < size; ++at) count += run[at] == 0;
  return count;
}

constexpr size_t LongestText(const char* run, size_t size) {
  size_t longest = 0, length = 0;
  for (size_t at = 0; at + 1 < size; ++at) {
    length = run[at] ? length + 1 : 0;
    if (length > longest) longest = length;
  }
  return longest;
}

static_assert(CountTexts(PayloadDestinations, sizeof PayloadDestinations) == PayloadEntryCount,
              "one destination per payload entry");
static_assert(LongestText(PayloadDestinations, sizeof PayloadDestinations) < DestinationLength,
              "every destination and its end fit DestinationLength characters");

}  // namespace

const char* PayloadDestination(int entry) {
  // At most PayloadEntryCount texts are passed: an entry outside the manifest
  // (a negative one too) stops at the empty text that ends the run.
  const char* destination = PayloadDestinations;
  if (static_cast<unsigned>(entry) > PayloadEntryCount) entry = PayloadEntryCount;
  for (; entry > 0; --entry)
    while (*destination++) continue;
  return destination;
}

intptr_t WriteBlob(const WCHAR* path, const unsigned char* begin, const unsigned char* end) {
  intptr_t writer = CreateFileWriter(NewObjectId, path);
  if (!writer) return 0;
  int32_t length = static_cast<int32_t>(end - begin);
  intptr_t accepted = WriteFileBytes(writer, begin, length);
  if (CloseFileWriter(writer) && accepted == length) return 1;
  // Some bytes did not reach the file (a full disk): a half-written file
  // would pass for the real one, so it goes.
  RemoveFile(path);
  return 0;
}
