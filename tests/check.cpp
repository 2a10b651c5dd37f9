#include "check.h"

#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <sys/stat.h>

#include "../platform/directory.h"
#include "../platform/filewriter.h"
#include "../platform/frame.h"

#ifndef _WIN32
#include <unistd.h>

#include "w32control.h"
#endif

namespace {

struct Registered {
  const char* name;
  void (*body)();
};

std::vector<Registered>& Tests() {
  static std::vector<Registered> tests;
  return tests;
}

int failures = 0;
const char* currentTest = "";

#ifdef _WIN32
std::wstring Native(const Text& path) { return path; }
#else
std::string Native(const Text& path) { return W32HostPath(path); }
#endif

}  // namespace

int RegisterTest(const char* name, void (*body)()) {
  Tests().push_back(Registered{name, body});
  return static_cast<int>(Tests().size());
}

void ReportFailure(const char* file, int line, const std::string& what) {
  ++failures;
  fprintf(stderr, "%s:%d: [%s] %s\n", file, line, currentTest, what.c_str());
}

bool RunningUnderWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
#else
  return false;
#endif
}

std::string FromText(const Text& text) {
  std::string out;
  for (WCHAR c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[12];
      snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
      out += buffer;
    }
  }
  return out;
}

Text ToText(const std::string& ascii) {
  Text out;
  for (char c : ascii) out.push_back(static_cast<WCHAR>(static_cast<unsigned char>(c)));
  return out;
}

std::string Show(const Text& text) { return "\"" + FromText(text) + "\""; }
std::string Show(const WCHAR* text) { return text ? Show(Text(text)) : "NULL"; }
std::string Show(const std::string& text) { return "\"" + text + "\""; }
std::string Show(const char* text) { return text ? Show(std::string(text)) : "NULL"; }
std::string Show(bool value) { return value ? "true" : "false"; }

#ifdef _WIN32
// Process ids come round again, so a folder of an earlier run may hold the
// name: it goes, contents and all, attributes cleared first.
static void RemoveTree(const Text& folder) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      Text name = entry.cFileName;
      if (name == L"." || name == L"..") continue;
      Text path = folder + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        RemoveTree(path);
      else
        DeleteFileW(path.c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}
#endif

Text FreshTestFolder() {
  static int serial = 0;
  ++serial;
#ifdef _WIN32
  CreateDirectoryW(L"C:\\brevmark-tests", nullptr);
  Text folder = L"C:\\brevmark-tests\\" + ToText(std::to_string(GetCurrentProcessId())) + L"-" +
                ToText(std::to_string(serial));
  RemoveTree(folder);
  if (!CreateDirectoryW(folder.c_str(), nullptr)) {
    fprintf(stderr, "cannot make the test folder %s\n", FromText(folder).c_str());
    abort();
  }
  return folder;
#else
  W32ResetLayer();
  char pattern[] = "/tmp/brevmark-test-XXXXXX";
  const char* root = mkdtemp(pattern);
  if (!root) abort();
  W32MapDrive('C', root);
  std::string folder = std::string(root) + "/t" + std::to_string(serial);
  mkdir(folder.c_str(), 0755);
  return u"C:\\t" + ToText(std::to_string(serial));
#endif
}

bool Refused(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return true;
  CloseHandle(file);
  return false;
}

bool WineRunsAsRoot() {
  if (!RunningUnderWine()) return false;
  return !Refused(CreateFileW(WIDE("Z:\\etc\\shadow"), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

void StartServices() {
  FinishAllDirectories();
  CloseAllFileWriters();
  if (ProcessHeap) HeapDestroy(ProcessHeap);
  if (TextHeap) HeapDestroy(TextHeap);
  ProcessHeap = HeapCreate(0, 0x1000, 0);
  TextHeap = HeapCreate(0, 0x1000, 0);
  FileWriterStartup();
}

namespace {
thread_local int boxButton;
thread_local BoxWatcher boxWatcher;
thread_local bool answeringBoxes;
#ifdef _WIN32
thread_local UINT_PTR boxTimer;
thread_local HWND answeredBox;

// A visible dialog window of the thread (the box's class), not yet answered.
BOOL CALLBACK FindOpenBox(HWND window, LPARAM found) {
  WCHAR name[16];
  if (window == answeredBox || !IsWindowVisible(window) || !GetClassNameW(window, name, 16) ||
      Text(name) != L"#32770")
    return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// The box's own modal loop runs the thread's timer.
void CALLBACK AnswerOpenBox(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), FindOpenBox, reinterpret_cast<LPARAM>(&box));
  if (!box || !answeringBoxes) return;
  if (boxWatcher && !boxWatcher(box)) return;
  answeredBox = box;
  PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(boxButton), 0);
}
#else
int AnswerFromTest(HWND box) {
  if (!answeringBoxes) return 0;
  while (boxWatcher && !boxWatcher(box)) usleep(1000);
  return boxButton;
}
#endif
}  // namespace

void AnswerBoxes(int button, BoxWatcher whileOpen) {
  boxButton = button;
  boxWatcher = whileOpen;
  answeringBoxes = true;
#ifdef _WIN32
  if (!boxTimer) boxTimer = SetTimer(nullptr, 0, 50, AnswerOpenBox);
#else
  W32SetBoxHook(AnswerFromTest);
#endif
}

void StopAnsweringBoxes() {
  answeringBoxes = false;
#ifdef _WIN32
  if (boxTimer) KillTimer(nullptr, boxTimer);
  boxTimer = 0;
#endif
}

bool ReadWholeFile(const Text& path, std::string* bytes) {
  std::ifstream in(Native(path).c_str(), std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  *bytes = all.str();
  return true;
}

bool WriteWholeFile(const Text& path, const std::string& bytes) {
  std::ofstream out(Native(path).c_str(), std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

#ifdef _WIN32
bool FileExists(const Text& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}
bool FolderExists(const Text& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}
#else
bool FileExists(const Text& path) {
  struct stat info;
  return stat(Native(path).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}
bool FolderExists(const Text& path) {
  struct stat info;
  return stat(Native(path).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
#endif

int main(int argc, char** argv) {
  int ran = 0;
  for (const Registered& test : Tests()) {
    if (argc > 1 && std::string(argv[1]) != test.name) continue;
    currentTest = test.name;
    int before = failures;
    test.body();
    ++ran;
    fprintf(stderr, "%s %s\n", failures == before ? "ok  " : "FAIL", test.name);
  }
  fprintf(stderr, "%d test(s) run, %d failed check(s)\n", ran, failures);
  return failures == 0 && ran > 0 ? 0 : 1;
}

std::string AsChildSeesIt(const Text& folder) {
#ifdef _WIN32
  return FromText(folder);
#else
  return W32HostPath(folder);
#endif
}

std::string ReadAll(HANDLE pipe) {
  std::string out;
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got) out.append(buffer, got);
  return out;
}
