// Taking an installation back, on the host image: the entry in Apps &
// features that the installer writes with the uninstaller, and what the
// uninstaller removes, keeps and reports. Each test installs with the real
// installer (silent, the fixture payload) and then runs the uninstaller as
// Apps & features would, from C:\Brevmark_Maxwell\Uninstall.exe.
#include <map>

#include "../installer/payload.h"
#include "../installer/product.h"
#include "../installer/scenes.h"
#include "../installer/sequence.h"
#include "../installer/uninstall_entry.h"
#include "../platform/frame.h"
#include "../uninstaller/removal.h"
#include "check.h"
#include "w32control.h"

namespace {

void Install() { InstallerEntry(); }
void Uninstall() { UninstallerEntry(); }

const Text installDir = u"C:\\Brevmark_Maxwell";
const Text desktop = u"C:\\users\\tester\\Desktop";
const Text temporary = u"C:\\users\\tester\\Temp\\";
const Text uninstaller = installDir + u"\\Uninstall.exe";
const Text key = ToText(UNINSTALL_KEY);
const Text userFile = installDir + u"\\benchmark\\my-result.txt";

const std::string caption = "\"Brevmark for Maxwell Render uninstall\"";
const std::string question =
    caption + "|\"Remove Brevmark for Maxwell Render and its benchmark files from this computer?\"|0x24";
const std::string removed = caption + "|\"Brevmark for Maxwell Render has been removed from this computer.\"|0x0";
const std::string notInstalled =
    caption + "|\"Brevmark for Maxwell Render is not installed on this computer: nothing was removed.\"|0x0";

std::vector<std::string> Boxes() {
  std::vector<std::string> boxes;
  for (const W32CallRecord& call : W32CallsNamed("MessageBoxW"))
    boxes.push_back(call.args.at(2) + "|" + call.args.at(1) + "|" + call.args.at(3));
  return boxes;
}

// Every path that a whole installation makes, files and folders, but the
// uninstaller's own file.
std::vector<Text> InstalledFiles() {
  std::vector<Text> files;
  for (int entry = 0; entry < PayloadEntryCount; ++entry)
    if (!IsSceneArchive(entry))
      files.push_back((entry == ShortcutEntry ? desktop : installDir) + ToText(PayloadDestination(entry)));
  for (int scene = 0; scene < SceneCount; ++scene)
    for (uint32_t m = 0; m < SceneMemberCount(scene); ++m)
      files.push_back(installDir + ToText(SceneMemberDestination(scene, m)));
  return files;
}

const std::vector<Text> folders = {installDir + u"\\benchmark", installDir + u"\\archive", installDir};

// A fresh drive C: with the user's desktop and temporary folder; the date
// pinned, so that the entry's install date is known.
void Prepare() {
  FreshTestFolder();
  for (const char16_t* folder : {u"C:\\users", u"C:\\users\\tester", u"C:\\users\\tester\\Desktop",
                                 u"C:\\users\\tester\\Temp", u"C:\\windows"})
    CreateDirectoryW(folder, nullptr);
  W32SetSpecialFolder(CSIDL_DESKTOP, desktop);
  W32SetSpecialFolder(CSIDL_WINDOWS, u"C:\\windows");
  W32SetTempFolder(temporary);
  static const SYSTEMTIME day = {2026, 2, 2, 3, 10, 0, 0, 0};
  W32SetLocalTime(&day);
}

int RunInstaller(const Text& switches = u" /S") {
  W32SetModuleFileName(u"C:\\users\\tester\\Downloads\\BrevmarkForMaxwell.exe");
  W32SetCommandLine(u"\"C:\\users\\tester\\Downloads\\BrevmarkForMaxwell.exe\"" + switches);
  W32ClearRecord();
  int code = W32RunCatchingExit(Install);
  W32AwaitChildren();
  // The fixture's archiver notes its runs beside itself: not the product's.
  DeleteFileW((installDir + u"\\archiver.log").c_str());
  return code;
}

// The uninstaller as Apps & features starts it, from program (by default the
// installed one), answering its boxes with answers; /S without answers.
int RunUninstaller(const std::vector<int>& answers, const Text& program = uninstaller) {
  W32SetModuleFileName(program);
  W32SetCommandLine(u"\"" + program + u"\"" + (answers.empty() ? u" /S" : u""));
  W32ScriptAnswers(answers);
  W32ClearRecord();
  return W32RunCatchingExit(Uninstall);
}

// The entry's values, read with the registry's own calls (the services'
// heaps end with each run).
bool EntryValue(const char16_t* name, DWORD* type, BYTE* data, DWORD* bytes) {
  HKEY handle;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_QUERY_VALUE, &handle) != ERROR_SUCCESS) return false;
  bool read = RegQueryValueExW(handle, name, nullptr, type, data, bytes) == ERROR_SUCCESS;
  RegCloseKey(handle);
  return read;
}

