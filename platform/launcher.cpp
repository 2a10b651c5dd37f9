// The program launcher. CreateProcessW starts executables; when it refuses a
// request, no standard stream is to be redirected and the caller has not
// forbidden it, the shell gets the same request, so that a document or a
// folder opens with the program associated with it. The caller learns only
// whether something was started, and, with KeepRecord, gets the process
// handle and its ends of the pipes.
#include "launcher.h"

#include "frame.h"
#include "text.h"

namespace {

const uint32_t Redirections = PipeOutput | PipeInput | PipeError | ChainInput;  // 0x78: no shell
const uint32_t ShellMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_DDEWAIT | SEE_MASK_FLAG_NO_UI;  // 0x540
const uint32_t ShellProcessId = 0xFFFFFFFF;

// A numbered launcher object: one handle.
struct LauncherEntry {
  HANDLE handle;
};

CRITICAL_SECTION launcherLock;
ObjectTable* launcherObjects;
ProgramRecord* programRecords;

void ReleaseLauncherEntry(intptr_t id) {
  LauncherEntry* entry = static_cast<LauncherEntry*>(FindObject(launcherObjects, id));
  if (entry) CloseHandle(entry->handle);
  ReleaseObject(launcherObjects, id);
}

void Clear(void* memory, size_t bytes) {
  char* at = static_cast<char*>(memory);
  for (size_t i = 0; i < bytes; ++i) at[i] = 0;
}

// Always inlined, as MakeNonInheritable below: the compiler then sees that a
// pipe handle that no pipe was made for is still none and drops its closing
// (in the image, where no call asks for a pipe, 288 bytes of calls fewer).
inline __attribute__((always_inline)) void CloseIfOpen(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

// The caller's end of a pipe must not reach the new program: replaced in
// place by a non-inheritable duplicate; left as it is when that fails.
// Always inlined: where no caller asks for a pipe, as in the image, the
// compiler drops it with the pipes' code, where out of line it stayed behind
// unused (128 bytes).
inline __attribute__((always_inline)) void MakeNonInheritable(HANDLE* handle) {
  HANDLE duplicate = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), *handle, GetCurrentProcess(), &duplicate, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    CloseHandle(*handle);
    *handle = duplicate;
  }
}

// Fills a record that the launch had before it started and links it into
// the process-wide list.
ProgramRecord* KeepProgramRecord(ProgramRecord* record, HANDLE process, uint32_t processId, HANDLE input,
                                 HANDLE output, HANDLE error, uint32_t flags) {
  record->process = process;
  record->processId = processId;
  record->input = input;
  record->output = output;
  record->error = error;
  record->flags = flags;
  EnterCriticalSection(&launcherLock);
  record->next = programRecords;
  programRecords = record;
  LeaveCriticalSection(&launcherLock);
  return record;
}

// The file in double quotes (unless it brings its own), then one blank and
// the parameters when there are any.
void ComposeCommandLine(WCHAR* line, const WCHAR* file, const WCHAR* parameters) {
  size_t at = 0;
  bool quoted = file && file[0] == u'"';
  if (!quoted) line[at++] = u'"';
  for (size_t i = 0, n = TextLength(file); i < n; ++i) line[at++] = file[i];
  if (!quoted) line[at++] = u'"';
  if (!TextIsEmpty(parameters)) {
    line[at++] = u' ';
    for (size_t i = 0, n = TextLength(parameters); i < n; ++i) line[at++] = parameters[i];
  }
  line[at] = 0;
}

// The folder for the shell: the working folder when given, else the file up
// to and including its last backslash (one in the first place does not
// count), else none. On the text heap; the caller frees it.
WCHAR* ShellFolder(const WCHAR* file, const WCHAR* workingDirectory) {
  if (!TextIsEmpty(workingDirectory)) return JoinText(workingDirectory);
  size_t length = TextLength(file), end = 0;
  for (size_t i = 1; i < length; ++i)
    if (file[i] == u'\\') end = i + 1;
  if (end == 0) return nullptr;
  WCHAR* folder = JoinText(file);
  if (folder) folder[end] = 0;
  return folder;
}

// The shell's process, if it handed one back, goes to *process; true when
// the shell started something.
bool StartThroughShell(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                       uint32_t flags, WORD show, HANDLE* process) {
  WCHAR* folder = ShellFolder(file, workingDirectory);
  SHELLEXECUTEINFOW info;
  Clear(&info, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = ShellMask;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = file ? file : WIDE("");
  info.lpParameters = parameters ? parameters : WIDE("");
  info.lpDirectory = folder;
  info.nShow = show;
  BOOL started = ShellExecuteExW(&info);
  FreeText(folder);
  if (!started) return false;
  *process = info.hProcess;
  if ((flags & WaitForExit) && info.hProcess) WaitForSingleObject(info.hProcess, ShellWaitLimit);
  return true;
}

}  // namespace

void LauncherStartup() {
  InitializeCriticalSection(&launcherLock);
  launcherObjects = CreateObjectTable(sizeof(LauncherEntry), 4, 4, ReleaseLauncherEntry);
  programRecords = nullptr;
}

ObjectTable* LauncherObjects() { return launcherObjects; }

ProgramRecord* ProgramRecords() { return programRecords; }

