// Kernel and shell calls where our layer once passed and Windows does not:
// the size of a pipe, the handles that a child inherits, the standard handles
// of a GUI program, and programs started through the shell. Both images: the
// host over our layer, Windows under Wine.
#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

#include "check.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "w32control.h"
#endif

namespace {

const DWORD unset = 0xdeadbeef;

// A program of ours copied into a test folder under a Windows name.
Text CopyProgram(const char* builtAt, const Text& folder, const WCHAR* name) {
  std::string bytes;
#ifdef _WIN32
  Text path = L"Z:";
  for (char c : std::string(builtAt)) path.push_back(c == '/' ? L'\\' : static_cast<WCHAR>(c));
  ReadWholeFile(path, &bytes);
#else
  std::ifstream in(builtAt, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
#endif
  Text copy = folder + WIDE("\\") + name;
  WriteWholeFile(copy, bytes);
#ifndef _WIN32
  chmod(W32HostPath(copy).c_str(), 0755);
#endif
  return copy;
}

Text Number(HANDLE handle) { return ToText(std::to_string(reinterpret_cast<uintptr_t>(handle))); }

SECURITY_ATTRIBUTES Inheritable() {
  SECURITY_ATTRIBUTES security;
  security.nLength = sizeof security;
  security.lpSecurityDescriptor = nullptr;
  security.bInheritHandle = TRUE;
  return security;
}

// The same handle made non-inheritable.
HANDLE NotInheritable(HANDLE handle) {
  HANDLE copy = nullptr;
  DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, FALSE,
                  DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE);
  return copy;
}

// Starts `line` with the given standard handles (none: no STARTF_USESTDHANDLES)
// and waits for it; its exit code, or -1 when it did not start.
long Run(const Text& line, const Text& folder, BOOL inherit, HANDLE input, HANDLE output,
         PROCESS_INFORMATION* keep = nullptr) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  if (input || output) {
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input;
    startup.hStdOutput = output;
    startup.hStdError = output;
  }
  PROCESS_INFORMATION started = {};
  std::vector<WCHAR> writable(line.begin(), line.end());
  writable.push_back(0);
  if (!CreateProcessW(nullptr, writable.data(), nullptr, nullptr, inherit, 0, nullptr, folder.c_str(),
                      &startup, &started))
    return -1;
  CloseHandle(started.hThread);
  if (keep) {
    *keep = started;
    return 0;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(started.hProcess, &code);
  CloseHandle(started.hProcess);
  return static_cast<long>(code);
}

// How many bytes a writer gets into the pipe before it blocks, in chunks of
// 512: the writer stops advancing once the pipe is full.
size_t Capacity(DWORD size) {
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, nullptr, size)) return 0;
  const size_t total = 256 * 1024;
  std::atomic<size_t> written(0);
  std::thread writer([&] {
    char chunk[512] = {};
    DWORD done = 0;
    while (written < total && WriteFile(writeEnd, chunk, sizeof chunk, &done, nullptr)) written += done;
  });
  size_t seen = SIZE_MAX;
  while (written < total && written != seen) {
    seen = written;
    Sleep(300);
  }
  size_t capacity = written;
  std::vector<char> buffer(4096);
  size_t drained = 0;
  DWORD got = 0;
  while (drained < total && ReadFile(readEnd, buffer.data(), 4096, &got, nullptr)) drained += got;
  writer.join();
  CloseHandle(writeEnd);
  CloseHandle(readEnd);
  return capacity;
}

}  // namespace

TEST(APipeHoldsWhatItsSizeAsksFor) {
  FreshTestFolder();
  struct Case {
    DWORD size;
    size_t capacity;
  } cases[] = {{0, 4096}, {4096, 4096}, {16384, 16384}};
  for (const Case& c : cases)
    CHECK_EQ(Show(c.size) + " " + Show(Capacity(c.size)), Show(c.size) + " " + Show(c.capacity));
}