Text EntryText(const char16_t* name) {
  WCHAR value[300];
  DWORD type = 0, bytes = sizeof value;
  if (!EntryValue(name, &type, reinterpret_cast<BYTE*>(value), &bytes) || type != REG_SZ) return u"(none)";
  // Stored with its end, as REG_SZ wants it.
  return bytes >= 2 && value[bytes / 2 - 1] == 0 ? Text(value, bytes / 2 - 1) : Text(u"(no end)");
}

uint32_t EntryNumber(const char16_t* name) {
  DWORD type = 0, number = 0xFFFFFFFF, bytes = sizeof number;
  if (!EntryValue(name, &type, reinterpret_cast<BYTE*>(&number), &bytes) || type != REG_DWORD) return 0xFFFFFFFF;
  return number;
}

bool EntryPresent() { return EntryText(u"DisplayName") != u"(none)"; }

std::vector<Text> Present(const std::vector<Text>& paths) {
  std::vector<Text> present;
  for (const Text& path : paths)
    if (FileExists(path) || FolderExists(path)) present.push_back(path);
  return present;
}

// The folders that the uninstaller made for itself among the temporary files.
std::vector<std::string> AsideFolders() {
  std::vector<std::string> found;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((temporary + u"Brevmark uninstall *").c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return found;
  do found.push_back(FromText(entry.cFileName));
  while (FindNextFileW(search, &entry));
  FindClose(search);
  return found;
}

}  // namespace

TEST(TheInstallerWritesTheUninstallerAndOneEntryForIt) {
  Prepare();
  CHECK_EQ(RunInstaller(), 0);
  CHECK_EQ(RunInstaller(), 0);  // installing again replaces the entry's values
  std::string bytes;
  CHECK(ReadWholeFile(uninstaller, &bytes));
  CHECK_EQ(bytes, std::string(reinterpret_cast<const char*>(UninstallerImage), UninstallerImageEnd - UninstallerImage));

  // What the installation put on disk, rounded up to KiB, from the disk.
  uint64_t onDisk = bytes.size();
  for (const Text& file : InstalledFiles()) {
    std::string content;
    CHECK(ReadWholeFile(file, &content));
    onDisk += content.size();
  }
  const std::map<Text, Text> texts = {
      {u"DisplayName", u"Brevmark for Maxwell Render"},
      {u"DisplayVersion", ToText(PRODUCT_VERSION)},
      {u"Publisher", ToText(PRODUCT_PUBLISHER)},
      {u"DisplayIcon", u"C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"},
      {u"InstallLocation", u"C:\\Brevmark_Maxwell"},
      {u"UninstallString", u"\"C:\\Brevmark_Maxwell\\Uninstall.exe\""},
      {u"QuietUninstallString", u"\"C:\\Brevmark_Maxwell\\Uninstall.exe\" /S"},
      {u"InstallDate", u"20260203"},
  };
  for (const auto& [name, value] : texts) CHECK_EQ(EntryText(name.c_str()), value);
  CHECK_EQ(EntryNumber(u"NoModify"), 1u);
  CHECK_EQ(EntryNumber(u"NoRepair"), 1u);
  CHECK_EQ(EntryNumber(u"EstimatedSize"), static_cast<uint32_t>((onDisk + 1023) / 1024));
  CHECK(EntryNumber(u"EstimatedSize") > 0u);
}

