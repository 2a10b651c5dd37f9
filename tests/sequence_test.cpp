// The whole installation sequence on the host image, as the call record and
// the disk show it: the answers to the question, what is reported when
// something could not be done, and which programs are started.
//
// The fixture payload's archiver is a host script that notes how it was run
// in archiver.log and ends with the code in archiver-exit-code (beside it).
#include "../installer/sequence.h"

#include <unistd.h>

#include <map>
#include <sys/mman.h>

#include "../installer/payload.h"
#include "../installer/scenes.h"
#include "../platform/frame.h"
#include "check.h"
#include "w32control.h"

namespace {

void Install() { InstallerEntry(); }

const Text installDir = u"C:\\Brevmark_Maxwell";
const Text desktop = u"C:\\users\\tester\\Desktop";

// The boxes shown, as "caption|text|flags".
std::vector<std::string> Boxes() {
  std::vector<std::string> boxes;
  for (const W32CallRecord& call : W32CallsNamed("MessageBoxW"))
    boxes.push_back(call.args.at(2) + "|" + call.args.at(1) + "|" + call.args.at(3));
  return boxes;
}

const std::string question = "\"Warning\"|\"Are you using a Maxwell Render version >= 2.7.0?\"|0x4";
const std::string refusal =
    "\"Brevmark error\"|\"This version of Brevmark requires Maxwell Render 2.7.0 (or newer). It "
    "will NOT be installed.\"|0x0";
const std::string success =
    "\"Brevmark for Maxwell Render installation\"|\"Brevmark for Maxwell Render has been succesfully "
    "installed in C:\\Brevmark_Maxwell.\nA Brevmark_Maxwell icon has been placed on the desktop.\"|0x0";

std::string FailureBox(const std::vector<std::string>& items) {
  std::string text =
      "\"Brevmark error\"|\"Brevmark for Maxwell Render could not be completely installed in "
      "C:\\Brevmark_Maxwell.\nThese items could not be written or unpacked:";
  for (const std::string& item : items) text += "\n" + item;
  return text + "\"|0x0";
}

// Where each payload entry goes, as a Windows path.
Text Destination(int entry) {
  const Text folder = entry == ShortcutEntry ? desktop : installDir;
  return folder + ToText(PayloadEntry(entry).destination);
}

std::string Blob(int entry) {
  const PayloadBlob& blob = PayloadEntry(entry);
  return std::string(reinterpret_cast<const char*>(blob.begin), blob.end - blob.begin);
}

// A fresh drive C: with the user's desktop, the answers scripted, and the
// record cleared so that it shows the installer's calls only.
void Prepare(const std::vector<int>& answers) {
  FreshTestFolder();
  for (const char16_t* folder :
       {u"C:\\users", u"C:\\users\\tester", u"C:\\users\\tester\\Desktop", u"C:\\windows"})
    CreateDirectoryW(folder, nullptr);
  W32SetSpecialFolder(CSIDL_DESKTOP, desktop);
  W32SetSpecialFolder(CSIDL_WINDOWS, u"C:\\windows");
  W32ScriptAnswers(answers);
  W32ClearRecord();
}

int Run() {
  int code = W32RunCatchingExit(Install);
  W32AwaitChildren();
  return code;
}

// The command lines given to CreateProcessW, in order.
std::vector<std::string> CommandLines() {
  std::vector<std::string> lines;
  for (const W32CallRecord& call : W32CallsNamed("CreateProcessW")) lines.push_back(call.args.at(1));
  return lines;
}

// As the record shows texts: within double quotes, unescaped.
const std::string archiverRuns[2] = {
    R"(""C:\Brevmark_Maxwell\7za.exe"  e -y C:\Brevmark_Maxwell\benchmark\TrainSSS.vum -oC:\Brevmark_Maxwell\benchmark")",
    R"(""C:\Brevmark_Maxwell\7za.exe"  e -y C:\Brevmark_Maxwell\benchmark\Absolute.vum -oC:\Brevmark_Maxwell\benchmark")",
};
const std::string explorerRun = R"(""C:\windows\explorer.exe" C:\Brevmark_Maxwell")";
const std::string toolRun = R"(""C:\Brevmark_Maxwell\Brevmark_Maxwell.exe" C:\Brevmark_Maxwell")";

}  // namespace

TEST(TheAnswerNoRefusesAfterTheQuestionAndEndsWithZero) {
  Prepare({IDNO, IDOK});
  CHECK_EQ(Run(), 0);
  CHECK_EQ(Boxes(), (std::vector<std::string>{question, refusal}));
  CHECK(W32CallsNamed("CreateFileW").empty());
  CHECK(W32CallsNamed("CreateProcessW").empty());
  CHECK(W32CallsNamed("ShellExecuteExW").empty());
  CHECK(FolderExists(installDir + u"\\archive"));
  CHECK(!FolderExists(installDir + u"\\benchmark"));
  CHECK(!FileExists(desktop + u"\\Brevmark_Maxwell.lnk"));
  CHECK_EQ(W32CallsNamed("ExitProcess").size(), 1u);
}

TEST(YesAndNoBoxAtAllBothInstallEverything) {
  // 0 is what MessageBoxW gives when no box can be shown: only No refuses.
  for (std::vector<int> answers : {std::vector<int>{IDYES, IDOK}, std::vector<int>{}}) {
    Prepare(answers);
    CHECK_EQ(Run(), 0);
    CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
    for (int entry = 0; entry < PayloadEntryCount; ++entry) {
      std::string bytes;
      bool archive = IsSceneArchive(entry);  // unpacked, then deleted
      CHECK_EQ(ReadWholeFile(Destination(entry), &bytes), !archive);
      if (!archive) CHECK_EQ(bytes == Blob(entry), true);
    }
    // The archiver ran on each scene in turn, in the installation folder, and
    // the programs were started by their full paths.
    CHECK_EQ(CommandLines(),
             (std::vector<std::string>{archiverRuns[0], archiverRuns[1], explorerRun, toolRun}));
    std::string log;
    CHECK(ReadWholeFile(installDir + u"\\archiver.log", &log));
    CHECK_EQ(log, std::string("") + W32DriveFolder('C') +
                      "/Brevmark_Maxwell|e -y C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum "
                      "-oC:\\Brevmark_Maxwell\\benchmark\n" +
                      W32DriveFolder('C') +
                      "/Brevmark_Maxwell|e -y C:\\Brevmark_Maxwell\\benchmark\\Absolute.vum "
                      "-oC:\\Brevmark_Maxwell\\benchmark\n");
  }
}

