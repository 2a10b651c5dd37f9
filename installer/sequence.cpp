// The installation sequence: one straight run on one thread.
#include "sequence.h"

#include "../platform/directory.h"
#include "../platform/frame.h"
#include "../platform/launcher.h"
#include "../platform/messagebox.h"
#include "../platform/text.h"
#include "integrity.h"
#include "log.h"
#include "options.h"
#include "payload.h"
#include "scenes.h"
#include "shortcut.h"

namespace {

const intptr_t IdNo = 7;

// What did not get done, one full path a line, for the error message that
// takes the success message's place. Empty while everything went well.
WCHAR* Missing;

void NoteMissing(const WCHAR* path, const WCHAR* suffix = nullptr) {
  Log("missing: %s%s", path, suffix);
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
  bool found = FolderPresent(path);
  bool made = !found && MakeDirectory(path);
  if (found || made || FolderPresent(path))
    Log(made ? "folder made: %s" : "folder found: %s", path);
  else
    NoteMissing(path);
  FreeText(path);
}

void WriteEntry(const WCHAR* folder, int entry) {
  const PayloadBlob& blob = PayloadManifest[entry];
  WCHAR* path = JoinText(folder, blob.destination);
  if (WriteBlob(path, blob.begin, blob.end))
    Log("file written: %s (%u bytes)", path, static_cast<uint32_t>(blob.end - blob.begin));
  else
    NoteMissing(path);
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
  bool made = MakeDirectory(benchmark);
  if (made || FolderPresent(benchmark))
    Log(made ? "folder made: %s" : "folder found: %s", benchmark);
  else
    NoteMissing(benchmark);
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
    Tell(WIDE("Brevmark for Maxwell Render installation"), success, MB_OK);
    FreeText(success);
    return;
  }
  Program.ExitCode = 1;
  WCHAR* failure = JoinText(WIDE("Brevmark for Maxwell Render could not be completely installed in "),
                            Program.InstallDir, WIDE(".\nThese items could not be written or unpacked:\n"),
                            Missing);
  Tell(WIDE("Brevmark error"), failure, MB_OK);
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

// ---- switches, log and integrity

[[noreturn]] void Finish() {
  Log("exit code: %u", Program.ExitCode);
  CloseLog();
  ShutDown();
}

// Before anything is made: a payload that does not match the checksum that
// the build recorded is not installed at all.
void CheckPayload() {
  if (ComputePayloadChecksum() == PayloadChecksum) return;
  Program.ExitCode = 2;
  Log("image damaged: the payload does not match its checksum");
  Tell(WIDE("Brevmark error"),
       WIDE("This installer is damaged (for example by an incomplete download) and installed nothing. "
            "Please download it again."),
       MB_OK);
  Finish();
}

}  // namespace

extern "C" void InstallerEntry(void) {
  StartUp();
  Missing = nullptr;
  ReadOptions(GetCommandLineW());
  OpenLog(Options.LogPath);
  CheckPayload();
  AssignText(&Program.InstallDir, WIDE("C:\\Brevmark_Maxwell"));
  EnsureFolder(nullptr);
  EnsureFolder(WIDE("\\archive"));

  Program.Answer = Tell(WIDE("Warning"), WIDE("Are you using a Maxwell Render version >= 2.7.0?"), MB_YESNO);
  if (Program.Answer == IdNo) {
    // The user's choice, not a failure: the exit code stays 0.
    ShowMessageBox(WIDE("Brevmark error"),
                   WIDE("This version of Brevmark requires Maxwell Render 2.7.0 (or newer). It "
                        "will NOT be installed."),
                   MB_OK);
    Finish();
  }

  WriteEntry(Program.InstallDir, 0);
  WriteEntry(Program.InstallDir, 1);
  WriteShortcut();
  MakeBenchmarkFolder();
  for (int entry = ShortcutEntry + 1; entry < PayloadEntryCount; ++entry)
    WriteEntry(Program.InstallDir, entry);
  UnpackScenes();
  Report();
  if (!Options.Silent) StartExplorerAndTool();
  Finish();
}
