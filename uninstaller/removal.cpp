// The removal: one straight run that takes back what an installation makes
// and nothing else. What an installation makes is known from the build's
// tables (the payload's destinations and the scenes' members), not from what
// lies in the folders: a file that a user put there is never removed, and
// the folders that hold one stay.
//
//   1. the question, unless /S: only Yes goes on
//   2. the running uninstaller moves itself out of the installation folder
//   3. the scenes' members, the installed files, the shortcut
//   4. when all of them are gone: the entry in Apps & features, then the
//      folders benchmark, archive and the installation folder, each when empty
//   5. the report: what was removed and kept, or what could not be removed
//
// A run that could not remove everything puts the uninstaller back and keeps
// the entry, so that a second run (after closing the program that held a
// file, say) finishes the job.
#include "removal.h"

#include "../installer/log.h"
#include "../installer/options.h"
#include "../installer/payload.h"
#include "../installer/scenes.h"
#include "../installer/shortcut.h"
#include "../installer/tell.h"
#include "../installer/uninstall_entry.h"
#include "../platform/directory.h"
#include "../platform/frame.h"
#include "../platform/security.h"
#include "../platform/text.h"

namespace {

const char Caption[] = "Brevmark for Maxwell Render uninstall";

// One line per item that could not be removed, and per thing that the
// installation did not make and that stays in its folders.
WCHAR* NotRemoved;
WCHAR* Kept;
// Set when a line could not be added (no memory): the lists no longer tell
// everything, and the report falls back to a fixed text.
bool Unlisted;
// Items that this run removed.
uint32_t Removed;

// Where the running uninstaller was moved (step 2), the folder made for it,
// and where it came from; nullptr while it was not moved. All three are kept
// from the move on, so that putting it back needs no memory.
WCHAR* AsideFolder;
WCHAR* AsidePath;
WCHAR* InstalledPath;

// A listing of kept things stops after this many lines per folder.
const int KeptLinesPerFolder = 8;

void AddLine(WCHAR** list, const WCHAR* a, const WCHAR* b = nullptr, const WCHAR* c = nullptr) {
  WCHAR* longer = a ? JoinText(*list, *list ? WIDE("\n") : nullptr, a, b, c) : nullptr;
  if (!longer) {
    Unlisted = true;
    return;
  }
  FreeText(*list);
  *list = longer;
}

bool Gone(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// Removes one file that an installation makes, folder + suffix. A file that
// is not there needs nothing (a partial installation, a second run).
void RemoveInstalled(const WCHAR* folder, const WCHAR* suffix) {
  ServiceError = 0;
  WCHAR* path = JoinText(folder, suffix);
  if (path && RemoveFile(path)) {
    Log("removed: %s", path);
    ++Removed;
  } else {
    DWORD why = path ? ServiceError : ERROR_NOT_ENOUGH_MEMORY;
    if (!Gone(why)) {
      Log("not removed: %s%s%e", folder, suffix, why);
      AddLine(&NotRemoved, folder, suffix);
    }
  }
  FreeText(path);
}

// ---- the running uninstaller
//
// Windows does not delete the file of a running program, but it lets it be
// renamed. So the uninstaller moves its own file out of the installation
// folder into a folder of its own among the user's temporary files, made
// with the installation folder's protection (no other user can change it),
// and the installation folder can then be removed. Nothing is started from
// there. Once the process has ended, only Windows can delete that file: it
// is asked to at the next start (which it grants to administrators only),
// and the temporary files are otherwise cleared by Windows itself (Storage
// Sense, Disk Cleanup).

bool SamePathIgnoringCase(const WCHAR* a, const WCHAR* b) {
  for (;; ++a, ++b) {
    WCHAR x = *a >= 'a' && *a <= 'z' ? *a - 32 : *a, y = *b >= 'a' && *b <= 'z' ? *b - 32 : *b;
    if (x != y) return false;
    if (!x) return true;
  }
}

// A new folder of this process's own in the temporary folder: "Brevmark
// uninstall <process id>-<n>", the first n that is not taken.
WCHAR* MakeAsideFolder() {
  WCHAR* temporary = TemporaryFolderPath();
  WCHAR id[11], number[11];
  WCHAR* folder = nullptr;
  for (uint32_t n = 0; temporary && n < 16 && !folder; ++n) {
    folder = JoinText(temporary, WIDE("Brevmark uninstall "), Decimal(id, GetCurrentProcessId()), WIDE("-"),
                      Decimal(number, n));
    if (folder && !MakeProtectedFolder(folder)) {
      FreeText(folder);
      folder = nullptr;
      if (ServiceError != ERROR_ALREADY_EXISTS) break;
    }
  }
  FreeText(temporary);
  return folder;
}

// Step 2. An uninstaller started from anywhere else removes the installed
// one as any other file.
void SetAside() {
  ServiceError = 0;
  WCHAR* own = ProgramFilePath();
  WCHAR* installed = JoinText(Program.InstallDir, WIDE(UNINSTALLER_DESTINATION));
  if (!own || !installed || !SamePathIgnoringCase(own, installed)) {
    FreeText(own);
    FreeText(installed);
    RemoveInstalled(Program.InstallDir, WIDE(UNINSTALLER_DESTINATION));
    return;
  }
  AsideFolder = MakeAsideFolder();
  AsidePath = AsideFolder ? JoinText(AsideFolder, WIDE(UNINSTALLER_DESTINATION)) : nullptr;
  if (AsidePath && RenameFile(installed, AsidePath)) {
    Log("removed: %s (moved to %s while it runs)", installed, AsidePath);
    ++Removed;
    InstalledPath = installed;
    installed = nullptr;
  } else {
    Log("not removed: %s (the running uninstaller could not be moved out)%e", installed,
        ServiceError ? ServiceError : ERROR_NOT_ENOUGH_MEMORY);
    AddLine(&NotRemoved, installed);
    if (AsideFolder) RemoveFolder(AsideFolder);
    FreeText(AsidePath);
    FreeText(AsideFolder);
    AsidePath = AsideFolder = nullptr;
  }
  FreeText(own);
  FreeText(installed);
}

// After a run that could not remove everything: the uninstaller goes back
// where Apps & features looks for it.
void PutBack() {
  if (!AsidePath) return;
  ServiceError = 0;
  if (RenameFile(AsidePath, InstalledPath)) {
    Log("put back: %s", InstalledPath);
    RemoveFolder(AsideFolder);
  } else {
    Log("not put back: %s%e", AsidePath, ServiceError);
  }
}

// After a run that removed everything: what is left of the uninstaller is
// its own file, running, and its folder.
void LeaveAside() {
  if (!AsidePath) return;
  ServiceError = 0;
  if (RemoveAtRestart(AsidePath) && RemoveAtRestart(AsideFolder))
    Log("to be deleted when Windows starts: %s", AsideFolder);
  else
    Log("left among the temporary files: %s%e", AsideFolder, ServiceError);
}

// ---- step 3

void RemoveScenesMembers() {
  WCHAR destination[MemberDestinationLength];
  for (int scene = 0; scene < SceneCount; ++scene)
    for (uint32_t m = 0; m < SceneMemberCount(scene); ++m)
      RemoveInstalled(Program.InstallDir, WidenTextBounded(destination, SceneMemberDestination(scene, m)));
}

void RemoveInstalledFiles() {
  WCHAR destination[DestinationLength];
  for (int entry = 0; entry < PayloadEntryCount; ++entry) {
    if (entry == ShortcutEntry) continue;
    RemoveInstalled(Program.InstallDir, WidenTextBounded(destination, PayloadDestination(entry)));
  }
  WCHAR* desktop = SpecialFolderPath(CSIDL_DESKTOP);
  // Without the desktop's path the shortcut cannot be found (the name alone
  // would name a file in the current folder): it may still be there, so it
  // counts as not removed.
  WCHAR note[sizeof UnfoundShortcut];
  if (TextIsEmpty(desktop)) {
    Log("not removed: %s", WidenText(note, UnfoundShortcut));
    AddLine(&NotRemoved, note);
  } else {
    RemoveInstalled(desktop, WidenTextBounded(destination, PayloadDestination(ShortcutEntry)));
  }
  FreeText(desktop);
}

// ---- step 4

void RemoveEntry() {
  bool present = UninstallEntryPresent();
  if (RemoveUninstallEntry()) {
    if (present) {
      Log("removed: HKEY_CURRENT_USER\\%s", UninstallKey);
      ++Removed;
    }
    return;
  }
  WCHAR entry[sizeof UninstallEntryItem];
  Log("not removed: HKEY_CURRENT_USER\\%s%e", UninstallKey, ServiceError);
  AddLine(&NotRemoved, WidenText(entry, UninstallEntryItem));
}

// What a kept folder holds, one line per thing (the installation's own
// folders inside it are kept or gone by themselves, and are not listed).
void ListKept(const WCHAR* folder) {
  intptr_t listing = ProbeDirectory(NewObjectId, folder, WIDE("*"));
  int lines = 0;
  while (listing && StepDirectory(listing)) {
    const WCHAR* name = EntryName(listing);
    bool ours =
        EntryKind(listing) == EntryIsFolder &&
        (SamePathIgnoringCase(name, WIDE(".")) || SamePathIgnoringCase(name, WIDE("..")) ||
         SamePathIgnoringCase(name, WIDE("benchmark")) || SamePathIgnoringCase(name, WIDE("archive")));
    if (ours) continue;
    if (++lines > KeptLinesPerFolder) {
      AddLine(&Kept, folder, WIDE("\\... (and more)"));
      break;
    }
    Log("kept: %s\\%s", folder, name);
    AddLine(&Kept, folder, WIDE("\\"), name);
  }
  if (listing) FinishDirectory(listing);
}

// Removes a folder that an installation makes, when it is empty; one that
// holds anything else stays, and what it holds is listed as kept.
void RemoveFolderIfEmpty(const WCHAR* suffix) {
  ServiceError = 0;
  WCHAR* path = JoinText(Program.InstallDir, suffix);
  if (path && RemoveFolder(path)) {
    Log("folder removed: %s", path);
    ++Removed;
  } else if (path && ServiceError == ERROR_DIR_NOT_EMPTY) {
    Log("folder kept: %s (it holds what the installation did not make)", path);
    ListKept(path);
  } else if (!path || !Gone(ServiceError)) {
    Log("folder not removed: %s%s%e", Program.InstallDir, suffix,
        path ? ServiceError : ERROR_NOT_ENOUGH_MEMORY);
    AddLine(&NotRemoved, Program.InstallDir, suffix);
  }
  FreeText(path);
}

// ---- step 5

void Report() {
  WCHAR caption[sizeof Caption];
  if (Unlisted) {
    Program.ExitCode = 1;
    Tell(Caption, "Brevmark for Maxwell Render may not be completely removed: out of memory.", MB_OK);
  } else if (NotRemoved) {
    Program.ExitCode = 1;
    static const char Heading[] =
        "Brevmark for Maxwell Render could not be completely removed.\nThese items could not be removed:\n";
    static const char Advice[] =
        "\n\nClose the programs that use them, then remove Brevmark for Maxwell Render again.";
    WCHAR heading[sizeof Heading], advice[sizeof Advice];
    WCHAR* text = JoinText(WidenText(heading, Heading), NotRemoved, WidenText(advice, Advice));
    if (text)
      Tell(WidenText(caption, Caption), text, MB_OK | MB_ICONERROR);
    else
      Tell(Caption, "Brevmark for Maxwell Render could not be completely removed.", MB_OK | MB_ICONERROR);
    FreeText(text);
  } else if (!Removed) {
    Tell(Caption, "Brevmark for Maxwell Render is not installed on this computer: nothing was removed.",
         MB_OK);
  } else if (Kept) {
    static const char Heading[] =
        "Brevmark for Maxwell Render has been removed from this computer.\n"
        "These files were not installed by it and have been kept:\n";
    WCHAR heading[sizeof Heading];
    WCHAR* text = JoinText(WidenText(heading, Heading), Kept);
    if (text)
      Tell(WidenText(caption, Caption), text, MB_OK);
    else
      Tell(Caption, "Brevmark for Maxwell Render has been removed; files that it did not install were kept.",
           MB_OK);
    FreeText(text);
  } else {
    Tell(Caption, "Brevmark for Maxwell Render has been removed from this computer.", MB_OK);
  }
}

}  // namespace

extern "C" void UninstallerEntry(void) {
  StartUp();
  NotRemoved = Kept = AsidePath = AsideFolder = InstalledPath = nullptr;
  Unlisted = false;
  Removed = 0;
  ReadOptions(GetCommandLineW());
  OpenLog(Options.LogPath);
  Program.InstallDir = WIDE("C:\\Brevmark_Maxwell");

  // Removal cannot be taken back: only Yes (or /S) removes anything. A box
  // that could not be shown is no answer.
  Program.Answer =
      Tell(Caption, "Remove Brevmark for Maxwell Render and its benchmark files from this computer?",
           MB_YESNO | MB_ICONQUESTION);
  if (Program.Answer != IDYES) {
    Program.ExitCode = 1;
    if (Program.Answer == IDNO)
      Log("answer No: nothing removed");
    else
      Log("question not shown: nothing removed");
    FinishRun();
  }

  SetAside();
  RemoveScenesMembers();
  RemoveInstalledFiles();
  if (!NotRemoved && !Unlisted) {
    RemoveEntry();
    if (!NotRemoved && !Unlisted) {
      RemoveFolderIfEmpty(WIDE("\\benchmark"));
      RemoveFolderIfEmpty(WIDE("\\archive"));
      RemoveFolderIfEmpty(WIDE(""));
    }
  }
  if (NotRemoved || Unlisted)
    PutBack();
  else
    LeaveAside();
  Report();
  FinishRun();
}