TEST(NoEntryWithoutAnInstallationToTakeBack) {
  struct Case {
    const char* name;
    Text switches;
    std::vector<int> answers;
    bool plantFolderAtUninstaller;
    uint32_t exitCode;
    bool uninstallerWritten;
  } cases[] = {
      // No: nothing is installed, nothing to take back.
      {"answer No", u"", {IDNO, IDOK}, false, 0, false},
      // A folder under the uninstaller's name: the entry would name whatever
      // lies there, so there is none, and both are missing items.
      {"uninstaller not written", u" /S", {}, true, 1, false},
  };
  for (const Case& c : cases) {
    Prepare();
    CreateDirectoryW(installDir.c_str(), nullptr);
    if (c.plantFolderAtUninstaller) CreateDirectoryW(uninstaller.c_str(), nullptr);
    W32ScriptAnswers(c.answers);
    CHECK_EQ(RunInstaller(c.switches), static_cast<int>(c.exitCode));
    CHECK_EQ(FileExists(uninstaller), c.uninstallerWritten);
    CHECK(!EntryPresent());
  }
}

TEST(AnEntryThatCannotBeWrittenIsAMissingItem) {
  Prepare();
  W32SetModuleFileName(u"C:\\users\\tester\\Downloads\\BrevmarkForMaxwell.exe");
  W32SetCommandLine(u"\"BrevmarkForMaxwell.exe\"");
  W32ScriptAnswers({IDYES, IDOK});
  W32ClearRecord();
  W32FailCall("RegSetValueExW", 3, ERROR_ACCESS_DENIED, false);
  CHECK_EQ(W32RunCatchingExit(Install), 1);
  W32AwaitChildren();
  std::vector<std::string> boxes = Boxes();
  CHECK_EQ(boxes.size(), 2u);
  CHECK(boxes.back().find("These items could not be written or unpacked:\nBrevmark for Maxwell Render in Apps & "
                          "features (its uninstall entry)\"") != std::string::npos);
  CHECK(FileExists(uninstaller));
}

TEST(TheUninstallerRemovesWhatTheInstallationMadeAndKeepsTheRest) {
  for (bool withUserFile : {false, true}) {
    Prepare();
    CHECK_EQ(RunInstaller(), 0);
    if (withUserFile) CHECK(WriteWholeFile(userFile, "a result of mine"));
    CHECK_EQ(RunUninstaller({IDYES, IDOK}), 0);
    std::string kept = caption +
                       "|\"Brevmark for Maxwell Render has been removed from this computer.\nThese files were not "
                       "installed by it and have been kept:\nC:\\Brevmark_Maxwell\\benchmark\\my-result.txt\"|0x0";
    CHECK_EQ(Boxes(), (std::vector<std::string>{question, withUserFile ? kept : removed}));
    CHECK_EQ(Present(InstalledFiles()), std::vector<Text>{});
    CHECK(!FileExists(uninstaller));
    CHECK(!EntryPresent());
    if (withUserFile) {
      std::string bytes;
      CHECK(ReadWholeFile(userFile, &bytes) && bytes == "a result of mine");
      CHECK_EQ(Present(folders), (std::vector<Text>{installDir + u"\\benchmark", installDir}));
    } else {
      CHECK_EQ(Present(folders), std::vector<Text>{});
    }
    // Its own file moved out while it ran; a standard user may not have it
    // deleted at the next start, so it stays among the temporary files.
    CHECK_EQ(AsideFolders().size(), 1u);
    CHECK_EQ(W32CallsNamed("CreateProcessW").size(), 0u);
    CHECK_EQ(W32CallsNamed("ShellExecuteExW").size(), 0u);
  }
}

