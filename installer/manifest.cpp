// Where the installation puts things: the payload entries' destinations and
// the scenes' members, as the build made them from the manifest and the
// archives. Both programs read them: the installer to write and check, the
// uninstaller to remove exactly what an installation makes.
#include "payload.h"
#include "scenes.h"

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

uint32_t SceneMemberCount(int n) { return n >= 0 && n < SceneCount ? SceneMemberCounts[n] : 0; }

namespace {
// Member m of scene n as an index into all scenes' members.
uint32_t MemberIndex(int n, uint32_t m) {
  uint32_t index = m;
  for (int before = 0; before < n; ++before) index += SceneMemberCounts[before];
  return index;
}
}  // namespace

const char* SceneMemberDestination(int n, uint32_t m) {
  if (m >= SceneMemberCount(n)) return "";
  const char* at = SceneMemberDestinations;
  for (uint32_t index = MemberIndex(n, m); index > 0; --index)
    while (*at++) {
    }
  return at;
}

uint64_t SceneMemberSize(int n, uint32_t m) {
  return m < SceneMemberCount(n) ? SceneMemberSizes[MemberIndex(n, m)] : 0;
}
