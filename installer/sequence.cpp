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

// Probe a folder under InstallDir and make it when the probe fails.
void EnsureFolder(const WCHAR* suffix) {
  WCHAR* path = JoinText(Program.InstallDir, suffix);
  intptr_t present = ProbeDirectory(0, path, WIDE("*.*"));
  FreeText(path);
  if (!present) {
    path = JoinText(Program.InstallDir, suffix);
    MakeDirectory(path);
    FreeText(path);
  }
}

void WriteEntry(const WCHAR* folder, int entry) {
  const PayloadBlob& blob = PayloadManifest[entry];
  WCHAR* path = JoinText(folder, blob.destination);
  WriteBlob(path, blob.begin, blob.end);
  FreeText(path);
}

void StartWithFolder(const WCHAR* program) {
  StartProgram(program, Program.InstallDir, WIDE(""));
}

}  // namespace

extern "C" void InstallerEntry(void) {
  StartUp();
  AssignText(&Program.InstallDir, WIDE("C:\\Brevmark_Maxwell"));
  EnsureFolder(nullptr);
  EnsureFolder(WIDE("\\archive"));

  Program.Answer = ShowMessageBox(WIDE("Warning"),
                                  WIDE("Are you using a Maxwell Render version >= 2.7.0?"), MB_YESNO);
  if (Program.Answer == IdNo) {
    ShowMessageBox(WIDE("Brevmark error"),
                   WIDE("This version of Brevmark requires Maxwell Render 2.7.0 (or newer). It "
                        "will NOT be installed."),
                   MB_OK);
    ShutDown();
  }

  WriteEntry(Program.InstallDir, 0);
  WriteEntry(Program.InstallDir, 1);
  // Without a desktop path the shortcut would land in the root of the current
  // drive: rather none at all.
  WCHAR* desktop = SpecialFolderPath(CSIDL_DESKTOP);
  if (!TextIsEmpty(desktop)) WriteEntry(desktop, ShortcutEntry);
  FreeText(desktop);

  WCHAR* benchmark = JoinText(Program.InstallDir, WIDE("\\benchmark"));
  MakeDirectory(benchmark);
  FreeText(benchmark);
  for (int entry = ShortcutEntry + 1; entry < PayloadEntryCount; ++entry)
    WriteEntry(Program.InstallDir, entry);

  UnpackBenchmarkScenes(Program.InstallDir);

  WCHAR* success = JoinText(WIDE("Brevmark for Maxwell Render has been succesfully installed in "),
                            Program.InstallDir,
                            WIDE(".\nA Brevmark_Maxwell icon has been placed on the desktop."));
  ShowMessageBox(WIDE("Brevmark for Maxwell Render installation"), success, MB_OK);
  FreeText(success);

  StartWithFolder(WIDE("explorer.exe"));
  ChangeCurrentDirectory(Program.InstallDir);
  StartWithFolder(WIDE("Brevmark_Maxwell.exe"));
  ShutDown();
}