TEST(ABoxThatFailsWithMinusOneInstallsAsAfterYes) {
  // Wine without a display fails a box with -1 (Windows documents 0): only
  // No refuses, so the installation goes on as after Yes.
  Prepare({});
  W32SwapCall("MessageBoxW", reinterpret_cast<void*>(+[](HWND, LPCWSTR, LPCWSTR, UINT) {
                SetLastError(1400);
                return -1;
              }));
  CHECK_EQ(Run(), 0);
  W32SwapCall("MessageBoxW", nullptr);
  CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
  for (int entry = 0; entry < PayloadEntryCount; ++entry)
    if (entry != 3 && entry != 4) CHECK(FileExists(Destination(entry)));
  CHECK_EQ(CommandLines(),
           (std::vector<std::string>{archiverRuns[0], archiverRuns[1], explorerRun, toolRun}));
}

namespace {

// A WriteFile that reports success for half of what it was given: a disk that
// filled up under the write.
BOOL WINAPI HalfWriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped) {
  void* self = W32SwapCall("WriteFile", nullptr);
  BOOL result = WriteFile(file, data, bytes / 2, written, overlapped);
  W32SwapCall("WriteFile", self);
  return result;
}

struct FailureCase {
  const char* what;
  void (*arrange)();
  std::vector<std::string> missing;  // the error box's items, in order
  std::vector<int> absentEntries;    // payload entries that must not be on disk afterwards
  std::vector<Text> neverMade;       // other paths that must not be on disk afterwards
};

// A run that wrote anything writes the uninstaller and its entry; where the
// cause that kept the files from being written keeps the uninstaller too, both
// are listed, after everything else.
std::vector<std::string> WithUninstall(std::vector<std::string> items) {
  items.push_back("C:\\Brevmark_Maxwell\\Uninstall.exe");
  items.push_back("Brevmark for Maxwell Render in Apps & features (its uninstall entry)");
  return items;
}

std::vector<std::string> EverythingUnderInstallDir() {
  std::vector<std::string> items = {"C:\\Brevmark_Maxwell", "C:\\Brevmark_Maxwell\\archive"};
  for (int entry : {ToolEntry, ArchiverEntry}) items.push_back(FromText(Destination(entry)));
  items.push_back("C:\\Brevmark_Maxwell\\benchmark");
  // An archive that was not written is listed once, as a file.
  for (int entry = TrainSSSArchiveEntry; entry < PayloadEntryCount; ++entry)
    items.push_back(FromText(Destination(entry)));
  return items;
}

// The entries that have bytes to write (the fixture has an empty one).
std::vector<int> EveryEntryWithBytes() {
  std::vector<int> entries;
  for (int entry = 0; entry < PayloadEntryCount; ++entry)
    if (PayloadEntry(entry).end != PayloadEntry(entry).begin) entries.push_back(entry);
  return entries;
}

std::vector<std::string> DestinationsOf(const std::vector<int>& entries) {
  std::vector<std::string> items;
  for (int entry : entries) items.push_back(FromText(Destination(entry)));
  return items;
}

std::vector<int> EveryEntryBut(int left) {
  std::vector<int> entries;
  for (int entry = 0; entry < PayloadEntryCount; ++entry)
    if (entry != left) entries.push_back(entry);
  return entries;
}

const FailureCase failureCases[] = {
    {"the installation folder cannot be made",
     [] { W32FailCall("CreateDirectoryW", 1, ERROR_ACCESS_DENIED, true); },
     WithUninstall(EverythingUnderInstallDir()),  // the shortcut was written
     EveryEntryBut(ShortcutEntry),
     {}},
    {"one payload file cannot be created",
     [] { W32FailCall("CreateFileW", 1, ERROR_ACCESS_DENIED, false); },
     {"C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"},
     {ToolEntry},
     {}},
    // Every file of 4096 bytes or more goes in one direct write and falls
    // short; the small ones go in one buffered write at close, also halved.
    // Both archives are among the files not written, each listed once.
    {"a write falls short",
     [] { W32SwapCall("WriteFile", reinterpret_cast<void*>(HalfWriteFile)); },
     WithUninstall(DestinationsOf(EveryEntryWithBytes())),  // the empty entry was written
     EveryEntryWithBytes(),
     {}},
    // Not in the root of the current drive either.
    {"the desktop folder is unknown",
     [] { W32SetSpecialFolder(CSIDL_DESKTOP, u""); },
     {"Brevmark_Maxwell.lnk on the desktop (the desktop folder could not be found)"},
     {ShortcutEntry},
     {u"C:\\Brevmark_Maxwell.lnk"}},
    {"the archiver is missing",
     [] { W32FailCall("CreateFileW", 2, ERROR_ACCESS_DENIED, false); },  // the archiver, first try
     {"C:\\Brevmark_Maxwell\\7za.exe",
      "C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum (could not be unpacked)",
      "C:\\Brevmark_Maxwell\\benchmark\\Absolute.vum (could not be unpacked)"},
     {ArchiverEntry},
     {}},
    {"the archiver fails",
     [] {
       CreateDirectoryW(installDir.c_str(), nullptr);
       WriteWholeFile(u"C:\\Brevmark_Maxwell\\archiver-exit-code", "2");
     },
     {"C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum (could not be unpacked)",
      "C:\\Brevmark_Maxwell\\benchmark\\Absolute.vum (could not be unpacked)"},
     {},
     {}},
};

}  // namespace