intptr_t StartProgram(const WCHAR* file) { return StartProgram(file, WIDE(""), WIDE(""), 0, nullptr); }

intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory) {
  return StartProgram(file, parameters, workingDirectory, 0, nullptr);
}

intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                      uint32_t flags) {
  return StartProgram(file, parameters, workingDirectory, flags, nullptr);
}

intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                      uint32_t flags, ProgramRecord* earlier) {
  if ((flags & WaitForExit) && (flags & Redirections)) return 0;
  ProgramRecord* record = nullptr;
  if (flags & KeepRecord) {
    record = static_cast<ProgramRecord*>(AllocateMemory(sizeof(ProgramRecord)));
    if (!record) return 0;
  }
  STARTUPINFOW startup;
  Clear(&startup, sizeof startup);
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = (flags & StartHidden) ? SW_HIDE : SW_SHOWNORMAL;
  DWORD creation = NORMAL_PRIORITY_CLASS | ((flags & StartHidden) ? CREATE_NEW_CONSOLE : 0);
  BOOL inherit = FALSE;
  SECURITY_ATTRIBUTES pipeSecurity;
  pipeSecurity.nLength = sizeof pipeSecurity;
  pipeSecurity.lpSecurityDescriptor = nullptr;
  pipeSecurity.bInheritHandle = TRUE;

  // The new program's ends (child) and the caller's ends (kept) of the pipes.
  HANDLE childInput = nullptr, keptInput = nullptr;
  HANDLE childOutput = nullptr, keptOutput = nullptr;
  HANDLE childError = nullptr, keptError = nullptr;
  // The chained read end was made non-inheritable for its own record; the new
  // program gets an inheritable duplicate, and the record keeps its end.
  HANDLE chained = nullptr;
  bool redirected = false;

  if ((flags & ChainInput) && earlier && earlier->output) {
    if (DuplicateHandle(GetCurrentProcess(), earlier->output, GetCurrentProcess(), &chained, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      startup.hStdInput = chained;
      redirected = true;
    }
  } else if ((flags & KeepRecord) && (flags & PipeInput)) {
    if (CreatePipe(&childInput, &keptInput, &pipeSecurity, 0)) {
      startup.hStdInput = childInput;
      MakeNonInheritable(&keptInput);
      redirected = true;
    }
  }
  if ((flags & KeepRecord) && (flags & PipeOutput)) {
    if (CreatePipe(&keptOutput, &childOutput, &pipeSecurity, 0)) {
      startup.hStdOutput = childOutput;
      MakeNonInheritable(&keptOutput);
      redirected = true;
    }
  }
  if ((flags & KeepRecord) && (flags & PipeError)) {
    if (CreatePipe(&keptError, &childError, &pipeSecurity, 0)) {
      startup.hStdError = childError;
      MakeNonInheritable(&keptError);
      redirected = true;
    }
  }
  if (redirected) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    inherit = TRUE;
    creation &= ~static_cast<DWORD>(CREATE_NEW_CONSOLE);
    if (!startup.hStdInput) startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    if (!startup.hStdOutput) startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!startup.hStdError) startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }

  intptr_t result = 0;
  size_t capacity = TextLength(file) + TextLength(parameters) + 4;
  WCHAR* line = static_cast<WCHAR*>(AllocateMemory(capacity * sizeof(WCHAR)));
  if (line) ComposeCommandLine(line, file, parameters);
  const WCHAR* folder = TextIsEmpty(workingDirectory) ? nullptr : workingDirectory;
  PROCESS_INFORMATION started;
  Clear(&started, sizeof started);
  if (line && CreateProcessW(nullptr, line, nullptr, nullptr, inherit, creation, nullptr, folder, &startup,
                             &started)) {
    CloseIfOpen(&childInput);
    CloseIfOpen(&childOutput);
    CloseIfOpen(&childError);
    CloseIfOpen(&chained);
    CloseHandle(started.hThread);
    if (flags & WaitForExit) WaitForSingleObject(started.hProcess, INFINITE);
    if (record) {
      result = reinterpret_cast<intptr_t>(KeepProgramRecord(record, started.hProcess, started.dwProcessId,
                                                            keptInput, keptOutput, keptError, flags));
      record = nullptr;
    } else {
      CloseHandle(started.hProcess);
      result = 1;
    }
  } else {
    CloseIfOpen(&childInput);
    CloseIfOpen(&keptInput);
    CloseIfOpen(&childOutput);
    CloseIfOpen(&keptOutput);
    CloseIfOpen(&childError);
    CloseIfOpen(&keptError);
    CloseIfOpen(&chained);
    HANDLE process = nullptr;
    if (line && !(flags & (Redirections | NoShellFallback)) &&
        StartThroughShell(file, parameters, workingDirectory, flags, startup.wShowWindow, &process)) {
      if (record) {
        result = reinterpret_cast<intptr_t>(
            KeepProgramRecord(record, process, ShellProcessId, nullptr, nullptr, nullptr, flags));
        record = nullptr;
      } else {
        if (process) CloseHandle(process);
        result = 1;
      }
    }
  }
  FreeMemory(record);  // had for a launch that did not start
  FreeMemory(line);
  return result;
}
