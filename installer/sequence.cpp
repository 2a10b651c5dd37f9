// The installation sequence: one straight run on one thread.
#include "sequence.h"

#include "../platform/directory.h"
#include "../platform/frame.h"
#include "../platform/launcher.h"
#include "../platform/text.h"
#include "integrity.h"
#include "log.h"
#include "options.h"
#include "payload.h"
#include "scenes.h"
#include "shortcut.h"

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

// The messages are the image's ASCII texts, widened on the stack when shown
// (WidenText): this holds the longest of them.
const size_t MessageLength = 160;

// A message box (none in silent mode, as Tell says) with an ASCII caption
// and text; a joined text, when there is one, is shown in the text's place.
intptr_t TellText(const char* caption, const char* text, uint32_t flags, const WCHAR* joined = nullptr) {
  WCHAR wideCaption[48], wideText[MessageLength];
  return Tell(WidenText(wideCaption, caption), joined ? joined : WidenText(wideText, text), flags);
}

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

// False when the entry could not be written; it is then noted as missing.
bool WriteEntry(const WCHAR* folder, int entry) {
  const PayloadBlob& blob = PayloadEntry(entry);
  WCHAR destination[DestinationLength];
  ServiceError = 0;
  WCHAR* path = JoinText(folder, WidenText(destination, blob.destination));
  bool written = path && WriteBlob(path, blob.begin, blob.end);
  if (written)
    Log("file written: %s (%u bytes)", path, static_cast<uint32_t>(blob.end - blob.begin));
  else
    NoteMissing(ServiceError, folder, destination);
  FreeText(path);
  return written;
}

void WriteShortcut() {
  // Without a desktop path the shortcut would land in the root of the current
  // drive: rather none at all.
  WCHAR* desktop = SpecialFolderPath(CSIDL_DESKTOP);
  WCHAR note[MessageLength];
  if (TextIsEmpty(desktop))
    NoteMissing(
        0, WidenText(note, "Brevmark_Maxwell.lnk on the desktop (the desktop folder could not be found)"));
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
      NoteMissing(0, Program.InstallDir, WidenText(destination, PayloadDestination(SceneArchive(scene))),
                  WIDE(" (could not be unpacked)"));
}

// A failure, listed when possible; the exit code is 1.
void ReportFailure() {
  Program.ExitCode = 1;
  WCHAR heading[MessageLength];
  WCHAR* failure = nullptr;
  if (!Unlisted)
    failure = JoinText(WidenText(heading,
                                 "Brevmark for Maxwell Render could not be completely installed in "
                                 "C:\\Brevmark_Maxwell.\nThese items could not be written or unpacked:\n"),
                       Missing);
  TellText("Brevmark error", UnlistedFailureText, MB_OK, failure);
  FreeText(failure);
}

// The success message is fixed, as the folder is: it needs no memory.
void Report() {
  if (Unlisted || !TextIsEmpty(Missing))
    ReportFailure();
  else
    TellText("Brevmark for Maxwell Render installation",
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
  TellText("Brevmark error",
           "This installer is damaged (for example by an incomplete download) and installed nothing. "
           "Please download it again.",
           MB_OK);
  Finish();
}

}  // namespace

extern "C" void InstallerEntry(void) {
  StartUp();
  Missing = nullptr;
  Unlisted = false;
  ReadOptions(GetCommandLineW());
  OpenLog(Options.LogPath);
  CheckPayload();
  // The folder's path is fixed, so it is the image's own text: it cannot be
  // lost, and no path is ever made without it.
  Program.InstallDir = WIDE("C:\\Brevmark_Maxwell");
  EnsureFolder(nullptr);
  EnsureFolder(WIDE("\\archive"));

  Program.Answer = TellText("Warning", "Are you using a Maxwell Render version >= 2.7.0?", MB_YESNO);
  if (Program.Answer == IdNo) {
    // The user's choice, not a failure: the exit code stays 0. (Only a box
    // answers No, so Tell shows this one too.)
    TellText("Brevmark error",
             "This version of Brevmark requires Maxwell Render 2.7.0 (or newer). It will NOT be installed.",
             MB_OK);
    Finish();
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
  Report();
  if (!Options.Silent) StartExplorerAndTool(!(unwritten & EntryBit(ToolEntry)));
  Finish();
}