TEST(WhatCouldNotBeDoneIsReportedInsteadOfSuccess) {
  for (const FailureCase& c : failureCases) {
    Prepare({IDYES, IDOK});
    c.arrange();
    int code = Run();
    W32SwapCall("WriteFile", nullptr);
    W32ClearFaults();
    const std::vector<std::string>& missing = c.missing;
    const std::vector<int>& absent = c.absentEntries;
    CHECK_EQ(std::string(c.what) + ": exit code " + std::to_string(code),
             std::string(c.what) + ": exit code 1");
    CHECK_EQ(Boxes(), (std::vector<std::string>{question, FailureBox(missing)}));
    // Nothing that was written completely is removed, and nothing incomplete stays.
    for (int entry = 0; entry < PayloadEntryCount; ++entry) {
      bool gone = false;
      for (int a : absent) gone = gone || a == entry;
      std::string bytes;
      bool present = ReadWholeFile(Destination(entry), &bytes);
      if (gone) {
        CHECK_EQ(FromText(Destination(entry)) + (present ? " present" : " absent"),
                 FromText(Destination(entry)) + " absent");
      } else if (IsSceneArchive(entry)) {
        // A scene archive stays exactly when its unpacking failed.
        bool kept = false;
        for (const std::string& item : missing)
          kept = kept || item == FromText(Destination(entry)) + " (could not be unpacked)";
        CHECK_EQ(FromText(Destination(entry)) + (present ? " present" : " absent"),
                 FromText(Destination(entry)) + (kept ? " present" : " absent"));
        if (present) CHECK(bytes == Blob(entry));
      } else {
        CHECK_EQ(FromText(Destination(entry)) + (present ? " present" : " absent"),
                 FromText(Destination(entry)) + " present");
        if (present) CHECK(bytes == Blob(entry));
      }
    }
    for (const Text& path : c.neverMade)
      CHECK_EQ(FromText(path) + (FileExists(path) ? " made" : ""), FromText(path));
    // Explorer is started all the same; the tool only when this run wrote it.
    bool toolWritten = true;
    for (int a : absent) toolWritten = toolWritten && a != ToolEntry;
    std::vector<std::string> lines = CommandLines();
    if (toolWritten)
      CHECK(lines.size() >= 2 && lines[lines.size() - 2] == explorerRun && lines.back() == toolRun);
    else
      CHECK(!lines.empty() && lines.back() == explorerRun);
  }
}

TEST(ProgramsBesideTheInstallerAreNeverStarted) {
  // A download folder holding programs of the names the installer starts.
  Prepare({IDYES, IDOK});
  CreateDirectoryW(u"C:\\Downloads", nullptr);
  const std::string planted = "#!/bin/sh\necho planted >> \"$(dirname \"$0\")/planted.log\"\n";
  WriteWholeFile(u"C:\\Downloads\\Brevmark_Maxwell.exe", planted);
  WriteWholeFile(u"C:\\Downloads\\explorer.exe", planted);
  WriteWholeFile(u"C:\\windows\\explorer.exe", "#!/bin/sh\npwd > \"$(dirname \"$0\")/explorer.log\"\n");
  W32SetModuleFolder(u"C:\\Downloads");
  SetCurrentDirectoryW(u"C:\\Downloads");
  W32ClearRecord();
  CHECK_EQ(Run(), 0);
  CHECK_EQ(CommandLines(),
           (std::vector<std::string>{archiverRuns[0], archiverRuns[1], explorerRun, toolRun}));
  CHECK(!FileExists(u"C:\\Downloads\\planted.log"));
  // Explorer ran from the Windows folder; the tool (random bytes in the fixture)
  // could not be run at all, and nothing else was run in its place.
  CHECK(FileExists(u"C:\\windows\\explorer.log"));
}

TEST(WithoutAWindowsFolderExplorerIsNotStarted) {
  Prepare({IDYES, IDOK});
  W32SetSpecialFolder(CSIDL_WINDOWS, u"");
  CHECK_EQ(Run(), 0);
  CHECK_EQ(CommandLines(), (std::vector<std::string>{archiverRuns[0], archiverRuns[1], toolRun}));
  for (const W32ShellOpen& open : W32ShellOpens())
    CHECK(W32Utf8(open.file).find("explorer") == std::string::npos);
}

// ---- the switches, the log and the payload's check

namespace {

// The log's lines, read back from the file (UTF-8, CR LF).
std::vector<std::string> LogLines(const Text& path) {
  std::string bytes;
  std::vector<std::string> lines;
  if (!ReadWholeFile(path, &bytes)) return lines;
  size_t at = 0;
  for (size_t end; (end = bytes.find("\r\n", at)) != std::string::npos; at = end + 2)
    lines.push_back(bytes.substr(at, end - at));
  if (at != bytes.size()) lines.push_back("unended: " + bytes.substr(at));
  return lines;
}

// The log of a complete installation into a fresh drive, the desktop given.
std::vector<std::string> CompleteLog(const std::string& desktopUtf8, const char* firstFolder) {
  std::vector<std::string> lines = {std::string(firstFolder) + ": C:\\Brevmark_Maxwell",
                                    "folder made: C:\\Brevmark_Maxwell\\archive"};
  for (int entry = 0; entry < PayloadEntryCount; ++entry) {
    if (entry == TrainSSSArchiveEntry) lines.push_back("folder made: C:\\Brevmark_Maxwell\\benchmark");
    std::string folder = entry == ShortcutEntry ? desktopUtf8 : "C:\\Brevmark_Maxwell";
    lines.push_back("file written: " + folder + std::string(PayloadEntry(entry).destination) + " (" +
                    std::to_string(Blob(entry).size()) + " bytes)");
  }
  for (const char* scene : {"TrainSSS", "Absolute"})
    lines.push_back(std::string("scene unpacked: C:\\Brevmark_Maxwell\\benchmark\\") + scene +
                    ".vum (archiver exit code 0)");
  lines.push_back("file written: C:\\Brevmark_Maxwell\\Uninstall.exe (" +
                  std::to_string(UninstallerImageEnd - UninstallerImage) + " bytes)");
  lines.push_back(
      "uninstall entry written: HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\"
      "Uninstall\\Brevmark_Maxwell");
  lines.push_back("exit code: 0");
  return lines;
}

// The STARTUPINFOW of each CreateProcessW, as the record shows it.
std::vector<std::string> StartupShows() {
  std::vector<std::string> shows;
  for (const W32CallRecord& call : W32CallsNamed("CreateProcessW")) {
    const std::string& info = call.args.at(8);
    size_t at = info.find("wShowWindow=");
    shows.push_back(info.substr(at, info.find(',', at) - at) + " flags " + call.args.at(5));
  }
  return shows;
}

const Text logPath = u"C:\\logs\\install.log";

void PrepareWithCommandLine(const std::vector<int>& answers, const std::string& commandLine) {
  Prepare(answers);
  CreateDirectoryW(u"C:\\logs", nullptr);
  W32SetCommandLine(W32Utf16(commandLine));
  W32ClearRecord();
}

}  // namespace

