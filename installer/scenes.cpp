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
// line whose text could not be made starts nothing. *ran: whether the
// archiver was started at all (it may have written members). The
// archiver runs in a job that ends with the installer (EndWithCaller), so a
// killed installer leaves no archiver writing into the scene's folder.
bool RunArchiver(const WCHAR* installDir, const Scene& scene, bool* ran) {
  ServiceError = 0;
  WCHAR* archiver = JoinText(installDir, WIDE("\\7za.exe"));
  WCHAR* parameters =
      JoinText(WIDE(" e -y "), installDir, scene.archive, WIDE(" -o"), installDir, WIDE("\\benchmark"));
  intptr_t exitCode = NoExitCode;
  *ran = false;
  // Silent: started hidden, with no console window to see.
  if (archiver && parameters)
    exitCode = RunProgram(archiver, parameters, installDir,
                          NoShellFallback | EndWithCaller | (Options.Silent ? StartHidden : 0), ran);
  FreeText(parameters);
  FreeText(archiver);
  // Without its job the archiver still runs: a scene unpacked is worth more
  // than the guard against an orphan, which the log then tells.
  if (*ran && LaunchJobError)
    Log("archiver run without a job: %s%s (it would outlive a killed installer)%e", installDir, scene.archive,
        LaunchJobError);
  if (exitCode == NoExitCode)
    Log("scene not unpacked: %s%s (archiver exit code none)%e", installDir, scene.archive, ServiceError);
  else if (exitCode)
    Log("scene not unpacked: %s%s (archiver exit code %u)", installDir, scene.archive,
        static_cast<uint32_t>(exitCode));
  return exitCode == 0;
}

// The file at InstallDir + destination: 1 when it is a file of that size,
// 0 when it is missing (or a folder), -1 when it is a file of another size.
int MemberState(const WCHAR* installDir, const WCHAR* destination, uint64_t size) {
  // The destination begins with a backslash, which the probe puts back.
  intptr_t listing = ProbeDirectory(NewObjectId, installDir, destination + 1);
  int state = 0;
  if (listing && StepDirectory(listing) && EntryKind(listing) == EntryIsFile)
    state = EntrySize(listing) == size ? 1 : -1;
  if (listing) FinishDirectory(listing);
  return state;
}

// After exit code 0: every member there, as a file of its size. The first
// that is not is logged as the reason.
bool MembersPresent(const WCHAR* installDir, const Scene& scene, int n) {
  WCHAR destination[MemberDestinationLength];
  for (uint32_t m = 0; m < SceneMemberCount(n); ++m) {
    WidenTextBounded(destination, SceneMemberDestination(n, m));
    int state = MemberState(installDir, destination, SceneMemberSize(n, m));
    if (state == 1) continue;
    Log(state ? "scene not unpacked: %s%s (archiver exit code 0, but %s%s has not its %u bytes)"
              : "scene not unpacked: %s%s (archiver exit code 0, but %s%s is missing)",
        installDir, scene.archive, installDir, destination, static_cast<uint32_t>(SceneMemberSize(n, m)));
    return false;
  }
  Log("scene unpacked: %s%s (archiver exit code 0)", installDir, scene.archive);
  return true;
}

// After a failed run of the archiver: every member of this archive's list
// is removed, so that no scene is left cut short; nothing else in the
// folder is touched. A member that is not there needs nothing; one that
// cannot be removed is logged with the reason.
void RemoveMembers(const WCHAR* installDir, const Scene& scene, int n) {
  Log("scene left incomplete: %s%s (its members are removed)", installDir, scene.archive);
  WCHAR destination[MemberDestinationLength];
  for (uint32_t m = 0; m < SceneMemberCount(n); ++m) {
    WidenTextBounded(destination, SceneMemberDestination(n, m));
    ServiceError = 0;
    WCHAR* path = JoinText(installDir, destination);
    if (path && RemoveFile(path)) {
      Log("scene member removed: %s", path);
    } else {
      DWORD why = path ? ServiceError : ERROR_NOT_ENOUGH_MEMORY;
      if (why != ERROR_FILE_NOT_FOUND && why != ERROR_PATH_NOT_FOUND)
        Log("scene member not removed: %s%s%e", installDir, destination, why);
    }
    FreeText(path);
  }
}

}  // namespace


uint32_t UnpackBenchmarkScenes(const WCHAR* installDir, uint32_t unwritten, bool archiverWritten) {
  uint32_t failed = 0;
  Scene scene;
  for (int n = 0; n < SceneCount; ++n) {
    SceneAt(&scene, n);
    if (unwritten & scene.failed) {
      failed |= scene.failed;  // listed already, as a file not written
      continue;
    }
    if (!archiverWritten) {
      Log("scene not unpacked: %s%s (the archiver was not written by this installation)", installDir,
          scene.archive);
      failed |= scene.failed;
      continue;
    }
    bool ran = false;
    if (RunArchiver(installDir, scene, &ran) && MembersPresent(installDir, scene, n)) continue;
    failed |= scene.failed;
    if (ran) RemoveMembers(installDir, scene, n);
  }
  for (int n = 0; n < SceneCount; ++n) {
    SceneAt(&scene, n);
    if (failed & scene.failed) continue;
    ServiceError = 0;
    WCHAR* path = JoinText(installDir, scene.archive);
    // The scene is there: the installation is complete all the same, but
    // the log says that its archive stays.
    if (!path || !RemoveFile(path))
      Log("archive not deleted: %s%s%e", installDir, scene.archive,
          path ? ServiceError : ERROR_NOT_ENOUGH_MEMORY);
    FreeText(path);
  }
  return failed;
}
