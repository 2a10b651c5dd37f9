// The installation sequence: one straight run on one thread.
#include "sequence.h"

#include "../platform/directory.h"
#include "../platform/frame.h"
#include "../platform/launcher.h"
#include "../platform/messagebox.h"
#include "../platform/text.h"
#include "payload.h"
#include "scenes.h"
#include "shortcut.h"

namespace {

const intptr_t IdNo = 7;

// What did not get done, one full path a line, for the error message that
// takes the success message's place. Empty while everything went well.
WCHAR* Missing;

void NoteMissing(const WCHAR* path, const WCHAR* suffix = nullptr) {
  WCHAR* longer = TextIsEmpty(Missing) ? JoinText(path, suffix) : JoinText(Missing, WIDE("\n"), path, suffix);
  FreeText(Missing);
  Missing = longer;
}

bool FolderPresent(const WCHAR* path) { return ProbeDirectory(0, path, WIDE("*.*")) != 0; }

// Probe a folder under InstallDir and make it when the probe fails. A failed
// make may still leave the folder there (made meanwhile by someone else), so
// only a second probe tells that it is missing.
void EnsureFolder(const WCHAR* suffix) {
  WCHAR* path = JoinText(Program.InstallDir, suffix);
  if (!FolderPresent(path) && !MakeDirectory(path) && !FolderPresent(path)) NoteMissing(path);
  FreeText(path);
}

void WriteEntry(const WCHAR* folder, int entry) {
  const PayloadBlob& blob = PayloadManifest[entry];
  WCHAR* path = JoinText(folder, blob.destination);
  if (!WriteBlob(path, blob.begin, blob.end)) NoteMissing(path);
  FreeText(path);
}

void WriteShortcut() {
  // Without a desktop path the shortcut would land in the root of the current
  // drive: rather none at all.
  WCHAR* desktop = SpecialFolderPath(CSIDL_DESKTOP);
  if (TextIsEmpty(desktop))
    NoteMissing(WIDE("Brevmark_Maxwell.lnk on the desktop (the desktop folder could not be found)"));
  else
    WriteEntry(desktop, ShortcutEntry);
  FreeText(desktop);
}

void MakeBenchmarkFolder() {
  // Made without a probe: where the folder exists already the make fails, and
  // only its absence afterwards counts.
  WCHAR* benchmark = JoinText(Program.InstallDir, WIDE("\\benchmark"));
  if (!MakeDirectory(benchmark) && !FolderPresent(benchmark)) NoteMissing(benchmark);
  FreeText(benchmark);
}

void UnpackScenes() {
  uint32_t failed = UnpackBenchmarkScenes(Program.InstallDir);
  if (failed & TrainSSSSceneFailed) NoteMissing(Program.InstallDir, WIDE("\\benchmark\\TrainSSS.vum"));
  if (failed & AbsoluteSceneFailed) NoteMissing(Program.InstallDir, WIDE("\\benchmark\\Absolute.vum"));
}

void Report() {
  if (TextIsEmpty(Missing)) {
    WCHAR* success = JoinText(WIDE("Brevmark for Maxwell Render has been succesfully installed in "),
                              Program.InstallDir,
                              WIDE(".\nA Brevmark_Maxwell icon has been placed on the desktop."));
    ShowMessageBox(WIDE("Brevmark for Maxwell Render installation"), success, MB_OK);
    FreeText(success);
    return;
  }
  Program.ExitCode = 1;
  WCHAR* failure = JoinText(WIDE("Brevmark for Maxwell Render could not be completely installed in "),
                            Program.InstallDir, WIDE(".\nThese items could not be written or unpacked:\n"),
                            Missing);
  ShowMessageBox(WIDE("Brevmark error"), failure, MB_OK);
  FreeText(failure);
}

// Programs are started by their full paths: a bare name is looked for first
// in the folder that holds the installer, usually a download folder, where a
// file of the same name would run in the program's place.
void StartExplorerAndTool() {
  WCHAR* windows = SpecialFolderPath(CSIDL_WINDOWS);
  if (!TextIsEmpty(windows)) {
    WCHAR* explorer = JoinText(windows, WIDE("\\explorer.exe"));
    StartProgram(explorer, Program.InstallDir, WIDE(""));
    FreeText(explorer);
  }
  FreeText(windows);
  ChangeCurrentDirectory(Program.InstallDir);
  WCHAR* tool = JoinText(Program.InstallDir, WIDE("\\Brevmark_Maxwell.exe"));
  StartProgram(tool, Program.InstallDir, WIDE(""));
  FreeText(tool);
}

}  // namespace

extern "C" void InstallerEntry(void) {
  StartUp();
  Missing = nullptr;
  AssignText(&Program.InstallDir, WIDE("C:\\Brevmark_Maxwell"));
  EnsureFolder(nullptr);
  EnsureFolder(WIDE("\\archive"));

  Program.Answer = ShowMessageBox(WIDE("Warning"),
                                  WIDE("Are you using a Maxwell Render version >= 2.7.0?"), MB_YESNO);
  if (Program.Answer == IdNo) {
    // The user's choice, not a failure: the exit code stays 0.
    ShowMessageBox(WIDE("Brevmark error"),
                   WIDE("This version of Brevmark requires Maxwell Render 2.7.0 (or newer). It "
                        "will NOT be installed."),
                   MB_OK);
    ShutDown();
  }

  WriteEntry(Program.InstallDir, 0);
  WriteEntry(Program.InstallDir, 1);
  WriteShortcut();
  MakeBenchmarkFolder();
  for (int entry = ShortcutEntry + 1; entry < PayloadEntryCount; ++entry)
    WriteEntry(Program.InstallDir, entry);
  UnpackScenes();
  Report();
  StartExplorerAndTool();
  ShutDown();
}