TEST(SilentInstallsEverythingWithoutABoxAndStartsOnlyTheArchiverHidden) {
  for (const char* line : {R"("C:\Downloads\BrevmarkForMaxwell.exe" /S "/LOG=C:\logs\install.log")",
                           R"(BrevmarkForMaxwell.exe /LOG=C:\logs\install.log extra /s)"}) {
    PrepareWithCommandLine({}, line);
    CHECK_EQ(Run(), 0);
    CHECK_EQ(Boxes(), std::vector<std::string>{});
    for (int entry = 0; entry < PayloadEntryCount; ++entry) {
      std::string bytes;
      bool archive = IsSceneArchive(entry);
      CHECK_EQ(ReadWholeFile(Destination(entry), &bytes), !archive);
      if (!archive) CHECK(bytes == Blob(entry));
    }
    CHECK_EQ(CommandLines(), (std::vector<std::string>{archiverRuns[0], archiverRuns[1]}));
    CHECK(W32ShellOpens().empty());
    // Hidden (SW_HIDE) in a console of its own (CREATE_NEW_CONSOLE), still waited for;
    // suspended (CREATE_SUSPENDED) until it is in its job.
    CHECK_EQ(StartupShows(),
             (std::vector<std::string>{"wShowWindow=0 flags 0x34", "wShowWindow=0 flags 0x34"}));
    CHECK_EQ(W32CallsNamed("WaitForSingleObject").size(), 2u);
    CHECK_EQ(LogLines(logPath), CompleteLog(FromText(desktop), "folder made"));
  }
}

TEST(WithoutSwitchesTheArchiverShowsAsBefore) {
  PrepareWithCommandLine({IDYES, IDOK}, "BrevmarkForMaxwell.exe /Silent S");
  CHECK_EQ(Run(), 0);
  CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
  CHECK_EQ(StartupShows(),
           (std::vector<std::string>{"wShowWindow=1 flags 0x24", "wShowWindow=1 flags 0x24",
                                     "wShowWindow=1 flags 0x20", "wShowWindow=1 flags 0x20"}));
  CHECK(!FileExists(logPath));
}

TEST(TheLogOfACompleteInstallationNamesEveryStepInUtf8) {
  // A desktop whose name is not ASCII: two, three and four bytes a character
  // in UTF-8 ("ë", "€", and one beyond the 16-bit range).
  const Text unusual = u"C:\\users\\t\u00ebster\\Desktop\u20ac\U0001F600";
  PrepareWithCommandLine({IDYES, IDOK}, "BrevmarkForMaxwell.exe /LOG=C:\\logs\\install.log");
  CreateDirectoryW(u"C:\\users\\t\u00ebster", nullptr);
  CreateDirectoryW(unusual.c_str(), nullptr);
  CreateDirectoryW(installDir.c_str(), nullptr);  // found, not made
  W32SetSpecialFolder(CSIDL_DESKTOP, unusual);
  CHECK_EQ(Run(), 0);
  CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
  CHECK_EQ(LogLines(logPath),
           CompleteLog("C:\\users\\t\xC3\xABster\\Desktop\xE2\x82\xAC\xF0\x9F\x98\x80", "folder found"));
}

namespace {

// A WriteFile that refuses every write to the log (the first file that the
// run creates), as a full disk would, and lets the others through.
BOOL WINAPI LogRefusingWriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written,
                                 LPOVERLAPPED overlapped) {
  char handle[40];
  snprintf(handle, sizeof handle, "0x%llx",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(file)));
  std::vector<W32CallRecord> creates = W32CallsNamed("CreateFileW");
  if (!creates.empty() && creates[0].result == handle) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  void* self = W32SwapCall("WriteFile", nullptr);
  BOOL result = WriteFile(file, data, bytes, written, overlapped);
  W32SwapCall("WriteFile", self);
  return result;
}

}  // namespace

TEST(ALogThatCannotBeWrittenChangesNothing) {
  // No folder for the log; then its file made but every write to it refused.
  for (int round = 0; round < 2; ++round) {
    PrepareWithCommandLine({IDYES, IDOK}, round ? "x.exe /LOG=C:\\logs\\install.log"
                                                : "x.exe /LOG=C:\\no\\such\\folder\\install.log");
    if (round) W32SwapCall("WriteFile", reinterpret_cast<void*>(LogRefusingWriteFile));
    int code = Run();
    W32SwapCall("WriteFile", nullptr);
    CHECK_EQ(code, 0);
    CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
    CHECK_EQ(CommandLines(),
             (std::vector<std::string>{archiverRuns[0], archiverRuns[1], explorerRun, toolRun}));
    for (int entry = 0; entry < PayloadEntryCount; ++entry) {
      std::string bytes;
      if (entry != 3 && entry != 4) CHECK(ReadWholeFile(Destination(entry), &bytes) && bytes == Blob(entry));
    }
    if (round) CHECK_EQ(LogLines(logPath), std::vector<std::string>{});
  }
}

