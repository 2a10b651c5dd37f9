#include "scenes.h"

#include "../platform/directory.h"
#include "../platform/frame.h"
#include "../platform/launcher.h"
#include "../platform/text.h"
#include "log.h"
#include "options.h"
#include "payload.h"

namespace {

// Scene n: its archive is payload entry SceneArchive(n), under InstallDir,
// and its bit is SceneBit(n).
struct Scene {
  WCHAR archive[DestinationLength];
  uint32_t failed;
};

void SceneAt(Scene* scene, int n) {
  WidenTextBounded(scene->archive, PayloadDestination(SceneArchive(n)));
  scene->failed = SceneBit(n);
}

// Runs the archiver and waits for it. True only when it was started as a
// program of its own and ended with exit code 0. The archiver is a program,
// never a document: the shell is not asked, since whatever bears its name
// otherwise (a folder, say) would be opened instead and waited for. A command
// line whose text could not be made starts nothing.
bool RunArchiver(const WCHAR* installDir, const Scene& scene) {
  ServiceError = 0;
  WCHAR* archiver = JoinText(installDir, WIDE("\\7za.exe"));
  WCHAR* parameters =
      JoinText(WIDE(" e -y "), installDir, scene.archive, WIDE(" -o"), installDir, WIDE("\\benchmark"));
  intptr_t exitCode = NoExitCode;
  // Silent: started hidden, with no console window to see.
  if (archiver && parameters)
    exitCode =
        RunProgram(archiver, parameters, installDir, NoShellFallback | (Options.Silent ? StartHidden : 0));
  FreeText(parameters);
  FreeText(archiver);
  if (exitCode == NoExitCode)
    Log("scene not unpacked: %s%s (archiver exit code none)%e", installDir, scene.archive, ServiceError);
  else
    Log(exitCode ? "scene not unpacked: %s%s (archiver exit code %u)"
                 : "scene unpacked: %s%s (archiver exit code %u)",
        installDir, scene.archive, static_cast<uint32_t>(exitCode));
  return exitCode == 0;
}

}  // namespace

uint32_t UnpackBenchmarkScenes(const WCHAR* installDir, uint32_t unwritten) {
  uint32_t failed = 0;
  Scene scene;
  for (int n = 0; n < SceneCount; ++n) {
    SceneAt(&scene, n);
    if ((unwritten & scene.failed) || !RunArchiver(installDir, scene)) failed |= scene.failed;
  }
  for (int n = 0; n < SceneCount; ++n) {
    SceneAt(&scene, n);
    if (failed & scene.failed) continue;
    WCHAR* path = JoinText(installDir, scene.archive);
    RemoveFile(path);  // nothing for a path that could not be made
    FreeText(path);
  }
  return failed;
}
