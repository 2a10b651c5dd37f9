// The program launcher. CreateProcessW starts executables; when it refuses a
// request, no standard stream is to be redirected and the caller has not
// forbidden it, the shell gets the same request, so that a document or a
// folder opens with the program associated with it. StartProgram tells only
// whether something was started, and, with KeepRecord, hands over the process
// handle and the caller's ends of the pipes; RunProgram waits and gives the
// exit code, keeping nothing.
#include "launcher.h"

#include "frame.h"
#include "text.h"

DWORD LaunchJobError;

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

// The job of a launch with EndWithCaller, killing on its close; none, with
// LaunchJobError set, when it could not be had.
HANDLE MakeJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) {
    LaunchJobError = GetLastError();
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  ClearBytes(&limits, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    LaunchJobError = GetLastError();
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The started, suspended program goes into a new job, then runs. The job,
// or none when the program runs without one. False when the program could
// not be resumed: it is then terminated.
bool EnterJobAndResume(const PROCESS_INFORMATION& started, HANDLE* job) {
  *job = MakeJob();
  if (*job && !AssignProcessToJobObject(*job, started.hProcess)) {
    LaunchJobError = GetLastError();
    CloseHandle(*job);
    *job = nullptr;
  }
  if (ResumeThread(started.hThread) != static_cast<DWORD>(-1)) return true;
  NoteServiceError();
  // Closing the job kills it; without a job it is ended here. Either way it
  // never ran.
  if (*job) CloseHandle(*job);
  *job = nullptr;
  TerminateProcess(started.hProcess, 1);
  return false;
}

// Always inlined, as MakeNonInheritable below: the compiler then sees that a
// pipe handle that no pipe was made for is still none and drops its closing,
// in the image, where no call asks for a pipe.
inline __attribute__((always_inline)) void CloseIfOpen(HANDLE* handle) {
  if (*handle) CloseHandle(*handle);
  *handle = nullptr;
}

// The caller's end of a pipe must not reach the new program: replaced in
// place by a non-inheritable duplicate; left as it is when that fails.
// Always inlined: where no caller asks for a pipe, as in the image, the
// compiler drops it with the pipes' code, where out of line it stayed behind
// unused.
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

// The shell gets the same request; true when it started something. The
// process that it handed back, if any, goes to *process.
bool StartThroughShell(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory, WORD show,
                       HANDLE* process) {
  WCHAR* folder = ShellFolder(file, workingDirectory);
  SHELLEXECUTEINFOW info;
  ClearBytes(&info, sizeof info);
  info.cbSize = sizeof info;
  info.fMask = ShellMask;
  info.hwnd = nullptr;
  info.lpVerb = nullptr;
  info.lpFile = file ? file : WIDE("");
  info.lpParameters = parameters ? parameters : WIDE("");
  info.lpDirectory = folder;
  info.nShow = show;
  BOOL started = ShellExecuteExW(&info);
  if (!started) NoteServiceError();
  FreeText(folder);
  if (!started) return false;
  *process = info.hProcess;
  return true;
}

// The start-up information, the creation flags and the pipes of one launch:
// the new program's ends (child) and the caller's ends (kept).
struct Launch {
  STARTUPINFOW startup;
  DWORD creation;
  BOOL inherit;
  HANDLE childInput, keptInput;
  HANDLE childOutput, keptOutput;
  HANDLE childError, keptError;
  // The chained read end was made non-inheritable for its own record; the
  // new program gets an inheritable duplicate, and the record keeps its end.
  HANDLE chained;
};

void PrepareLaunch(Launch* launch, uint32_t flags) {
  ClearBytes(launch, sizeof *launch);
  launch->startup.cb = sizeof launch->startup;
  launch->startup.dwFlags = STARTF_USESHOWWINDOW;
  launch->startup.wShowWindow = (flags & StartHidden) ? SW_HIDE : SW_SHOWNORMAL;
  launch->creation = NORMAL_PRIORITY_CLASS | ((flags & StartHidden) ? CREATE_NEW_CONSOLE : 0) |
                     ((flags & EndWithCaller) ? CREATE_SUSPENDED : 0);
  launch->inherit = FALSE;
}

// The pipes that the flags ask for (they act only with KeepRecord) and the
// chained input. A pipe that cannot be made is skipped; when any redirection
// takes effect, the standard handles are passed on, those not redirected
// being the caller's own, and no new console is asked for.
void MakePipes(Launch* launch, uint32_t flags, ProgramRecord* earlier) {
  SECURITY_ATTRIBUTES pipeSecurity;
  pipeSecurity.nLength = sizeof pipeSecurity;
  pipeSecurity.lpSecurityDescriptor = nullptr;
  pipeSecurity.bInheritHandle = TRUE;
  STARTUPINFOW& startup = launch->startup;
  bool redirected = false;
  if ((flags & ChainInput) && earlier && earlier->output) {
    if (DuplicateHandle(GetCurrentProcess(), earlier->output, GetCurrentProcess(), &launch->chained, 0, TRUE,
                        DUPLICATE_SAME_ACCESS)) {
      startup.hStdInput = launch->chained;
      redirected = true;
    }
  } else if ((flags & KeepRecord) && (flags & PipeInput)) {
    if (CreatePipe(&launch->childInput, &launch->keptInput, &pipeSecurity, 0)) {
      startup.hStdInput = launch->childInput;
      MakeNonInheritable(&launch->keptInput);
      redirected = true;
    }
  }
  if ((flags & KeepRecord) && (flags & PipeOutput)) {
    if (CreatePipe(&launch->keptOutput, &launch->childOutput, &pipeSecurity, 0)) {
      startup.hStdOutput = launch->childOutput;
      MakeNonInheritable(&launch->keptOutput);
      redirected = true;
    }
  }
  if ((flags & KeepRecord) && (flags & PipeError)) {
    if (CreatePipe(&launch->keptError, &launch->childError, &pipeSecurity, 0)) {
      startup.hStdError = launch->childError;
      MakeNonInheritable(&launch->keptError);
      redirected = true;
    }
  }
  if (redirected) {
    startup.dwFlags |= STARTF_USESTDHANDLES;
    launch->inherit = TRUE;
    launch->creation &= ~static_cast<DWORD>(CREATE_NEW_CONSOLE);
    if (!startup.hStdInput) startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    if (!startup.hStdOutput) startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!startup.hStdError) startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
}

// The new program's ends, once it has them (or once it could not start).
void CloseProgramEnds(Launch* launch) {
  CloseIfOpen(&launch->childInput);
  CloseIfOpen(&launch->childOutput);
  CloseIfOpen(&launch->childError);
  CloseIfOpen(&launch->chained);
}

void CloseCallerEnds(Launch* launch) {
  CloseIfOpen(&launch->keptInput);
  CloseIfOpen(&launch->keptOutput);
  CloseIfOpen(&launch->keptError);
}

// CreateProcessW with the command line in line; true when the program
// started, its handles in *started.
bool StartProcess(Launch* launch, WCHAR* line, const WCHAR* workingDirectory, PROCESS_INFORMATION* started) {
  const WCHAR* folder = TextIsEmpty(workingDirectory) ? nullptr : workingDirectory;
  ClearBytes(started, sizeof *started);
  if (!CreateProcessW(nullptr, line, nullptr, nullptr, launch->inherit, launch->creation, nullptr, folder,
                      &launch->startup, started)) {
    NoteServiceError();
    return false;
  }
  return true;
}

// Waits for the program to end, at most limit milliseconds. True only when
// it ended: a wait that timed out or failed says nothing of the program.
bool WaitForProgram(HANDLE process, DWORD limit) {
  DWORD waited = WaitForSingleObject(process, limit);
  if (waited == WAIT_FAILED) NoteServiceError();
  return waited == WAIT_OBJECT_0;
}

// One launch: the pipes, CreateProcessW, else the shell when allowed, and
// the wait. 0 when nothing was started; 1 when something was (and, with
// WaitForExit, has ended); StartedNotEnded when the wait did not see it end.
// *process is its process (none when the shell handed back none) and
// *processId its id (ShellProcessId through the shell). The caller's pipe
// ends stay in launch, the rest of the pipes is closed.
intptr_t StartAndWait(Launch* launch, const WCHAR* file, const WCHAR* parameters,
                      const WCHAR* workingDirectory, uint32_t flags, ProgramRecord* earlier, HANDLE* process,
                      uint32_t* processId) {
  PrepareLaunch(launch, flags);
  MakePipes(launch, flags, earlier);
  size_t capacity = TextLength(file) + TextLength(parameters) + 4;
  WCHAR* line = static_cast<WCHAR*>(AllocateMemory(capacity * sizeof(WCHAR)));
  if (line) ComposeCommandLine(line, file, parameters);
  PROCESS_INFORMATION started;
  bool startedProcess = line && StartProcess(launch, line, workingDirectory, &started);
  CloseProgramEnds(launch);
  intptr_t result = 0;
  *process = nullptr;
  HANDLE job = nullptr;
  if (flags & EndWithCaller) LaunchJobError = 0;
  if (startedProcess && (flags & EndWithCaller) && !EnterJobAndResume(started, &job)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    CloseCallerEnds(launch);
    FreeMemory(line);
    return 0;
  }
  if (startedProcess) {
    CloseHandle(started.hThread);
    *process = started.hProcess;
    *processId = started.dwProcessId;
    result = (flags & WaitForExit) && !WaitForProgram(started.hProcess, INFINITE) ? StartedNotEnded : 1;
    // Seen to end: the job has done its work. Otherwise it stays open, and
    // ends the program with the caller. (After a wait that failed, closing it
    // here ends the program now.)
    if (job && (flags & WaitForExit)) CloseHandle(job);
  } else {
    CloseCallerEnds(launch);
    *processId = ShellProcessId;
    if (line && !(flags & (Redirections | NoShellFallback)) &&
        StartThroughShell(file, parameters, workingDirectory, launch->startup.wShowWindow, process))
      result = (flags & WaitForExit) && *process && !WaitForProgram(*process, ShellWaitLimit)
                   ? StartedNotEnded
                   : 1;
  }
  FreeMemory(line);
  return result;
}

// Whether the launch makes a pipe whose end the caller keeps: pipes are
// made only with KeepRecord, and a chained input is the earlier program's
// output, no pipe of this launch.
bool KeepsAPipe(uint32_t flags, const ProgramRecord* earlier) {
  if (!(flags & KeepRecord)) return false;
  bool chained = (flags & ChainInput) && earlier && earlier->output;
  return (flags & (PipeOutput | PipeError)) || ((flags & PipeInput) && !chained);
}

}  // namespace

void LauncherStartup() {
  InitializeCriticalSection(&launcherLock);
  launcherObjects = CreateObjectTable(sizeof(LauncherEntry), 4, 4, ReleaseLauncherEntry);
  programRecords = nullptr;
}

ObjectTable* LauncherObjects() { return launcherObjects; }

ProgramRecord* ProgramRecords() { return programRecords; }

intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                      uint32_t flags, ProgramRecord* earlier) {
  if ((flags & WaitForExit) && KeepsAPipe(flags, earlier)) return 0;
  ProgramRecord* record = nullptr;
  if (flags & KeepRecord) {
    record = static_cast<ProgramRecord*>(AllocateMemory(sizeof(ProgramRecord)));
    if (!record) return 0;
  }
  Launch launch;
  HANDLE process;
  uint32_t processId;
  intptr_t result =
      StartAndWait(&launch, file, parameters, workingDirectory, flags, earlier, &process, &processId);
  if (!result) {
    FreeMemory(record);
    return 0;
  }
  if (record)
    return reinterpret_cast<intptr_t>(KeepProgramRecord(record, process, processId, launch.keptInput,
                                                        launch.keptOutput, launch.keptError, flags));
  if (process) CloseHandle(process);
  return result;
}

intptr_t RunProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory, uint32_t flags,
                    bool* started) {
  Launch launch;
  HANDLE process;
  uint32_t processId;
  flags = (flags & (StartHidden | NoShellFallback | EndWithCaller)) | WaitForExit;
  intptr_t result =
      StartAndWait(&launch, file, parameters, workingDirectory, flags, nullptr, &process, &processId);
  if (started) *started = result != 0;
  if (!process) return NoExitCode;
  // STILL_ACTIVE is what a program that has not ended gives (the rare
  // program that ends with 259 is taken for one that runs on).
  DWORD exitCode = STILL_ACTIVE;
  if (result == 1 && !GetExitCodeProcess(process, &exitCode)) {
    NoteServiceError();
    exitCode = STILL_ACTIVE;
  }
  CloseHandle(process);
  return exitCode == STILL_ACTIVE ? NoExitCode : static_cast<intptr_t>(exitCode);
}
