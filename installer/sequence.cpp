// The installation sequence: one straight run on one thread.
#include "sequence.h"

#include "../platform/directory.h"
#include "../platform/frame.h"
#include "../platform/launcher.h"
#include "../platform/security.h"
#include "../platform/text.h"
#include "integrity.h"
#include "log.h"
#include "options.h"
#include "payload.h"
#include "scenes.h"
#include "shortcut.h"
#include "tell.h"
#include "uninstall_entry.h"

namespace {

const intptr_t IdNo = 7;

// What did not get done, one line per missing item, for the error message
// that takes the success message's place. Empty while everything went well.
WCHAR* Missing;
// Set when a failure could not be added to Missing, or a text that a step
// needed could not be made: the step has failed, but Missing no longer tells
// everything, and the report falls back to UnlistedFailureText.
bool Unlisted;

// The report of last resort, in the image's constant data: showing it needs
// no heap memory, so it is there when no text can be made at all.
const char UnlistedFailureText[] =
    "Brevmark for Maxwell Render may not be completely installed: out of memory.";

const char ErrorCaption[] = "Brevmark error";

// Adds one line, folder + item + note, to Missing, and logs it with error,
// the Windows error code that tells why (0: none). A missing folder (its
// text was lost) or a line that cannot be made is a failure all the same: it
// is kept as Unlisted. Every lost text of a step ends here, so that none is
// taken for the empty text and none goes unreported.
void NoteMissing(DWORD error, const WCHAR* folder, const WCHAR* item = nullptr, const WCHAR* note = nullptr) {
  Log("missing: %s%s%s%e", folder, item, note, error);
  WCHAR* longer = folder ? JoinText(Missing, Missing ? WIDE("\n") : nullptr, folder, item, note) : nullptr;
  if (!longer) {
    Unlisted = true;
    return;
  }
  FreeText(Missing);
  Missing = longer;
}

bool FolderPresent(const WCHAR* path) { return ProbeDirectory(0, path, WIDE("*.*")) != 0; }

// The probe after a failed make has a listing of its own, finished at once:
// it must neither close the listing of number 0 nor keep a search open on
// the folder while later steps work in it.
bool FolderPresentAfterAll(const WCHAR* path) {
  intptr_t listing = ProbeDirectory(NewObjectId, path, WIDE("*.*"));
  if (listing) FinishDirectory(listing);
  return listing != 0;
}

// Probe a folder under InstallDir and make it when the probe fails. A failed
// make may still leave the folder there (made meanwhile by someone else), so
// only a second probe tells that it is missing. Without probeFirst the folder
// is made without a probe: where it exists already the make fails, and only
// its absence afterwards counts.
void EnsureFolder(const WCHAR* suffix, bool probeFirst = true) {
  ServiceError = 0;
  WCHAR* path = JoinText(Program.InstallDir, suffix);
  bool found = path && probeFirst && FolderPresent(path);
  bool made = path && !found && MakeDirectory(path);
  DWORD why = ServiceError;  // the make's, not the probe's after it
  if (path && (found || made || FolderPresentAfterAll(path)))
    Log(made ? "folder made: %s" : "folder found: %s", path);
  else
    NoteMissing(why, Program.InstallDir, suffix);
  FreeText(path);
}

// The installation folder lies at the root of C:, where every authenticated
// user may make folders and what is made there takes C:\'s entries, which let
// them change everything below it: anyone could replace the programs that
// the shortcut and the installer start. So the folder is made, or an existing
// one of the installing user's, Administrators' or SYSTEM's repaired, with
// entries that let only those change it (security.h). A folder that another
// user owns, or one that could not be protected, gets nothing installed into
// it: the run ends here with exit code 1. Where no folder can be had at all
// (a file of its name), every item is listed missing, as before.
void EnsureInstallFolder() {
  ServiceError = 0;
  if (MakeProtectedFolder(Program.InstallDir)) {
    Log("folder made: %s", Program.InstallDir);
    return;
  }
  DWORD why = ServiceError;
  intptr_t protection = ProtectExistingFolder(Program.InstallDir);
  if (protection == FolderProtected) {
    Log("folder found: %s", Program.InstallDir);
    return;
  }
  if (protection == FolderNotChecked && !FolderPresentAfterAll(Program.InstallDir)) {
    NoteMissing(why, Program.InstallDir);
    return;
  }
  Program.ExitCode = 1;
  if (protection == FolderOfAnotherUser) {
    Log("folder of another user: %s (nothing installed)", Program.InstallDir);
    Tell(ErrorCaption,
         "Brevmark for Maxwell Render was not installed: the folder C:\\Brevmark_Maxwell belongs to another "
         "user of this computer, who could change the programs in it.\nAsk an administrator to remove the "
         "folder, then run this installer again.",
         MB_OK);
  } else {
    Log("folder not protected: %s (nothing installed)%e", Program.InstallDir, ServiceError);
    Tell(ErrorCaption,
         "Brevmark for Maxwell Render was not installed: the folder C:\\Brevmark_Maxwell could not be "
         "protected from changes by other users of this computer.",
         MB_OK);
  }
  FinishRun();
}

// Files that this run wrote: an installation that wrote none gets no entry
// in Apps & features.
uint32_t Written;

// False when the blob could not be written; it is then noted as missing.
bool WriteItem(const WCHAR* folder, const PayloadBlob& blob) {
  WCHAR destination[DestinationLength];
  ServiceError = 0;
  WCHAR* path = JoinText(folder, WidenTextBounded(destination, blob.destination));
  bool written = path && WriteBlob(path, blob.begin, blob.end);
  if (written) {
    Log("file written: %s (%u bytes)", path, static_cast<uint32_t>(blob.end - blob.begin));
    ++Written;
  } else {
    NoteMissing(ServiceError, folder, destination);
  }
  FreeText(path);
  return written;
}

bool WriteEntry(const WCHAR* folder, int entry) { return WriteItem(folder, PayloadEntry(entry)); }

// What a whole installation puts on disk, in KiB rounded up, as the build
// knows it: every file of the payload but the scenes' archives, which are
// deleted once unpacked, the scenes' members and the uninstaller.
uint32_t InstalledKiB() {
  uint64_t bytes = static_cast<uint64_t>(UninstallerImageEnd - UninstallerImage);
  for (int entry = 0; entry < PayloadEntryCount; ++entry)
    if (!IsSceneArchive(entry)) bytes += static_cast<uint64_t>(PayloadMarks[entry + 1] - PayloadMarks[entry]);
  for (int scene = 0; scene < SceneCount; ++scene)
    for (uint32_t m = 0; m < SceneMemberCount(scene); ++m) bytes += SceneMemberSize(scene, m);
  return static_cast<uint32_t>((bytes + 1023) / 1024);
}

// The uninstaller, and the entry in Apps & features that starts it: after
// an installation that wrote anything, since that is what a user may want to
// take back. The entry is written only over an uninstaller that this run
// wrote: Apps & features would start whatever lies under its name. An entry
// that could not be written is missing like a file: without it the user has
// no way to take the installation back.
void WriteUninstall() {
  if (!Written) return;
  WCHAR entry[sizeof UninstallEntryItem];
  if (!WriteItem(Program.InstallDir, {UNINSTALLER_DESTINATION, UninstallerImage, UninstallerImageEnd})) {
    Log("no uninstall entry: the uninstaller was not written");
    NoteMissing(0, WidenText(entry, UninstallEntryItem));
    return;
  }
  ServiceError = 0;
  if (WriteUninstallEntry(Program.InstallDir, InstalledKiB()))
    Log("uninstall entry written: HKEY_CURRENT_USER\\%s", UninstallKey);
  else
    NoteMissing(ServiceError, WidenText(entry, UninstallEntryItem));
}

void WriteShortcut() {
  // Without a desktop path the shortcut would land in the root of the current
  // drive: rather none at all.
  WCHAR* desktop = SpecialFolderPath(CSIDL_DESKTOP);
  WCHAR note[sizeof UnfoundShortcut];
  if (TextIsEmpty(desktop))
    NoteMissing(0, WidenText(note, UnfoundShortcut));
  else
    WriteEntry(desktop, ShortcutEntry);
  FreeText(desktop);
}

// One line per scene that is not unpacked. An archive that was not written
// is listed once already, as a file; one that was written but not unpacked
// says so. The archiver is run only when this installation wrote it (its
// entry's bit is not in unwritten): whatever else lies under its name is
// never started.
void UnpackScenes(uint32_t unwritten) {
  uint32_t unwrittenScenes = ScenesOf(unwritten);
  uint32_t failed =
      UnpackBenchmarkScenes(Program.InstallDir, unwrittenScenes, !(unwritten & EntryBit(ArchiverEntry))) &
      ~unwrittenScenes;
  WCHAR destination[DestinationLength];
  for (int scene = 0; scene < SceneCount; ++scene)
    if (failed & SceneBit(scene))
      NoteMissing(0, Program.InstallDir,
                  WidenTextBounded(destination, PayloadDestination(SceneArchive(scene))),
                  WIDE(" (could not be unpacked)"));
}

// A failure, listed when possible, else told by the text of last resort; the
// exit code is 1.
void ReportFailure() {
  Program.ExitCode = 1;
  static const char Heading[] =
      "Brevmark for Maxwell Render could not be completely installed in "
      "C:\\Brevmark_Maxwell.\nThese items could not be written or unpacked:\n";
  WCHAR heading[sizeof Heading], caption[sizeof ErrorCaption];
  WCHAR* failure = Unlisted ? nullptr : JoinText(WidenText(heading, Heading), Missing);
  if (failure)
    Tell(WidenText(caption, ErrorCaption), failure, MB_OK);
  else
    Tell(ErrorCaption, UnlistedFailureText, MB_OK);
  FreeText(failure);
}

// The success message is fixed, as the folder is: it needs no memory.
void Report() {
  if (Unlisted || !TextIsEmpty(Missing))
    ReportFailure();
  else
    Tell("Brevmark for Maxwell Render installation",
         "Brevmark for Maxwell Render has been succesfully installed in C:\\Brevmark_Maxwell.\n"
         "A Brevmark_Maxwell icon has been placed on the desktop.",
         MB_OK);
}

// Programs are started by their full paths: a bare name is looked for first
// in the folder that holds the installer, usually a download folder, where a
// file of the same name would run in the program's place. A path that could
// not be made starts nothing, nor does a folder that could not be found.
void StartIn(const WCHAR* folder, const WCHAR* name) {
  WCHAR* program = TextIsEmpty(folder) ? nullptr : JoinText(folder, name);
  if (program) StartProgram(program, Program.InstallDir, WIDE(""));
  FreeText(program);
}

// The tool is started only when this installation wrote it: whatever else
// lies under its name (a file that could not be replaced) is not started.
void StartExplorerAndTool(bool toolWritten) {
  WCHAR* windows = SpecialFolderPath(CSIDL_WINDOWS);
  StartIn(windows, WIDE("\\explorer.exe"));
  FreeText(windows);
  ChangeCurrentDirectory(Program.InstallDir);
  if (toolWritten)
    StartIn(Program.InstallDir, WIDE("\\Brevmark_Maxwell.exe"));
  else
    Log("not started: %s\\Brevmark_Maxwell.exe (the tool was not written by this installation)",
        Program.InstallDir);
}

// ---- switches, log and integrity

// Before anything is made: a payload that does not match the checksum that
// the build recorded, or whose end mark is not whole (a file cut short), is
// not installed at all.
void CheckPayload() {
  if (ImagePayloadIsWhole()) return;
  Program.ExitCode = 2;
  Log("image damaged: the payload does not match its checksum");
  Tell(ErrorCaption,
       "This installer is damaged (for example by an incomplete download) and installed nothing. "
       "Please download it again.",
       MB_OK);
  FinishRun();
}

}  // namespace