TEST(AChildHoldsEveryInheritableHandleWhenInheritanceIsOn) {
  Text folder = FreshTestFolder();
  Text child = CopyProgram(CHILD_HELPER, folder, WIDE("child.exe"));
  // The child writes into the write end of its own input, which it holds only
  // when that end was inheritable; then it reads its input to the end.
  for (bool writeEndInherited : {true, false}) {
    SECURITY_ATTRIBUTES security = Inheritable();
    HANDLE inRead, inWrite, outRead, outWrite;
    CHECK(CreatePipe(&inRead, &inWrite, &security, 0));
    CHECK(CreatePipe(&outRead, &outWrite, &security, 0));
    outRead = NotInheritable(outRead);
    if (!writeEndInherited) inWrite = NotInheritable(inWrite);
    PROCESS_INFORMATION started;
    Text line = WIDE("\"") + child + WIDE("\" feed ") + Number(inWrite);
    CHECK_EQ(Run(line, folder, TRUE, inRead, outWrite, &started), 0);
    CloseHandle(inRead);
    CloseHandle(outWrite);
    CloseHandle(inWrite);
    CHECK_EQ(ReadAll(outRead), std::string(writeEndInherited ? "fed\n" : "no handle\n"));
    WaitForSingleObject(started.hProcess, INFINITE);
    CloseHandle(started.hProcess);
    CloseHandle(outRead);
  }
  // Files too, and only the inheritable ones; nothing without inheritance.
  SECURITY_ATTRIBUTES security = Inheritable();
  HANDLE shared = CreateFileW((folder + WIDE("\\shared.txt")).c_str(), GENERIC_WRITE, 0, &security,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE own = CreateFileW((folder + WIDE("\\own.txt")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  Text line = WIDE("\"") + child + WIDE("\" handles ") + Number(shared) + WIDE(" ") + Number(own);
  CHECK_EQ(Run(line, folder, TRUE, nullptr, nullptr), 1);  // the inheritable file only
  CHECK_EQ(Run(line, folder, FALSE, nullptr, nullptr), 0);
  CloseHandle(shared);
  CloseHandle(own);
}

TEST(AGuiProgramHasStandardHandlesOnlyWhenGivenSome) {
  Text folder = FreshTestFolder();
  Text gui = CopyProgram(GUI_CHILD, folder, WIDE("gui.exe"));
  Text line = WIDE("\"") + gui + WIDE("\"");
  // Wine hands a GUI child its parent's standard handles all the same.
  WINE_DIFFERENCE(Run(line, folder, FALSE, nullptr, nullptr) == 0);
  SECURITY_ATTRIBUTES security = Inheritable();
  HANDLE readEnd, writeEnd;
  CHECK(CreatePipe(&readEnd, &writeEnd, &security, 0));
  CHECK_EQ(Run(line, folder, TRUE, readEnd, writeEnd), 7);
  CloseHandle(readEnd);
  CloseHandle(writeEnd);
}

TEST(TheShellStartsAProgramForRealAndGivesItsExitCode) {
  Text folder = FreshTestFolder();
  Text child = CopyProgram(CHILD_HELPER, folder, WIDE("child.exe"));
  Text work = folder + WIDE("\\work");
  CreateDirectoryW(work.c_str(), nullptr);
  struct Case {
    Text file;
    const WCHAR* parameters;
    const WCHAR* directory;
    bool started;
    DWORD exitCode;
  } cases[] = {
      {child, WIDE("exit 7"), nullptr, true, 7},
      {child, WIDE("note note.txt"), work.c_str(), true, 0},
      {WIDE("child.exe"), WIDE("exit 5"), folder.c_str(), true, 5},
  };
  for (const Case& c : cases) {
    std::string label = FromText(c.parameters) + " ";
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.lpFile = c.file.c_str();
    info.lpParameters = c.parameters;
    info.lpDirectory = c.directory;
    info.nShow = SW_HIDE;
    CHECK_EQ(label + Show(ShellExecuteExW(&info) != 0), label + Show(c.started));
    CHECK(info.hProcess != nullptr);
    if (!info.hProcess) continue;
    CHECK_EQ(WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = unset;
    CHECK(GetExitCodeProcess(info.hProcess, &code));
    CHECK_EQ(label + Show(code), label + Show(c.exitCode));
    CloseHandle(info.hProcess);
  }
  // The program ran in the folder given, with the parameters given.
  std::string note;
  CHECK(ReadWholeFile(work + WIDE("\\note.txt"), &note));
  CHECK(note.find("note note.txt|") != std::string::npos);
  CHECK_EQ(note.substr(note.find('|') + 1), AsChildSeesIt(work));
  // A program file that is no program is refused.
  WriteWholeFile(folder + WIDE("\\broken.exe"), "not a program");
  SHELLEXECUTEINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  Text broken = folder + WIDE("\\broken.exe");
  info.lpFile = broken.c_str();
  SetLastError(unset);
  CHECK(!ShellExecuteExW(&info));
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  CHECK(info.hProcess == nullptr);
}

TEST(ARunningChildsProgramFileIsRenamedButNotDeleted) {
  Text folder = FreshTestFolder();
  Text child = CopyProgram(CHILD_HELPER, folder, WIDE("child.exe"));
  Text renamed = folder + WIDE("\\renamed.exe");
  // The child copies its input until the input's write end closes: it runs
  // as long as the test holds that end.
  SECURITY_ATTRIBUTES security = Inheritable();
  HANDLE inRead, inWrite, outRead, outWrite;
  CHECK(CreatePipe(&inRead, &inWrite, &security, 0));
  CHECK(CreatePipe(&outRead, &outWrite, &security, 0));
  inWrite = NotInheritable(inWrite);
  outRead = NotInheritable(outRead);
  PROCESS_INFORMATION started;
  CHECK_EQ(Run(WIDE("\"") + child + WIDE("\" cat"), folder, TRUE, inRead, outWrite, &started), 0);
  CloseHandle(inRead);
  CloseHandle(outWrite);
  SetLastError(unset);
  CHECK(!DeleteFileW(child.c_str()));
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CHECK(MoveFileExW(child.c_str(), renamed.c_str(), 0));
  SetLastError(unset);
  CHECK(!DeleteFileW(renamed.c_str()));
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // Once it has ended, its file is an ordinary one.
  DWORD written = 0;
  CHECK(WriteFile(inWrite, "bye", 3, &written, nullptr));
  CloseHandle(inWrite);
  CHECK_EQ(ReadAll(outRead), std::string("bye"));
  WaitForSingleObject(started.hProcess, INFINITE);
  CloseHandle(started.hProcess);
  CloseHandle(outRead);
  CHECK(DeleteFileW(renamed.c_str()));
  CHECK(!FileExists(renamed));
}

TEST(FormatMessageGivesTheSystemsTextEndedByALineBreak) {
  // Windows' (and Wine's) own texts differ in words; what the log relies on
  // is the same everywhere: a line ended by CR LF and a zero, or 0 and an
  // error code when there is no text or no room for it.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  for (DWORD code : {ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_NOT_ENOUGH_MEMORY,
                     ERROR_SHARING_VIOLATION, ERROR_DISK_FULL, ERROR_ALREADY_EXISTS, ERROR_BAD_EXE_FORMAT}) {
    WCHAR text[256];
    DWORD length = FormatMessageW(flags, nullptr, code, 0, text, 256, nullptr);
    std::string what = "code " + std::to_string(code);
    CHECK_EQ(what + (length > 2 ? " has a text" : " has none"), what + " has a text");
    if (length > 2 && length < 256) {
      CHECK(text[length] == 0);
      CHECK(text[length - 2] == u'\r' && text[length - 1] == u'\n');
    }
  }
  WCHAR text[256];
  SetLastError(0xdeadbeef);
  CHECK_EQ(FormatMessageW(flags, nullptr, 0x2FFFFFFF, 0, text, 256, nullptr), 0u);
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
  SetLastError(0xdeadbeef);
  CHECK_EQ(FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, 0, text, 4, nullptr), 0u);
  CHECK_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
#ifndef _WIN32
  CHECK_EQ(FormatMessageW(flags, nullptr, ERROR_ACCESS_DENIED, 0, text, 256, nullptr), 19u);
  CHECK(Text(text) == u"Access is denied.\r\n");
#endif
}
