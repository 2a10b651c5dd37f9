// Unpacking the two benchmark scenes with the archiver the payload carries.
#pragma once

#include "../platform/win32.h"
#include "payload.h"

// The scenes, in the order of their archives in the manifest: scene n's
// archive is the payload entry SceneArchive(n), and its bit in a set of
// scenes is SceneBit(n).
const int SceneCount = 2;
constexpr int SceneArchive(int n) { return TrainSSSArchiveEntry + n; }
constexpr uint32_t SceneBit(int n) { return 1u << n; }
constexpr bool IsSceneArchive(int entry) {
  return entry >= SceneArchive(0) && entry < SceneArchive(SceneCount);
}
static_assert(SceneArchive(SceneCount - 1) == AbsoluteArchiveEntry,
              "the scenes' archives follow each other in the manifest");
static_assert(SceneCount == SceneArchiveCount, "the member table has one count per scene");

// The scenes' members as the build read them from each archive
// (payload_manifest.h): scene n has SceneMemberCount(n) members; member m
// has its destination (joined to InstallDir, ASCII, at most
// MemberDestinationLength with its end) and its size in bytes.
uint32_t SceneMemberCount(int n);
const char* SceneMemberDestination(int n, uint32_t m);
uint64_t SceneMemberSize(int n, uint32_t m);

// The scenes whose archives are in a set of entries (EntryBit).
constexpr uint32_t ScenesOf(uint32_t entries) {
  return entries >> SceneArchive(0) & (SceneBit(SceneCount) - 1);
}

// Bits of the scenes whose unpacking failed: the archive or the archiver was
// not written by this installation, the archiver could not be started or did
// not end with exit code 0, or after it a member was missing or of another
// size than the build read from the archive. The archive of such a scene is
// kept, so that nothing of it is lost; the members of a scene that the
// archiver was run on and failed are removed, so that no half-unpacked scene
// is left for the tool to load.
const uint32_t TrainSSSSceneFailed = SceneBit(0);
const uint32_t AbsoluteSceneFailed = SceneBit(1);

// Runs the archiver on each archive in turn, waiting for each run (in a job
// that ends with the installer), checks each scene's members, then deletes
// the archives that were unpacked. An archive whose scene's bit is in
// unwritten is not handed to the archiver: whatever lies under its name was
// not written by this installation. Without archiverWritten (this
// installation could not write 7za.exe) the archiver is not run at all:
// whatever lies under its name is not the payload's, and it is never
// started. An archive that cannot be deleted after its scene was unpacked is
// logged and stays; the scene counts as unpacked. The failed scenes' bits.
uint32_t UnpackBenchmarkScenes(const WCHAR* installDir, uint32_t unwritten = 0, bool archiverWritten = true);
