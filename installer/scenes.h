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

// The scenes whose archives are in a set of entries (EntryBit).
constexpr uint32_t ScenesOf(uint32_t entries) {
  return entries >> SceneArchive(0) & (SceneBit(SceneCount) - 1);
}

// Bits of the scenes whose unpacking failed: the archiver could not be
// started or did not end with exit code 0, or the archive was not written.
// The archive of such a scene is kept, so that nothing of it is lost.
const uint32_t TrainSSSSceneFailed = SceneBit(0);
const uint32_t AbsoluteSceneFailed = SceneBit(1);

// Runs the archiver on each archive in turn, waiting for each run, then
// deletes the archives that were unpacked. An archive whose scene's bit is
// in unwritten is not handed to the archiver: whatever lies under its name
// was not written by this installation. The failed scenes' bits.
uint32_t UnpackBenchmarkScenes(const WCHAR* installDir, uint32_t unwritten = 0);
