// The cost of the payload's check at start-up: the installer's own CRC-32
// code, compiled as in the image, over the payload linked in (the product's)
// and over one buffer of the size of a large payload. Medians of several
// runs; the first run over the linked payload also pages it in from the file,
// as the installer's single run does. Run by tools/bench-checksum.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "../../installer/integrity.h"
#include "../../installer/payload.h"

namespace {

double Now() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / frequency.QuadPart;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The plain table, one byte at a time, for comparison.
uint32_t BytewiseCrc32(const unsigned char* begin, const unsigned char* end) {
  static uint32_t table[256];
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) c = (c >> 1) ^ (c & 1 ? 0xEDB88320u : 0);
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFF;
  for (; begin < end; ++begin) crc = (crc >> 8) ^ table[(crc ^ *begin) & 0xFF];
  return ~crc;
}

void Report(const char* what, double bytes, const std::vector<double>& seconds) {
  double median = Median(seconds);
  printf("%-44s %10.1f MiB  median %8.2f ms  %8.0f MB/s  (%zu runs)\n", what, bytes / 1048576.0, median * 1e3,
         bytes / median / 1e6, seconds.size());
}

}  // namespace

int main(int argc, char** argv) {
  size_t bigMiB = argc > 1 ? strtoul(argv[1], nullptr, 10) : 200;
  int runs = argc > 2 ? atoi(argv[2]) : 9;

  double payloadBytes = 0;
  for (int entry = 0; entry < PayloadEntryCount; ++entry)
    payloadBytes += PayloadEntry(entry).end - PayloadEntry(entry).begin;
  double start = Now();
  uint32_t crc = ComputePayloadChecksum();
  double first = Now() - start;
  if (crc != PayloadChecksum) {
    printf("the linked payload's checksum %08x differs from the recorded %08x\n", crc, PayloadChecksum);
    return 1;
  }
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    start = Now();
    ComputePayloadChecksum();
    seconds.push_back(Now() - start);
  }
  printf("%-44s %10.1f MiB  %8.2f ms\n", "payload, first run (pages it in)", payloadBytes / 1048576.0,
         first * 1e3);
  Report("payload, the installer's check", payloadBytes, seconds);

  size_t size = bigMiB << 20;
  unsigned char* big = static_cast<unsigned char*>(malloc(size));
  if (!big) {
    printf("no memory for %zu MiB\n", bigMiB);
    return 1;
  }
  uint32_t seed = 1;
  for (size_t i = 0; i < size; ++i)
    big[i] = static_cast<unsigned char>((seed = seed * 1103515245 + 12345) >> 24);
  seconds.clear();
  std::vector<double> bytewise;
  for (int i = 0; i < runs; ++i) {
    start = Now();
    uint32_t sliced = Crc32(0, big, big + size);
    seconds.push_back(Now() - start);
    start = Now();
    uint32_t plain = BytewiseCrc32(big, big + size);
    bytewise.push_back(Now() - start);
    if (sliced != plain) {
      printf("the two ways disagree: %08x, %08x\n", sliced, plain);
      return 1;
    }
  }
  char label[64];
  snprintf(label, sizeof label, "%zu MiB buffer, the installer's check", bigMiB);
  Report(label, static_cast<double>(size), seconds);
  snprintf(label, sizeof label, "%zu MiB buffer, one table byte by byte", bigMiB);
  Report(label, static_cast<double>(size), bytewise);
  free(big);
  return 0;
}
