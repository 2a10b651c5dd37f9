// The payload: fourteen files carried verbatim in the image's initialised
// data. The build lays them out as one run with fifteen marks:
//
//   PayloadMark00   PayloadMark01       PayloadMark02            PayloadMark13              PayloadMark14
//   |<- ToolEntry ->|<- ArchiverEntry ->|<- ShortcutEntry -> ... |<- CamerasM5ScriptEntry ->|
//
// back to back in manifest order, with no header, gap or filler: the end of
// each blob is the begin of the next, and sizes follow from the marks alone.
//
// The manifest is payload/manifest.tsv: per entry its name in code, file,
// folder, destination, format and size. The build makes payload_manifest.h
// from it: the enum PayloadEntryName of the entries (ToolEntry, ArchiverEntry,
// ShortcutEntry, TrainSSSArchiveEntry, ... and PayloadEntryCount at its end),
// the marks, the destinations and DestinationLength, the stack size in
// characters that the longest destination and its end need; and the shape
// and bounds of the scenes' member table (SceneMemberCounts, ...), which each
// payload's object library defines from its archives (installer/scenes.h).
#pragma once

#include "../platform/win32.h"
#include "payload_manifest.h"

static_assert(PayloadEntryCount <= 32, "an entry's bit must fit a uint32_t");

// The bit of an entry in a set of entries (a uint32_t).
constexpr uint32_t EntryBit(int entry) { return 1u << entry; }

// The manifest: the fifteen marks in order (entry n runs from mark n to mark
// n + 1), and each entry's destination, the suffix joined to InstallDir
// (ShortcutEntry: to the desktop folder). Destinations are ASCII, widened
// (WidenText) where they are used: half the bytes of UTF-16. They are kept as
// one run, each ended by a zero, rather than through a table of pointers. An
// entry outside the manifest has the empty destination at the run's end.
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

// The uninstaller's image, which the installer writes beside the installed
// files (uninstall_entry.h): not a payload file but the project's own
// program, laid out by the build between these two marks, apart from the
// payload and its checksum (cmake/Payload.cmake).
extern "C" const unsigned char UninstallerImage[], UninstallerImageEnd[];
