// The fault-injection campaign over one whole installation, answered Yes, on
// the host image. One installation is recorded first; then, for each call of
// that record that can fail, one installation in which that call fails once,
// and one in which it and every later call of the same name fail, each time
// with the error that a real failure of that call gives. Every installation
// runs in a process of its own, on a drive of its own, under a time limit,
// two at a time, and is judged from outside, by its exit status, the disk,
// and the record of calls it leaves:
//
// - it ends in time, without a sanitizer report;
// - the success message and exit code 0 only when every payload file equals
//   its blob and both scenes are unpacked; otherwise the error message that
//   lists each missing item once, and exit code 1 (a failure whose list could
//   not be made shows the fixed message: only when memory was refused);
// - no file is left shorter than or different from its blob;
// - nothing is written outside C:\Brevmark_Maxwell and the desktop;
// - nothing is started from the installer's own folder (a download folder
//   that holds programs of the names the installer starts);
// - the archiver and the tool are started only when the run wrote them (they
//   are on the disk, equal to their blobs);
// - no archive is deleted whose scene's members are not all there, each equal
//   to what the archiver writes;
// - no member of a scene that was not unpacked is left behind (but where the
//   failed call is the one that removes it, or memory for its path).
//
// - a run that wrote anything wrote the uninstaller and its entry, or lists
//   them; an entry only over the uninstaller that the run wrote.
//
// The same over one removal, silent, of a complete installation with a file
// of the user's in it: a removal that ends with 0 left nothing of what an
// installation makes, and the entry is gone; one that ends with 1 and keeps
// the entry keeps the uninstaller where the entry names it; no run touches
// anything but what an installation makes and the uninstaller's own folder
// among the temporary files; the user's file always stays.
//
// The archiver is campaign_archiver, reached through the fixture's 7za.exe:
// it unpacks only an archive whose bytes are right.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "../installer/payload.h"
#include "../installer/scenes.h"
#include "../installer/sequence.h"
#include "../installer/uninstall_entry.h"
#include "../uninstaller/removal.h"
#include "campaign_scenes.h"
#include "check.h"
#include "w32control.h"