TEST(SilentWithTheFolderAPlainFileEndsWithOneAndLogsWhatIsMissing) {
  PrepareWithCommandLine({}, "x.exe /S /LOG=C:\\logs\\install.log");
  WriteWholeFile(installDir, "a plain file where the folder belongs\n");
  CHECK_EQ(Run(), 1);
  CHECK_EQ(Boxes(), std::vector<std::string>{});
  // Neither archive was written, so the archiver is not run on them; neither
  // Explorer nor the tool is tried.
  CHECK_EQ(CommandLines(), std::vector<std::string>{});
  CHECK(W32ShellOpens().empty());
  std::vector<std::string> log = LogLines(logPath);
  // Every missing item is named with the reason that Windows gave, the
  // shortcut was written, and the exit code ends it. The folder is blocked
  // by the file; everything in it then has no folder to go to.
  for (const std::string& item : EverythingUnderInstallDir()) {
    std::string why = item == "C:\\Brevmark_Maxwell" ? " (error 183: A file of that name already exists.)"
                                                     : " (error 3: The path was not found.)";
    bool named = false;
    for (const std::string& line : log) named = named || line == "missing: " + item + why;
    CHECK_EQ(item + (named ? " named" : " not named"), item + " named");
  }
  bool shortcut = false;
  for (const std::string& line : log)
    shortcut = shortcut || line == "file written: " + FromText(Destination(ShortcutEntry)) + " (" +
                                       std::to_string(Blob(ShortcutEntry).size()) + " bytes)";
  CHECK(shortcut);
  CHECK(!log.empty() && log.back() == "exit code: 1");
}

namespace {

// Changes one byte of the payload in memory, as damage in the file would
// arrive, and puts it back.
void FlipPayloadByte(const unsigned char* byte) {
  uintptr_t page = reinterpret_cast<uintptr_t>(byte) & ~static_cast<uintptr_t>(getpagesize() - 1);
  void* start = reinterpret_cast<void*>(page);
  mprotect(start, getpagesize(), PROT_READ | PROT_WRITE);
  *const_cast<unsigned char*>(byte) ^= 0x01;
  mprotect(start, getpagesize(), PROT_READ);
}

const std::string damaged =
    "\"Brevmark error\"|\"This installer is damaged (for example by an incomplete download) and installed "
    "nothing. Please download it again.\"|0x0";

}  // namespace

TEST(ADamagedPayloadInstallsNothingAndEndsWithTwo) {
  const unsigned char* firstByte = PayloadEntry(ToolEntry).begin;
  const unsigned char* lastByte = PayloadEntry(PayloadEntryCount - 1).end - 1;
  for (const unsigned char* byte : {firstByte, lastByte}) {
    for (bool silent : {false, true}) {
      PrepareWithCommandLine(
          {IDOK}, silent ? "x.exe /S /LOG=C:\\logs\\install.log" : "x.exe /LOG=C:\\logs\\install.log");
      FlipPayloadByte(byte);
      int code = Run();
      FlipPayloadByte(byte);
      std::string what =
          std::string(byte == firstByte ? "first" : "last") + (silent ? " byte, silent" : " byte");
      CHECK_EQ(what + ": exit code " + std::to_string(code), what + ": exit code 2");
      CHECK_EQ(Boxes(), silent ? std::vector<std::string>{} : std::vector<std::string>{damaged});
      // Nothing made, written or started: the log is the only file.
      CHECK(W32CallsNamed("CreateDirectoryW").empty());
      CHECK(W32CallsNamed("FindFirstFileW").empty());
      CHECK(W32CallsNamed("CreateProcessW").empty());
      CHECK(W32CallsNamed("ShellExecuteExW").empty());
      std::vector<std::string> created;
      for (const W32CallRecord& call : W32CallsNamed("CreateFileW")) created.push_back(call.args.at(0));
      CHECK_EQ(created, std::vector<std::string>{"\"C:\\logs\\install.log\""});
      CHECK(!FolderExists(installDir));
      CHECK(!FileExists(desktop + u"\\Brevmark_Maxwell.lnk"));
      CHECK_EQ(LogLines(logPath),
               (std::vector<std::string>{"image damaged: the payload does not match its checksum",
                                         "exit code: 2"}));
    }
  }
  // Put back, the same payload installs again.
  PrepareWithCommandLine({}, "x.exe /S");
  CHECK_EQ(Run(), 0);
}

namespace {

// A text heap that refuses one block: the occurrence-th of the given size.
// Each text of the run has a size of its own, so a size names a text.
size_t refusedBytes;
int refusedOccurrence;
int seenOfSize;
LPVOID WINAPI TextHeapRefusingOne(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (heap == TextHeap && bytes == refusedBytes && ++seenOfSize == refusedOccurrence) return nullptr;
  void* self = W32SwapCall("HeapAlloc", nullptr);
  LPVOID block = HeapAlloc(heap, flags, bytes);
  W32SwapCall("HeapAlloc", self);
  return block;
}

size_t TextBytes(const std::string& text) { return (ToText(text).size() + 1) * sizeof(WCHAR); }

const std::string unlisted =
    "\"Brevmark error\"|\"Brevmark for Maxwell Render may not be completely installed: out of memory.\"|0x0";

// Every path that the run wrote, made or deleted lies in the installation
// folder or on the desktop.
void CheckNothingWrittenElsewhere() {
  for (const char* name : {"CreateFileW", "CreateDirectoryW", "DeleteFileW", "SetFileAttributesW"})
    for (const W32CallRecord& call : W32CallsNamed(name)) {
      const std::string& path = call.args.at(0);
      bool inside = path == "\"C:\\Brevmark_Maxwell\"" || path.rfind("\"C:\\Brevmark_Maxwell\\", 0) == 0 ||
                    path.rfind("\"" + FromText(desktop) + "\\", 0) == 0;
      CHECK_EQ(std::string(name) + " " + path + (inside ? " inside" : " outside"),
               std::string(name) + " " + path + " inside");
    }
}

}  // namespace