extern "C" void InstallerEntry(void) {
  StartUp(LauncherStartup);
  Missing = nullptr;
  Unlisted = false;
  Written = 0;
  ReadOptions(GetCommandLineW());
  OpenLog(Options.LogPath);
  CheckPayload();
  // The folder's path is fixed, so it is the image's own text: it cannot be
  // lost, and no path is ever made without it.
  Program.InstallDir = WIDE("C:\\Brevmark_Maxwell");
  EnsureInstallFolder();
  EnsureFolder(WIDE("\\archive"));

  Program.Answer = Tell("Warning", "Are you using a Maxwell Render version >= 2.7.0?", MB_YESNO);
  if (Program.Answer == IdNo) {
    // The user's choice, not a failure: the exit code stays 0. (Only a box
    // answers No, so Tell shows this one too.)
    Tell(ErrorCaption,
         "This version of Brevmark requires Maxwell Render 2.7.0 (or newer). It will NOT be installed.",
         MB_OK);
    FinishRun();
  }

  uint32_t unwritten = 0;  // entry bits
  if (!WriteEntry(Program.InstallDir, ToolEntry)) unwritten |= EntryBit(ToolEntry);
  if (!WriteEntry(Program.InstallDir, ArchiverEntry)) unwritten |= EntryBit(ArchiverEntry);
  WriteShortcut();
  EnsureFolder(WIDE("\\benchmark"), false);
  // The rest of the manifest, from the scenes' archives on.
  for (int entry = TrainSSSArchiveEntry; entry < PayloadEntryCount; ++entry) {
    if (!WriteEntry(Program.InstallDir, entry)) unwritten |= EntryBit(entry);
  }
  UnpackScenes(unwritten);
  WriteUninstall();
  Report();
  if (!Options.Silent) StartExplorerAndTool(!(unwritten & EntryBit(ToolEntry)));
  FinishRun();
}