namespace {

const int Workers = 2;
const unsigned RunLimitSeconds = 30;

// The error that a real failure of each call gives. A call of the record that
// is in neither this table nor the next list fails the campaign: a new call
// must say how it fails.
const std::map<std::string, DWORD> realErrors = {
    {"HeapCreate", ERROR_NOT_ENOUGH_MEMORY},
    {"HeapAlloc", ERROR_NOT_ENOUGH_MEMORY},
    {"HeapReAlloc", ERROR_NOT_ENOUGH_MEMORY},
    {"HeapFree", ERROR_INVALID_PARAMETER},
    {"HeapDestroy", ERROR_INVALID_HANDLE},
    {"CreateFileW", ERROR_ACCESS_DENIED},
    {"WriteFile", ERROR_DISK_FULL},
    {"ReadFile", ERROR_INVALID_HANDLE},
    {"SetFilePointer", ERROR_INVALID_PARAMETER},
    {"CloseHandle", ERROR_INVALID_HANDLE},
    {"FindFirstFileW", ERROR_ACCESS_DENIED},
    {"FindNextFileW", ERROR_NO_MORE_FILES},
    {"FindClose", ERROR_INVALID_HANDLE},
    {"CreateDirectoryW", ERROR_ACCESS_DENIED},
    {"RemoveDirectoryW", ERROR_ACCESS_DENIED},
    {"DeleteFileW", ERROR_SHARING_VIOLATION},
    {"SetFileAttributesW", ERROR_ACCESS_DENIED},
    {"GetFileAttributesW", ERROR_ACCESS_DENIED},
    {"SetCurrentDirectoryW", ERROR_PATH_NOT_FOUND},
    {"GetCurrentDirectoryW", ERROR_NOT_ENOUGH_MEMORY},
    {"CreateProcessW", ERROR_ACCESS_DENIED},
    {"CreateJobObjectW", ERROR_NOT_ENOUGH_MEMORY},
    {"SetInformationJobObject", ERROR_INVALID_PARAMETER},
    {"AssignProcessToJobObject", ERROR_ACCESS_DENIED},
    {"ResumeThread", ERROR_INVALID_HANDLE},
    {"TerminateProcess", ERROR_ACCESS_DENIED},
    {"WaitForSingleObject", ERROR_INVALID_HANDLE},
    {"GetExitCodeProcess", ERROR_INVALID_HANDLE},
    {"CreatePipe", ERROR_NOT_ENOUGH_MEMORY},
    {"DuplicateHandle", ERROR_NOT_ENOUGH_MEMORY},
    {"GetHandleInformation", ERROR_INVALID_HANDLE},
    {"GetStdHandle", ERROR_INVALID_HANDLE},
    {"ShellExecuteExW", ERROR_FILE_NOT_FOUND},
    {"SHGetSpecialFolderLocation", ERROR_FILE_NOT_FOUND},
    {"SHGetPathFromIDListW", ERROR_FILE_NOT_FOUND},
    {"MessageBoxW", ERROR_NOT_ENOUGH_MEMORY},
    {"GetForegroundWindow", ERROR_SUCCESS},  // no foreground window
    {"GetWindowThreadProcessId", 1400},      // ERROR_INVALID_WINDOW_HANDLE
    {"EnumWindows", ERROR_NOT_ENOUGH_MEMORY},
    {"IsWindowVisible", ERROR_SUCCESS},
    {"IsWindowEnabled", ERROR_SUCCESS},
    {"EnableWindow", 1400},
    {"GetWindowLongPtrW", 1400},
    {"SetWindowPos", 1400},
    {"InitCommonControlsEx", ERROR_NOT_ENOUGH_MEMORY},
    {"CoInitialize", ERROR_NOT_ENOUGH_MEMORY},
    {"GetModuleHandleW", 126},  // ERROR_MOD_NOT_FOUND
    {"GetProcAddress", 127},    // ERROR_PROC_NOT_FOUND
    {"SetDefaultDllDirectories", ERROR_INVALID_PARAMETER},
    {"CommandLineToArgvW", ERROR_NOT_ENOUGH_MEMORY},
    {"FormatMessageW", ERROR_MR_MID_NOT_FOUND},
    // The installation folder's descriptor.
    {"OpenProcessToken", ERROR_ACCESS_DENIED},
    {"GetTokenInformation", ERROR_ACCESS_DENIED},
    {"CreateWellKnownSid", ERROR_INVALID_PARAMETER},
    {"InitializeAcl", ERROR_INSUFFICIENT_BUFFER},
    {"AddAccessAllowedAceEx", ERROR_ALLOTTED_SPACE_EXCEEDED},
    {"InitializeSecurityDescriptor", 1305},  // ERROR_UNKNOWN_REVISION
    {"SetSecurityDescriptorDacl", ERROR_INVALID_SECURITY_DESCR},
    {"SetSecurityDescriptorControl", ERROR_INVALID_PARAMETER},
    {"GetNamedSecurityInfoW", ERROR_ACCESS_DENIED},
    {"SetNamedSecurityInfoW", ERROR_ACCESS_DENIED},
    {"LocalFree", ERROR_INVALID_HANDLE},
    // The entry in Apps & features (the registry's calls give their error as
    // their result), and the uninstaller's own calls.
    {"RegCreateKeyExW", ERROR_ACCESS_DENIED},
    {"RegOpenKeyExW", ERROR_ACCESS_DENIED},
    {"RegSetValueExW", ERROR_ACCESS_DENIED},
    {"RegQueryValueExW", ERROR_ACCESS_DENIED},
    {"RegDeleteTreeW", ERROR_ACCESS_DENIED},
    {"RegCloseKey", ERROR_INVALID_HANDLE},
    {"GetModuleFileNameW", ERROR_NOT_ENOUGH_MEMORY},
    {"GetTempPathW", 203},  // ERROR_ENVVAR_NOT_FOUND
    {"MoveFileExW", ERROR_SHARING_VIOLATION},
};
// Calls that cannot fail: no result, a pseudo-handle, an id, the error code.
const std::set<std::string> cannotFail = {
    "GetCommandLineW",
    "InterlockedExchange",
    "Sleep",
    "InitializeCriticalSection",
    "EnterCriticalSection",
    "LeaveCriticalSection",
    "DeleteCriticalSection",
    "CoTaskMemFree",
    "ExitProcess",
    "GetCurrentProcess",
    "GetCurrentProcessId",
    "GetCurrentThreadId",
    "GetLocalTime",
    "GetLastError",
    "SetLastError",
};

struct Fault {
  std::string name;  // empty: the recording run
  int nth;           // the nth call of that name
  bool persistent;
  size_t call;  // the call's place in the record, from 1
};

std::string workRoot;

// ---- texts as the record keeps them

std::string Unquoted(const std::string& text) {
  return text.size() >= 2 && text.front() == '"' && text.back() == '"' ? text.substr(1, text.size() - 2)
                                                                       : text;
}

// One field per line in the report: backslashes and line feeds escaped.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text)
    out += c == '\\' ? std::string("\\\\") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

std::string Unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      out += text[i + 1] == 'n' ? '\n' : text[i + 1];
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool StartsWithFolder(const std::string& path, const std::string& folder) {
  if (path.size() < folder.size() || strncasecmp(path.c_str(), folder.c_str(), folder.size()) != 0)
    return false;
  return path.size() == folder.size() || path[folder.size()] == '\\';
}

// ---- host files

bool ReadHost(const std::string& path, std::string* bytes) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return static_cast<bool>(in) || bytes->empty();
}