TEST(ATextThatCannotBeMadeIsAFailureAndNeverAnEmptyText) {
  const std::string pdf = "C:\\Brevmark_Maxwell\\Brevmark_Maxwell_PC.pdf";
  struct Case {
    const char* what;
    size_t bytes;    // the refused text's size
    int occurrence;  // which text of that size
    bool failFirstFile;
    std::vector<std::string> boxes;
    bool installed;  // every file but the one named below is on disk
    int absentEntry;
  } cases[] = {
      // A file whose path was lost is not written, and listed.
      {"a payload file's path", TextBytes(pdf), 1, false, {question, FailureBox({pdf})}, true, ManualEntry},
      // A failure whose line cannot be made still fails the installation.
      {"the error list's line",
       TextBytes("C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"),
       2,
       true,
       {question, unlisted},
       true,
       ToolEntry},
  };
  for (const Case& c : cases) {
    Prepare({IDYES, IDOK});
    refusedBytes = c.bytes;
    refusedOccurrence = c.occurrence;
    seenOfSize = 0;
    W32SwapCall("HeapAlloc", reinterpret_cast<void*>(TextHeapRefusingOne));
    if (c.failFirstFile) W32FailCall("CreateFileW", 1, ERROR_ACCESS_DENIED, false);
    int code = Run();
    W32SwapCall("HeapAlloc", nullptr);
    W32ClearFaults();
    CHECK_EQ(std::string(c.what) + ": exit code " + std::to_string(code),
             std::string(c.what) + ": exit code 1");
    CHECK_EQ(Boxes(), c.boxes);
    CheckNothingWrittenElsewhere();
    for (int entry = 0; entry < PayloadEntryCount; ++entry) {
      if (IsSceneArchive(entry)) continue;  // unpacked and deleted
      std::string bytes;
      bool present = ReadWholeFile(Destination(entry), &bytes);
      bool wanted = c.installed && entry != c.absentEntry;
      CHECK_EQ(std::string(c.what) + ": " + FromText(Destination(entry)) + (present ? " present" : " absent"),
               std::string(c.what) + ": " + FromText(Destination(entry)) + (wanted ? " present" : " absent"));
      if (present) CHECK(bytes == Blob(entry));
    }
    if (!c.installed) CHECK(W32CallsNamed("CreateProcessW").empty());
  }
}

TEST(AHeapThatCannotBeMadeEndsWithOneBeforeAnythingIsDone) {
  // Either heap, the process-wide one or the text heap: no service can work
  // without it, and the first block asked of it would be an access
  // violation on Windows (the layer ends the process there too). Nothing is
  // made, written, asked or started, and no log can be opened.
  for (int nth : {1, 2}) {
    PrepareWithCommandLine({IDYES, IDOK}, "x.exe /LOG=C:\\logs\\install.log");
    W32FailCall("HeapCreate", nth, ERROR_NOT_ENOUGH_MEMORY, false);
    int code = Run();
    W32ClearFaults();
    std::string what = "HeapCreate #" + std::to_string(nth);
    CHECK_EQ(what + ": exit code " + std::to_string(code), what + ": exit code 1");
    for (const char* name : {"HeapAlloc", "MessageBoxW", "CreateFileW", "CreateDirectoryW", "FindFirstFileW",
                             "CreateProcessW", "ShellExecuteExW"})
      CHECK_EQ(what + ": " + name + " x" + std::to_string(W32CallsNamed(name).size()),
               what + ": " + name + " x0");
    CHECK(!FileExists(logPath));
    CHECK(!FolderExists(installDir));
  }
}

namespace {

// The searches open (FindFirstFileW's pattern) at each call of the given
// name, in order, as the record shows them.
std::vector<std::string> SearchesOpenAt(const std::string& name) {
  std::map<std::string, std::string> open;  // handle -> pattern
  std::vector<std::string> seen;
  for (const W32CallRecord& call : W32Record()) {
    if (call.name == "FindFirstFileW" && call.result != "0xffffffffffffffff")  // INVALID_HANDLE_VALUE
      open[call.result] = call.args.at(0);
    if (call.name == "FindClose") open.erase(call.args.at(0));
    if (call.name == name) {
      std::string searches;
      for (const auto& search : open) searches += (searches.empty() ? "" : " ") + search.second;
      seen.push_back(name + ": " + searches);
    }
  }
  return seen;
}

}  // namespace

TEST(ASecondRunOverTheFirstFindsEveryFolderAndKeepsNoSearchOpenOnThem) {
  // The second run finds the folders that the first made; "benchmark" is
  // made without a probe, so only the probe after its failed make finds it.
  // That probe's search is closed at once: only the listing of number 0,
  // "archive", stays open until shut-down; none is open on "benchmark"
  // while the archiver works in it and the archives are deleted from it.
  Prepare({IDYES, IDOK, IDYES, IDOK});
  for (int run = 1; run <= 2; ++run) {
    W32ClearRecord();
    std::string what = "run " + std::to_string(run);
    CHECK_EQ(what + ": exit code " + std::to_string(Run()), what + ": exit code 0");
    CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
    // The first run made the folders, its probes found nothing to list.
    const std::string open = run == 1 ? "" : "\"C:\\Brevmark_Maxwell\\archive\\*.*\"";
    CHECK_EQ(SearchesOpenAt("CreateProcessW"), (std::vector<std::string>(4, "CreateProcessW: " + open)));
    CHECK_EQ(SearchesOpenAt("DeleteFileW"), (std::vector<std::string>(2, "DeleteFileW: " + open)));
    CHECK_EQ(SearchesOpenAt("ExitProcess"), std::vector<std::string>{"ExitProcess: "});
  }
}

