// The payload: fourteen files carried verbatim in the image's initialised
// data. The build lays them out as one run with fifteen marks:
//
//   PayloadMark00 ... PayloadMark01 ... PayloadMark02 ...  ... PayloadMark14
//   |<-- entry 1 -->|<-- entry 2 -->|<-- entry 3 --> ... |<-- entry 14 -->|
//
// back to back in manifest order, with no header, gap or filler: the end of
// each blob is the begin of the next, and sizes follow from the marks alone.
#pragma once

#include "../platform/win32.h"

extern "C" {
extern const unsigned char PayloadMark00[], PayloadMark01[], PayloadMark02[], PayloadMark03[],
    PayloadMark04[], PayloadMark05[], PayloadMark06[], PayloadMark07[], PayloadMark08[], PayloadMark09[],
    PayloadMark10[], PayloadMark11[], PayloadMark12[], PayloadMark13[], PayloadMark14[];
}

const int PayloadEntryCount = 14;
const size_t DestinationLength = 40;  // the longest destination and its end fit
const int ShortcutEntry = 2;          // the one entry that goes to the desktop, not InstallDir

// The manifest: the fifteen marks in order (entry n runs from mark n to mark
// n + 1), and each entry's destination, the suffix joined to InstallDir
// (entry 3: to the desktop folder). Destinations are ASCII, widened
// (WidenText) where they are used: half the bytes of UTF-16. They are kept as
// one run, each ended by a zero, rather than through a table of pointers.
extern const unsigned char* const PayloadMarks[PayloadEntryCount + 1];
const char* PayloadDestination(int entry);

// One entry of the manifest, as a record.
struct PayloadBlob {
  const char* destination;
  const unsigned char* begin;
  const unsigned char* end;
};
inline PayloadBlob PayloadEntry(int entry) {
  return {PayloadDestination(entry), PayloadMarks[entry], PayloadMarks[entry + 1]};
}

// Writes the bytes from begin to end into a new file at path. Non-zero when
// the file now holds exactly those bytes.
intptr_t WriteBlob(const WCHAR* path, const unsigned char* begin, const unsigned char* end);