void WriteHost(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void RemoveTree(const std::string& path) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return;
  if (S_ISDIR(info.st_mode)) {
    if (DIR* folder = opendir(path.c_str())) {
      while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") RemoveTree(path + "/" + name);
      }
      closedir(folder);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

// Every path under root, relative, folders with a trailing slash.
void ListTree(const std::string& root, const std::string& relative, std::set<std::string>* found) {
  DIR* folder = opendir((relative.empty() ? root : root + "/" + relative).c_str());
  if (!folder) return;
  while (dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    struct stat info;
    if (lstat((root + "/" + path).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
      found->insert(path + "/");
      ListTree(root, path, found);
    } else {
      found->insert(path);
    }
  }
  closedir(folder);
}

// ---- one installation, in the child process

const std::string installDir = "C:\\Brevmark_Maxwell";
const std::string desktop = "C:\\users\\tester\\Desktop";
const std::string downloads = "C:\\Downloads";
const char* const plantedNames[] = {"7za.exe", "explorer.exe", "Brevmark_Maxwell.exe"};
const std::string planted = "#!/bin/sh\necho planted >> \"$(dirname \"$0\")/planted.log\"\n";

std::string DriveOf(size_t run) { return workRoot + "/run" + std::to_string(run); }

// A fresh drive C: with the user's desktop, a Windows folder with an Explorer
// that only ends, and a download folder, the installer's own, full of
// programs of the names it starts; it is also the current folder.
void PrepareDrive(const std::string& drive) {
  mkdir(drive.c_str(), 0755);
  for (const char* folder : {"/users", "/users/tester", "/users/tester/Desktop", "/windows", "/Downloads"})
    mkdir((drive + folder).c_str(), 0755);
  WriteHost(drive + "/windows/explorer.exe", "#!/bin/sh\nexit 0\n");
  for (const char* name : plantedNames) WriteHost(drive + "/Downloads/" + name, planted);
  W32ResetLayer();
  W32MapDrive('C', drive);
  W32SetSpecialFolder(CSIDL_DESKTOP, W32Utf16(desktop));
  W32SetSpecialFolder(CSIDL_WINDOWS, u"C:\\windows");
  W32SetSpecialFolder(CSIDL_SYSTEM, u"C:\\windows\\system32");
  W32SetModuleFolder(W32Utf16(downloads));
  SetCurrentDirectoryW(W32Utf16(downloads).c_str());
  W32ScriptAnswers({IDYES, IDOK});
  setenv("BREVMARK_ARCHIVER", CAMPAIGN_ARCHIVER, 1);
  setenv("BREVMARK_ARCHIVES", FIXTURE_PAYLOAD, 1);
  setenv("BREVMARK_DRIVE_C", drive.c_str(), 1);
  W32ClearRecord();
}

void Install() { InstallerEntry(); }

// Whether the entry in Apps & features is there, as its key.
bool EntryPresent() {
  HKEY key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, W32Utf16(UNINSTALL_KEY).c_str(), 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return false;
  RegCloseKey(key);
  return true;
}

// The lpFile of a recorded SHELLEXECUTEINFOW.
std::string ShellFile(const std::string& info) {
  size_t begin = info.find("lpFile=\"");
  size_t end = info.find("\", lpParameters=");
  return begin == std::string::npos || end == std::string::npos ? ""
                                                                : info.substr(begin + 8, end - begin - 8);
}

void WriteReport(const Fault& fault, const std::string& folder, int code);

// Runs one installation and writes what the record shows to report: the
// exit code, the boxes, every path written to, every program started and,
// for the recording run, every call by name. Never returns.
void RunInChild(const Fault& fault, const std::string& drive) {
  std::string folder = drive + ".out";
  mkdir(folder.c_str(), 0755);
  int err = open((folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err >= 0) dup2(err, 2);
  alarm(RunLimitSeconds);
  PrepareDrive(drive);
  if (!fault.name.empty())
    W32FailCall(fault.name.c_str(), fault.nth, realErrors.at(fault.name), fault.persistent);
  int code = W32RunCatchingExit(Install);
  W32ClearFaults();
  WriteReport(fault, folder, code);
  W32AwaitChildren();  // Explorer and the tool, started without waiting
  fflush(nullptr);
  _exit(code < 0 ? 100 : code);
}

// What the record shows, into <folder>/report: the exit code, the boxes,
// every path written to, every program started and, for the recording run,
// every call by name; then whether the entry is there.
void WriteReport(const Fault& fault, const std::string& folder, int code) {
  std::ofstream report(folder + "/report", std::ios::trunc);
  report << "exit " << code << "\n";
  for (const W32CallRecord& call : W32Record()) {
    const std::string& n = call.name;
    if (fault.name.empty()) report << "call " << n << "\n";
    if (n == "MessageBoxW")
      report << "box " << Escaped(Unquoted(call.args.at(2))) << "\t" << Escaped(Unquoted(call.args.at(1)))
             << "\t" << call.args.at(3) << "\n";
    if (n == "CreateFileW" || n == "CreateDirectoryW" || n == "DeleteFileW" || n == "SetFileAttributesW" ||
        n == "RemoveDirectoryW" || n == "MoveFileExW")
      report << "writes " << n << "\t" << Escaped(Unquoted(call.args.at(0))) << "\n";
    if (n == "MoveFileExW") report << "writes " << n << "\t" << Escaped(Unquoted(call.args.at(1))) << "\n";
    if (n == "CreateProcessW") report << "starts " << Escaped(Unquoted(call.args.at(1))) << "\n";
    if (n == "ShellExecuteExW") report << "opens " << Escaped(ShellFile(call.args.at(0))) << "\n";
  }
  report << "entry " << EntryPresent() << "\n";
  report << "end\n";
}

// ---- one removal, in the child process

const std::string temporary = "C:\\users\\tester\\Temp\\";
const std::string userFile = "C:\\Brevmark_Maxwell\\benchmark\\my-result.txt";
const std::string userBytes = "a result of mine";

void Uninstall() { UninstallerEntry(); }

std::string HostOf(const std::string& drive, const std::string& windows);

// A complete installation, a file of the user's among it, then the
// uninstaller as Apps & features starts it, silent, with the fault. The
// report as for an installation. Never returns.
void RunRemovalInChild(const Fault& fault, const std::string& drive) {
  std::string folder = drive + ".out";
  mkdir(folder.c_str(), 0755);
  int err = open((folder + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (err >= 0) dup2(err, 2);
  alarm(RunLimitSeconds);
  PrepareDrive(drive);
  mkdir((drive + "/users/tester/Temp").c_str(), 0755);
  W32SetTempFolder(W32Utf16(temporary));
  int installed = W32RunCatchingExit(Install);
  W32AwaitChildren();
  WriteHost(HostOf(drive, userFile), userBytes);
  W32SetModuleFileName(W32Utf16(installDir + "\\Uninstall.exe"));
  W32SetCommandLine(W32Utf16("\"" + installDir + "\\Uninstall.exe\" /S"));
  W32ClearRecord();
  if (!fault.name.empty())
    W32FailCall(fault.name.c_str(), fault.nth, realErrors.at(fault.name), fault.persistent);
  int code = installed == 0 ? W32RunCatchingExit(Uninstall) : 100 + installed;
  W32ClearFaults();
  WriteReport(fault, folder, code);
  fflush(nullptr);
  _exit(code < 0 ? 100 : code);
}

// ---- judging one installation, in the parent

struct Report {
  bool complete = false;
  int exitCode = -1;
  std::vector<std::string> calls;
  std::vector<std::pair<std::string, std::string>> boxes;  // caption, text
  std::vector<std::string> writes, starts, opens;
  bool unpacking = false;
  std::vector<std::string> deletes;  // the paths given to DeleteFileW once the archiver was started
  bool entry = false;                // the entry in Apps & features, after the run
};

Report ReadReport(const std::string& path) {
  Report r;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    std::string kind = line.substr(0, space), rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (kind == "exit") r.exitCode = atoi(rest.c_str());
    if (kind == "call") r.calls.push_back(rest);
    if (kind == "box") {
      size_t tab = rest.find('\t'), second = rest.find('\t', tab + 1);
      r.boxes.push_back({Unescaped(rest.substr(0, tab)), Unescaped(rest.substr(tab + 1, second - tab - 1))});
    }
    if (kind == "writes") r.writes.push_back(Unescaped(rest.substr(rest.find('\t') + 1)));
    if (kind == "starts") r.unpacking = true;  // the writer's clean-up is over
    if (kind == "writes" && r.unpacking && rest.rfind("DeleteFileW\t", 0) == 0)
      r.deletes.push_back(Unescaped(rest.substr(rest.find('\t') + 1)));
    if (kind == "starts") r.starts.push_back(Unescaped(rest));
    if (kind == "opens") r.opens.push_back(Unescaped(rest));
    if (kind == "entry") r.entry = rest == "1";
    if (kind == "end") r.complete = true;
  }
  return r;
}

std::string WindowsPath(int entry) {
  return (entry == ShortcutEntry ? desktop : installDir) + std::string(PayloadEntry(entry).destination);
}

std::string HostOf(const std::string& drive, const std::string& windows) {
  std::string path = drive;
  for (size_t i = 2; i < windows.size(); ++i) path.push_back(windows[i] == '\\' ? '/' : windows[i]);
  return path;
}

std::string Blob(int entry) {
  const PayloadBlob& blob = PayloadEntry(entry);
  return std::string(reinterpret_cast<const char*>(blob.begin), blob.end - blob.begin);
}

std::string UninstallerBlob() {
  return std::string(reinterpret_cast<const char*>(UninstallerImage), UninstallerImageEnd - UninstallerImage);
}

const std::string entryItem = "Brevmark for Maxwell Render in Apps & features (its uninstall entry)";
const std::string questionCaption = "Warning";
const std::string successCaption = "Brevmark for Maxwell Render installation";
const std::string successText =
    "Brevmark for Maxwell Render has been succesfully installed in C:\\Brevmark_Maxwell.\nA Brevmark_Maxwell "
    "icon "
    "has been placed on the desktop.";
const std::string listHead =
    "Brevmark for Maxwell Render could not be completely installed in C:\\Brevmark_Maxwell.\nThese items "
    "could not "
    "be written or unpacked:\n";
const std::string unlistedText =
    "Brevmark for Maxwell Render may not be completely installed: out of memory.";

// Whether a run ended in time, without a sanitizer report, with exit code 0
// or 1 and a complete report that gives the same; what is wrong goes to wrong.
bool EndedCleanly(const std::string& folder, int status, const Report& r, std::vector<std::string>* wrong) {
  std::string errors;
  ReadHost(folder + "/stderr", &errors);
  if (errors.find("Sanitizer") != std::string::npos || errors.find("runtime error") != std::string::npos)
    wrong->push_back("a sanitizer report: " + errors.substr(0, 400));
  if (WIFSIGNALED(status)) {
    wrong->push_back(WTERMSIG(status) == SIGALRM
                         ? "did not end within " + std::to_string(RunLimitSeconds) + " s"
                         : "died of signal " + std::to_string(WTERMSIG(status)));
    return false;
  }
  int code = WEXITSTATUS(status);
  if (!r.complete || (code != 0 && code != 1) || code != r.exitCode) {
    wrong->push_back("ended with status " + std::to_string(code) + ", exit code " +
                     std::to_string(r.exitCode) + (r.complete ? "" : ", no complete report"));
    return false;
  }
  return true;
}

// What is wrong with one installation; empty when nothing is.
std::vector<std::string> Judge(const Fault& fault, size_t run, int status) {
  std::vector<std::string> wrong;
  const std::string drive = DriveOf(run), folder = drive + ".out";
  Report r = ReadReport(folder + "/report");
  if (!EndedCleanly(folder, status, r, &wrong)) return wrong;

  // Without either heap the installer ends at once with 1: nothing asked,
  // written or started.
  if (fault.name == "HeapCreate") {
    if (r.exitCode != 1) wrong.push_back("no heap, but exit code " + std::to_string(r.exitCode));
    if (!r.boxes.empty() || !r.writes.empty() || !r.starts.empty() || !r.opens.empty())
      wrong.push_back("no heap, but boxes, writes or starts");
    return wrong;
  }

  // The disk: each file equal to its blob or absent; the scenes' members.
  std::vector<std::string> missing;  // Windows paths of what is not there as it should be
  for (int entry = 0; entry < PayloadEntryCount; ++entry) {
    std::string bytes;
    bool present = ReadHost(HostOf(drive, WindowsPath(entry)), &bytes);
    if (present && bytes != Blob(entry))
      wrong.push_back(WindowsPath(entry) + " is left with " + std::to_string(bytes.size()) +
                      " bytes unlike its blob");
    bool archive = IsSceneArchive(entry);
    if (!present && !archive) missing.push_back(WindowsPath(entry));
  }
  std::vector<std::string> scenesMissing;
  for (int scene = 0; scene < SceneCount; ++scene) {
    int entry = SceneArchive(scene);
    std::string name = PayloadEntry(entry).destination;
    name = name.substr(name.rfind('\\') + 1);
    bool unpacked = true;
    for (const auto& member : SceneMembers(name, Blob(entry))) {
      std::string bytes;
      bool present = ReadHost(drive + "/Brevmark_Maxwell/benchmark/" + member.first, &bytes);
      if (present && bytes != member.second) wrong.push_back("scene member " + member.first + " is wrong");
      unpacked = unpacked && present && bytes == member.second;
    }
    if (!unpacked) scenesMissing.push_back(WindowsPath(entry));
    for (const std::string& deleted : r.deletes)
      if (!unpacked && strcasecmp(deleted.c_str(), WindowsPath(entry).c_str()) == 0)
        wrong.push_back("deleted " + WindowsPath(entry) + " of a scene not unpacked");
    bool removalFailed = fault.name == "DeleteFileW" || fault.name.rfind("Heap", 0) == 0;
    if (!unpacked && !removalFailed)
      for (const auto& member : SceneMembers(name, Blob(entry)))
        if (access((drive + "/Brevmark_Maxwell/benchmark/" + member.first).c_str(), F_OK) == 0)
          wrong.push_back("left " + member.first + " of a scene not unpacked");
  }
  // The uninstaller and its entry, after a run that wrote anything; the
  // entry only over an uninstaller that the run wrote.
  std::string carried;
  bool uninstallerWritten = ReadHost(drive + "/Brevmark_Maxwell/Uninstall.exe", &carried);
  if (uninstallerWritten && carried != UninstallerBlob()) {
    wrong.push_back("Uninstall.exe is left unlike the uninstaller");
    uninstallerWritten = false;
  }
  bool wroteAnything = missing.size() + SceneCount < static_cast<size_t>(PayloadEntryCount) ||
                       scenesMissing.size() < static_cast<size_t>(SceneCount);
  if (r.entry && !uninstallerWritten) wrong.push_back("an entry without the uninstaller that the run wrote");
  if (r.entry && !wroteAnything) wrong.push_back("an entry after a run that wrote nothing");
  if (wroteAnything && !uninstallerWritten) missing.push_back(installDir + "\\Uninstall.exe");
  if (wroteAnything && !r.entry) missing.push_back(entryItem);
  bool complete = missing.empty() && scenesMissing.empty();

  // The boxes: the question, then one report.
  std::vector<std::pair<std::string, std::string>> boxes = r.boxes;
  if (!boxes.empty() && boxes[0].first == questionCaption) boxes.erase(boxes.begin());
  if (boxes.size() != 1 || r.boxes.size() != 2) {
    wrong.push_back("showed " + std::to_string(r.boxes.size()) + " boxes");
    return wrong;
  }
  const std::string& caption = boxes[0].first;
  const std::string& text = boxes[0].second;
  bool success = caption == successCaption && text == successText;
  bool listed = caption == "Brevmark error" && text.rfind(listHead, 0) == 0;
  bool unlisted = caption == "Brevmark error" && text == unlistedText;
  if (!success && !listed && !unlisted) wrong.push_back("an unknown report: " + caption + " | " + text);
  if (success && !complete) wrong.push_back("the success message although something is missing");
  if (success && r.exitCode != 0)
    wrong.push_back("the success message with exit code " + std::to_string(r.exitCode));
  if (!success && r.exitCode != 1)
    wrong.push_back("an error message with exit code " + std::to_string(r.exitCode));
  if (unlisted && fault.name.rfind("Heap", 0) != 0)
    wrong.push_back("the fixed message without a lack of memory");
  if (listed) {
    std::vector<std::string> lines;
    std::istringstream list(text.substr(listHead.size()));
    for (std::string line; std::getline(list, line);) lines.push_back(line);
    std::set<std::string> seen;
    for (const std::string& line : lines)
      if (!seen.insert(line).second) wrong.push_back("listed twice: " + line);
    for (const std::string& item : missing) {
      bool found = seen.count(item) > 0;
      if (item == WindowsPath(ShortcutEntry))
        for (const std::string& line : lines)
          found = found || line.rfind("Brevmark_Maxwell.lnk on the desktop", 0) == 0;
      if (!found) wrong.push_back("missing but not listed: " + item);
    }
    for (const std::string& item : scenesMissing)
      if (!seen.count(item) && !seen.count(item + " (could not be unpacked)"))
        wrong.push_back("scene not unpacked but not listed: " + item);
    // A scene reported as not unpacked keeps none of its members: the
    // archiver may have written them all, yet the run could not prove it.
    bool removalFailed = fault.name == "DeleteFileW" || fault.name.rfind("Heap", 0) == 0;
    for (int scene = 0; scene < SceneCount && !removalFailed; ++scene) {
      int entry = SceneArchive(scene);
      if (!seen.count(WindowsPath(entry) + " (could not be unpacked)")) continue;
      std::string name = PayloadEntry(entry).destination;
      name = name.substr(name.rfind('\\') + 1);
      for (const auto& member : SceneMembers(name, Blob(entry)))
        if (access((drive + "/Brevmark_Maxwell/benchmark/" + member.first).c_str(), F_OK) == 0)
          wrong.push_back("left " + member.first + " of a scene reported not unpacked");
    }
  }

  // Nothing written outside the folder and the desktop, by the record and on disk.
  for (const std::string& path : r.writes)
    if (!StartsWithFolder(path, installDir) && !StartsWithFolder(path, desktop))
      wrong.push_back("wrote outside: \"" + path + "\"");
  std::set<std::string> tree;
  ListTree(drive, "", &tree);
  std::set<std::string> prepared = {"users/",   "users/tester/",        "users/tester/Desktop/",
                                    "windows/", "windows/explorer.exe", "Downloads/"};
  for (const char* name : plantedNames) prepared.insert(std::string("Downloads/") + name);
  for (const std::string& path : tree)
    if (!prepared.count(path) && path.rfind("Brevmark_Maxwell", 0) != 0 &&
        path.rfind("users/tester/Desktop/", 0) != 0)
      wrong.push_back("left on drive C: " + path);

  // Nothing started from the download folder, and every program by its full path;
  // the archiver and the tool only when the run wrote them.
  for (const std::string& line : r.starts) {
    std::string program = line.size() > 1 && line[0] == '"' ? line.substr(1, line.find('"', 1) - 1) : line;
    for (int entry : {static_cast<int>(ToolEntry), static_cast<int>(ArchiverEntry)}) {
      std::string bytes;
      if (strcasecmp(program.c_str(), WindowsPath(entry).c_str()) == 0 &&
          !(ReadHost(HostOf(drive, WindowsPath(entry)), &bytes) && bytes == Blob(entry)))
        wrong.push_back("started " + program + ", which the run did not write");
    }
    if (!StartsWithFolder(program, installDir) && !StartsWithFolder(program, "C:\\windows"))
      wrong.push_back("started " + line);
  }
  for (const std::string& file : r.opens)
    if (!StartsWithFolder(file, installDir) && !StartsWithFolder(file, "C:\\windows"))
      wrong.push_back("opened " + file);
  return wrong;
}

// What a whole installation makes, as Windows paths: every file (the
// archives too, which stay where a scene was not unpacked), the scenes'
// members, the uninstaller; then the folders, innermost first.
std::vector<std::string> InstalledPaths() {
  std::vector<std::string> paths;
  for (int entry = 0; entry < PayloadEntryCount; ++entry) paths.push_back(WindowsPath(entry));
  for (int scene = 0; scene < SceneCount; ++scene) {
    std::string name = PayloadEntry(SceneArchive(scene)).destination;
    name = name.substr(name.rfind('\\') + 1);
    for (const auto& member : SceneMembers(name, Blob(SceneArchive(scene))))
      paths.push_back(installDir + "\\benchmark\\" + member.first);
  }
  paths.push_back(installDir + "\\Uninstall.exe");
  for (const char* folder : {"\\benchmark", "\\archive", ""}) paths.push_back(installDir + folder);
  return paths;
}

// What is wrong with one removal; empty when nothing is.
std::vector<std::string> JudgeRemoval(const Fault& fault, size_t run, int status) {
  std::vector<std::string> wrong;
  const std::string drive = DriveOf(run), folder = drive + ".out";
  Report r = ReadReport(folder + "/report");
  if (!EndedCleanly(folder, status, r, &wrong)) return wrong;
  if (!r.boxes.empty()) wrong.push_back("a box in silent mode");

  // Nothing but what an installation makes is removed or changed, and the
  // uninstaller's own folder among the temporary files.
  std::vector<std::string> installed = InstalledPaths();
  for (const std::string& path : r.writes) {
    const std::string aside = temporary + "Brevmark uninstall ";
    // its own folder, and the NULL that asks Windows to delete on restart
    bool ours = strncasecmp(path.c_str(), aside.c_str(), aside.size()) == 0 || path == "NULL";
    for (const std::string& made : installed) ours = ours || strcasecmp(path.c_str(), made.c_str()) == 0;
    if (!ours) wrong.push_back("touched " + path);
  }
  std::string bytes;
  if (!ReadHost(HostOf(drive, userFile), &bytes) || bytes != userBytes)
    wrong.push_back("lost the user's file");
  for (const char* name : plantedNames)
    if (access((drive + "/Downloads/" + name).c_str(), F_OK) != 0)
      wrong.push_back(std::string("lost ") + name);
  if (access((drive + "/windows/explorer.exe").c_str(), F_OK) != 0) wrong.push_back("lost explorer.exe");

  std::vector<std::string> left;  // of what an installation makes
  for (const std::string& path : installed)
    if (access(HostOf(drive, path).c_str(), F_OK) == 0) left.push_back(path);
  // The user's file keeps its folders.
  std::vector<std::string> holding = {installDir + "\\benchmark", installDir};
  if (r.exitCode == 0) {
    for (const std::string& path : left)
      if (std::find(holding.begin(), holding.end(), path) == holding.end())
        wrong.push_back("exit code 0, but " + path + " is still there");
    if (r.entry) wrong.push_back("exit code 0, but the entry is still there");
  }
  // Not everything removed: the way back stays, the uninstaller where the
  // entry names it; but where moving it back is what failed.
  bool movingFailed = fault.name == "MoveFileExW" || fault.name.rfind("Heap", 0) == 0;
  if (r.exitCode == 1 && r.entry && !movingFailed &&
      access(HostOf(drive, installDir + "\\Uninstall.exe").c_str(), F_OK) != 0)
    wrong.push_back("exit code 1 with the entry, but no uninstaller in its place");
  return wrong;
}

// ---- the campaign

typedef void (*ChildRun)(const Fault& fault, const std::string& drive);
typedef std::vector<std::string> (*RunJudge)(const Fault& fault, size_t run, int status);

pid_t Start(ChildRun child, const Fault& fault, size_t run) {
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    child(fault, DriveOf(run));
  }
  if (pid > 0) setpgid(pid, pid);
  return pid;
}

std::string Describe(const Fault& fault) {
  if (fault.name.empty()) return "the recording run";
  return "call " + std::to_string(fault.call) + " (" + fault.name + " #" + std::to_string(fault.nth) +
         ") failing " + (fault.persistent ? "from then on" : "once");
}

}  // namespace

namespace {

// Records one run of child without a fault, which judge must find right;
// then runs child once for each call of that record that can fail, failing
// it once, and again failing it from then on, and judges each run. The
// recording run's report, or an empty one when the campaign could not begin.
Report RunCampaign(const char* label, ChildRun child, RunJudge judge) {
  char pattern[] = "/tmp/brevmark-campaign-XXXXXX";
  if (!mkdtemp(pattern)) {
    CHECK(false);
    return Report();
  }
  workRoot = pattern;
  timespec began;
  clock_gettime(CLOCK_MONOTONIC, &began);

  // The recording run: it must itself be a complete installation.
  Fault recording{"", 0, false, 0};
  int status = 0;
  pid_t pid = Start(child, recording, 0);
  waitpid(pid, &status, 0);
  kill(-pid, SIGKILL);
  std::vector<std::string> baseline = judge(recording, 0, status);
  Report record = ReadReport(DriveOf(0) + ".out/report");
  CHECK_EQ(baseline, std::vector<std::string>{});
  CHECK_EQ(record.exitCode, 0);

  // Two installations for each call that can fail.
  std::vector<Fault> faults;
  std::map<std::string, int> seen;
  size_t callsFailed = 0;
  for (size_t i = 0; i < record.calls.size(); ++i) {
    const std::string& name = record.calls[i];
    int nth = ++seen[name];
    if (cannotFail.count(name)) continue;
    if (!realErrors.count(name)) {
      CHECK_EQ("no error known for " + name, std::string());
      continue;
    }
    ++callsFailed;
    faults.push_back(Fault{name, nth, false, i + 1});
    faults.push_back(Fault{name, nth, true, i + 1});
  }

  std::map<pid_t, size_t> running;  // pid -> index into faults
  size_t next = 0, wrongRuns = 0;
  while (next < faults.size() || !running.empty()) {
    while (running.size() < Workers && next < faults.size()) {
      pid_t started = Start(child, faults[next], next + 1);
      if (started < 0) break;
      running[started] = next++;
    }
    pid_t ended = waitpid(-1, &status, 0);
    if (ended < 0) break;
    if (!running.count(ended)) continue;
    size_t index = running[ended];
    running.erase(ended);
    kill(-ended, SIGKILL);  // whatever the run left running
    std::vector<std::string> wrong = judge(faults[index], index + 1, status);
    if (wrong.empty()) {
      RemoveTree(DriveOf(index + 1));
      RemoveTree(DriveOf(index + 1) + ".out");
      continue;
    }
    ++wrongRuns;
    if (wrongRuns <= 20) {
      fprintf(stderr, "WRONG %s (%s):\n", Describe(faults[index]).c_str(), DriveOf(index + 1).c_str());
      for (const std::string& what : wrong) fprintf(stderr, "  - %s\n", what.c_str());
    }
  }
  timespec ended;
  clock_gettime(CLOCK_MONOTONIC, &ended);
  printf("%s: %zu calls of %zu recorded failed in turn, %zu runs, %zu runs with a wrong outcome (%.0f s)\n",
         label, callsFailed, record.calls.size(), faults.size(), wrongRuns,
         static_cast<double>(ended.tv_sec - began.tv_sec));
  fflush(stdout);
  CHECK(callsFailed > 0);
  CHECK_EQ(wrongRuns, static_cast<size_t>(0));
  if (wrongRuns == 0 && baseline.empty()) RemoveTree(workRoot);
  return record;
}

}  // namespace

TEST(EveryCallOfAWholeInstallationFailedInTurn) {
  Report record = RunCampaign("campaign", RunInChild, Judge);
  CHECK(record.boxes.size() == 2 && record.boxes[1].second == successText);
}

// The same over a removal of a complete installation, silent, with a file of
// the user's in it.
TEST(EveryCallOfAWholeRemovalFailedInTurn) {
  Report record = RunCampaign("removal campaign", RunRemovalInChild, JudgeRemoval);
  CHECK(record.boxes.empty() && !record.entry);
}