TEST(TheLogSaysWhyWithTheWindowsErrorCodeAndItsText) {
  // The code of the call that failed, taken before the clean-up after it
  // (the retry that would empty an existing file, the deletion of a
  // half-written one), and the system's text for it, or the code alone.
  const std::string tool = "missing: C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe";
  struct Case {
    int nth;  // of CreateFileW: 1 is the log's own, 2 the tool's, 3 the archiver's
    DWORD error;
    bool noText;  // FormatMessageW fails
    std::vector<std::string> lines;
  } cases[] = {
      {2, ERROR_ACCESS_DENIED, false, {tool + " (error 5: Access is denied.)"}},
      {2, ERROR_DISK_FULL, false, {tool + " (error 112: There is not enough space on the disk.)"}},
      {2, ERROR_DISK_FULL, true, {tool + " (error 112)"}},
      // The archiver not written is not started: each scene's line says
      // why, and its "missing:" line says that it was not unpacked.
      {3,
       ERROR_ACCESS_DENIED,
       false,
       {"missing: C:\\Brevmark_Maxwell\\7za.exe (error 5: Access is denied.)",
        "scene not unpacked: C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum (the archiver was not written by "
        "this installation)",
        "scene not unpacked: C:\\Brevmark_Maxwell\\benchmark\\Absolute.vum (the archiver was not written by "
        "this installation)",
        "missing: C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum (could not be unpacked)",
        "missing: C:\\Brevmark_Maxwell\\benchmark\\Absolute.vum (could not be unpacked)"}},
  };
  for (const Case& c : cases) {
    PrepareWithCommandLine({}, "x.exe /S /LOG=C:\\logs\\install.log");
    W32FailCall("CreateFileW", c.nth, c.error, false);
    if (c.noText) W32FailCall("FormatMessageW", 1, ERROR_MR_MID_NOT_FOUND, true);
    int code = Run();
    W32ClearFaults();
    CHECK_EQ(code, 1);
    std::vector<std::string> log = LogLines(logPath);
    std::vector<std::string> failures;
    for (const std::string& line : log)
      if (line.rfind("missing: ", 0) == 0 || line.rfind("scene not unpacked: ", 0) == 0)
        failures.push_back(line);
    CHECK_EQ(failures, c.lines);
    CHECK(!log.empty() && log.back() == "exit code: 1");
  }
}

TEST(TheInstallationFolderIsOneThatOtherUsersCannotChange) {
  // Made fresh, and found from an earlier build that made it with C:\'s
  // entries: both end protected, with everything installed in them.
  for (bool earlier : {false, true}) {
    Prepare({IDYES, IDOK});
    if (earlier) {
      CreateDirectoryW(installDir.c_str(), nullptr);  // as the earlier build made it
      CHECK(W32MayAccess(installDir, W32OtherUser, FILE_ADD_FILE));
    }
    W32ClearRecord();
    CHECK_EQ(Run(), 0);
    const Text tool = Destination(ToolEntry);
    for (const Text& path : {installDir, tool, installDir + u"\\benchmark"}) {
      CHECK(!W32MayAccess(path, W32OtherUser, FILE_GENERIC_WRITE));
      CHECK(W32MayAccess(path, W32InstallingUser, FILE_GENERIC_WRITE));
    }
    CHECK(!W32MayAccess(installDir, W32OtherUser, FILE_ADD_FILE));
    CHECK_EQ(W32SecurityText(installDir).find("D:P(") != std::string::npos, true);
    // Made in one step with its descriptor; an existing folder is repaired.
    CHECK_EQ(W32CallsNamed("SetNamedSecurityInfoW").size(), earlier ? 1u : 0u);
  }
}

TEST(AFolderThatCannotBeMadeSafeGetsNothingInstalled) {
  const std::string anotherUsers =
      "\"Brevmark error\"|\"Brevmark for Maxwell Render was not installed: the folder C:\\Brevmark_Maxwell "
      "belongs to another user of this computer, who could change the programs in it.\nAsk an "
      "administrator to remove the folder, then run this installer again.\"|0x0";
  const std::string unprotected =
      "\"Brevmark error\"|\"Brevmark for Maxwell Render was not installed: the folder C:\\Brevmark_Maxwell "
      "could not be protected from changes by other users of this computer.\"|0x0";
  struct Case {
    const char* what;
    void (*arrange)();
    std::string box;
    std::string logLine;
    bool descriptorKept;  // the folder's owner and entries exactly as they were
  } cases[] = {
      {"owned by another user", [] { W32SetOwner(installDir, W32OtherUser); }, anotherUsers,
       "folder of another user: C:\\Brevmark_Maxwell (nothing installed)", true},
      {"its entries cannot be set",
       [] { W32FailCall("SetNamedSecurityInfoW", 1, ERROR_ACCESS_DENIED, false); }, unprotected,
       "folder not protected: C:\\Brevmark_Maxwell (nothing installed) (error 5: Access is denied.)", false},
  };
  for (const Case& c : cases) {
    for (bool silent : {false, true}) {
      PrepareWithCommandLine(
          {IDOK}, silent ? "x.exe /S /LOG=C:\\logs\\install.log" : "x.exe /LOG=C:\\logs\\install.log");
      CreateDirectoryW(installDir.c_str(), nullptr);
      WriteWholeFile(installDir + u"\\note.txt", "theirs");
      c.arrange();
      const std::string before = W32SecurityText(installDir);
      CHECK_EQ(std::string(c.what) + ": exit code " + std::to_string(Run()),
               std::string(c.what) + ": exit code 1");
      W32ClearFaults();
      // No question, nothing written or started; the folder as it was.
      CHECK_EQ(Boxes(), silent ? std::vector<std::string>{} : std::vector<std::string>{c.box});
      CHECK_EQ(LogLines(logPath), (std::vector<std::string>{c.logLine, "exit code: 1"}));
      CHECK(W32CallsNamed("CreateProcessW").empty());
      CHECK(!FileExists(Destination(ShortcutEntry)));
      CHECK(!FolderExists(installDir + u"\\archive"));
      std::string note;
      CHECK(ReadWholeFile(installDir + u"\\note.txt", &note) && note == "theirs");
      if (c.descriptorKept) CHECK_EQ(W32SecurityText(installDir), before);
    }
  }
}