TEST(OnlyYesOrSilenceRemovesAnything) {
  // No, and a box that could not be shown (0), remove nothing and end with 1.
  for (std::vector<int> answers : {std::vector<int>{IDNO}, std::vector<int>{0}}) {
    Prepare();
    CHECK_EQ(RunInstaller(), 0);
    W32FailCall("MessageBoxW", answers[0] ? 2 : 1, ERROR_NOT_ENOUGH_MEMORY, false);
    CHECK_EQ(RunUninstaller({IDNO}), 1);
    CHECK_EQ(Present(InstalledFiles()), InstalledFiles());
    CHECK(FileExists(uninstaller));
    CHECK(EntryPresent());
    CHECK(W32CallsNamed("DeleteFileW").empty());
    CHECK(W32CallsNamed("MoveFileExW").empty());
  }
}

TEST(WhatCannotBeRemovedIsListedAndASecondRunFinishes) {
  Prepare();
  CHECK_EQ(RunInstaller(), 0);
  const Text tool = installDir + u"\\Brevmark_Maxwell.exe";
  // Held open as a running program holds its file: not to be deleted.
  HANDLE held = CreateFileW(tool.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  CHECK(held != INVALID_HANDLE_VALUE);
  CHECK_EQ(RunUninstaller({IDYES, IDOK}), 1);
  CHECK_EQ(Boxes(), (std::vector<std::string>{
                        question,
                        caption + "|\"Brevmark for Maxwell Render could not be completely removed.\nThese items "
                                  "could not be removed:\nC:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe\n\nClose the "
                                  "programs that use them, then remove Brevmark for Maxwell Render again.\"|0x10"}));
  CHECK(FileExists(tool));
  // The way back stays: the uninstaller is in its place, the entry names it.
  CHECK(FileExists(uninstaller));
  CHECK(EntryPresent());
  CHECK_EQ(AsideFolders().size(), 0u);
  CloseHandle(held);
  CHECK_EQ(RunUninstaller({}), 0);
  CHECK_EQ(Present(InstalledFiles()), std::vector<Text>{});
  CHECK_EQ(Present(folders), std::vector<Text>{});
  CHECK(!EntryPresent());
}

TEST(AnEntryThatCannotBeRemovedKeepsTheWayBack) {
  Prepare();
  CHECK_EQ(RunInstaller(), 0);
  W32FailCall("RegDeleteTreeW", 1, ERROR_ACCESS_DENIED, false);
  CHECK_EQ(RunUninstaller({}), 1);
  CHECK(EntryPresent());
  CHECK(FileExists(uninstaller));
  CHECK_EQ(Present(InstalledFiles()), std::vector<Text>{});
  CHECK_EQ(RunUninstaller({}), 0);
  CHECK(!EntryPresent());
  CHECK_EQ(Present(folders), std::vector<Text>{});
}

TEST(APartialInstallationAndASecondUninstallBothEndWithZero) {
  Prepare();
  CHECK_EQ(RunInstaller(), 0);
  std::vector<Text> files = InstalledFiles();
  for (size_t i = 0; i < files.size(); i += 2) DeleteFileW(files[i].c_str());
  CHECK_EQ(RunUninstaller({}), 0);
  CHECK_EQ(Present(files), std::vector<Text>{});
  CHECK_EQ(Present(folders), std::vector<Text>{});
  // Again, from a copy elsewhere: nothing is left to remove.
  const Text copy = u"C:\\users\\tester\\Uninstall.exe";
  CHECK(WriteWholeFile(copy, "a copy"));
  CHECK_EQ(RunUninstaller({IDYES, IDOK}, copy), 0);
  CHECK_EQ(Boxes(), (std::vector<std::string>{question, notInstalled}));
  CHECK(FileExists(copy));
}
