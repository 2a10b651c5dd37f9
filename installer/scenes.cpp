#include "scenes.h"

#include "../platform/directory.h"
#include "../platform/launcher.h"
#include "../platform/text.h"

namespace {

struct Scene {
  const WCHAR* unpack;   // the archive's part of the parameters, up to the output switch
  const WCHAR* archive;  // the archive, under InstallDir
  uint32_t failed;
};

const Scene scenes[2] = {
    {WIDE("\\benchmark\\TrainSSS.vum -o"), WIDE("\\benchmark\\TrainSSS.vum"), TrainSSSSceneFailed},
    {WIDE("\\benchmark\\Absolute.vum -o"), WIDE("\\benchmark\\Absolute.vum"), AbsoluteSceneFailed},
};

// Runs the archiver and waits for it. True only when it was started as a
// program of its own and ended with exit code 0: a request that went to the
// shell gives no exit code to trust.
bool RunArchiver(const WCHAR* installDir, const WCHAR* unpack) {
  WCHAR* archiver = JoinText(installDir, WIDE("\\7za.exe"));
  WCHAR* parameters = JoinText(WIDE(" e -y "), installDir, unpack, installDir, WIDE("\\benchmark"));
  ProgramRecord* run = reinterpret_cast<ProgramRecord*>(
      StartProgram(archiver, parameters, installDir, WaitForExit | KeepRecord));
  FreeText(parameters);
  FreeText(archiver);
  if (!run) return false;
  DWORD exitCode = 1;
  bool known = run->process && run->processId != 0xFFFFFFFF && GetExitCodeProcess(run->process, &exitCode);
  if (run->process) CloseHandle(run->process);
  run->process = nullptr;
  return known && exitCode == 0;
}

}  // namespace

uint32_t UnpackBenchmarkScenes(const WCHAR* installDir) {
  uint32_t failed = 0;
  for (const Scene& scene : scenes)
    if (!RunArchiver(installDir, scene.unpack)) failed |= scene.failed;
  for (const Scene& scene : scenes) {
    if (failed & scene.failed) continue;
    WCHAR* path = JoinText(installDir, scene.archive);
    RemoveFile(path);
    FreeText(path);
  }
  return failed;
}