namespace {

// The lines of the log that tell of the scenes and the programs.
std::vector<std::string> SceneAndStartLines(const std::vector<std::string>& log) {
  std::vector<std::string> lines;
  for (const std::string& line : log)
    if (line.rfind("scene", 0) == 0 || line.rfind("not started: ", 0) == 0 ||
        line.rfind("missing: ", 0) == 0 || line.rfind("archive", 0) == 0)
      lines.push_back(line);
  return lines;
}

// CreateFileW that refuses every opening of 7za.exe, as for a file that
// someone else owns.
HANDLE WINAPI RefusingArchiverCreateFileW(LPCWSTR name, DWORD access, DWORD share,
                                          LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                          HANDLE model) {
  Text path = name;
  if (path.size() >= 8 && path.substr(path.size() - 8) == u"\\7za.exe") {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  void* self = W32SwapCall("CreateFileW", nullptr);
  HANDLE file = CreateFileW(name, access, share, security, disposition, flags, model);
  W32SwapCall("CreateFileW", self);
  return file;
}

bool Started(const std::string& program) {
  for (const std::string& line : CommandLines())
    if (line.find(program) != std::string::npos) return true;
  return false;
}

}  // namespace

TEST(APlantedArchiverThatCannotBeReplacedIsNeverRun) {
  // A 7za.exe already there that this installation cannot replace: read-only
  // for it, or refused by CreateFileW. It would end with 0 without
  // unpacking anything (the fixture's stand-in told to write nothing). It is
  // never started; both scenes are listed, their archives kept, exit code 1.
  for (bool readOnly : {true, false}) {
    PrepareWithCommandLine({IDYES, IDOK}, "x.exe /LOG=C:\\logs\\install.log");
    CreateDirectoryW(installDir.c_str(), nullptr);
    const Text archiver = installDir + u"\\7za.exe";
    CHECK(WriteWholeFile(archiver, Blob(ArchiverEntry)));
    CHECK(WriteWholeFile(installDir + u"\\archiver-writes-nothing", ""));
    if (readOnly) CHECK(SetFileAttributesW(archiver.c_str(), FILE_ATTRIBUTE_READONLY));
    W32ClearRecord();
    if (!readOnly) W32SwapCall("CreateFileW", reinterpret_cast<void*>(RefusingArchiverCreateFileW));
    int code = Run();
    W32SwapCall("CreateFileW", nullptr);
    std::string what = readOnly ? "read-only: " : "refused: ";
    CHECK_EQ(what + std::to_string(code), what + "1");
    CHECK(!Started("7za.exe"));
    CHECK(!FileExists(installDir + u"\\archiver.log"));  // the stand-in never ran
    CHECK(FileExists(installDir + u"\\benchmark\\TrainSSS.vum"));
    CHECK(FileExists(installDir + u"\\benchmark\\Absolute.vum"));
    CHECK(W32CallsNamed("DeleteFileW").empty());
    CHECK_EQ(Boxes(), (std::vector<std::string>{
                          question,
                          FailureBox({"C:\\Brevmark_Maxwell\\7za.exe",
                                      "C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum (could not be unpacked)",
                                      "C:\\Brevmark_Maxwell\\benchmark\\Absolute.vum (could not be "
                                      "unpacked)"})}));
    std::vector<std::string> lines = SceneAndStartLines(LogLines(logPath));
    CHECK(
        lines.size() == 5u &&
        lines[1] ==
            "scene not unpacked: C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum (the archiver was not written "
            "by this installation)" &&
        lines[2] ==
            "scene not unpacked: C:\\Brevmark_Maxwell\\benchmark\\Absolute.vum (the archiver was not written "
            "by this installation)");
    CHECK(Started("explorer.exe") && Started("Brevmark_Maxwell.exe"));
    if (readOnly) SetFileAttributesW(archiver.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}

TEST(AToolThatCouldNotBeWrittenIsNotStarted) {
  // A Brevmark_Maxwell.exe already there, read-only: listed as missing, and
  // not started at the end; Explorer is.
  PrepareWithCommandLine({IDYES, IDOK}, "x.exe /LOG=C:\\logs\\install.log");
  CreateDirectoryW(installDir.c_str(), nullptr);
  const Text tool = installDir + u"\\Brevmark_Maxwell.exe";
  CHECK(WriteWholeFile(tool, "#!/bin/sh\necho planted > \"$(dirname \"$0\")/planted.log\"\n"));
  CHECK(SetFileAttributesW(tool.c_str(), FILE_ATTRIBUTE_READONLY));
  W32ClearRecord();
  CHECK_EQ(Run(), 1);
  CHECK(Started("explorer.exe"));
  CHECK(!Started("Brevmark_Maxwell.exe"));
  CHECK(!FileExists(installDir + u"\\planted.log"));
  std::vector<std::string> lines = SceneAndStartLines(LogLines(logPath));
  CHECK(!lines.empty() &&
        lines.back() ==
            "not started: C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe (the tool was not written "
            "by this installation)");
  SetFileAttributesW(tool.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(AnArchiveThatCannotBeDeletedIsLoggedAndTheInstallationIsComplete) {
  // The scene is unpacked and proved: the installation is complete (exit 0,
  // the success box), and the log says that the archive stays, and why.
  PrepareWithCommandLine({IDYES, IDOK}, "x.exe /LOG=C:\\logs\\install.log");
  W32FailCall("DeleteFileW", 1, ERROR_SHARING_VIOLATION, false);
  CHECK_EQ(Run(), 0);
  W32ClearFaults();
  CHECK_EQ(Boxes(), (std::vector<std::string>{question, success}));
  CHECK(FileExists(installDir + u"\\benchmark\\TrainSSS.vum"));
  CHECK(!FileExists(installDir + u"\\benchmark\\Absolute.vum"));
  std::vector<std::string> lines = SceneAndStartLines(LogLines(logPath));
  CHECK(lines.size() == 3u && lines[2] ==
                                  "archive not deleted: C:\\Brevmark_Maxwell\\benchmark\\TrainSSS.vum "
                                  "(error 32: The file is in use by another process.)");
}
