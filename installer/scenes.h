// Unpacking the two benchmark scenes with the archiver the payload carries.
#pragma once

#include "../platform/win32.h"

// Bits of the scenes whose unpacking failed: the archiver could not be
// started or did not end with exit code 0, or the archive was not written.
// The archive of such a scene is kept, so that nothing of it is lost.
const uint32_t TrainSSSSceneFailed = 0x1;
const uint32_t AbsoluteSceneFailed = 0x2;

// The payload entries of the two archives: entry FirstSceneEntry + n is the
// archive of the scene whose bit is 1 << n.
const int FirstSceneEntry = 3;
const int SceneCount = 2;

// Runs the archiver on each archive in turn, waiting for each run, then
// deletes the archives that were unpacked. An archive whose bit is in
// unwritten is not handed to the archiver: whatever lies under its name was
// not written by this installation. The failed scenes' bits.
uint32_t UnpackBenchmarkScenes(const WCHAR* installDir, uint32_t unwritten = 0);
