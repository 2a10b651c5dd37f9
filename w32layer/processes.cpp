// Processes, pipes, the standard handles, ids and critical sections.
//
// CreateProcessW really runs the child. The program is found as Windows finds
// the first token of a command line that comes without an application name:
// the installer's own folder, the current folder, the system folders, then
// the layer's PATH, with ".exe" added to a name that has no extension. A host
// executable (ELF, or a script with "#!") is run directly; a Windows image
// (MZ header) is run under Wine when Wine is installed, with Wine's drive C:
// being ours when the folder mapped as C: is a prefix's drive_c. The child
// gets the mapped working folder and, with STARTF_USESTDHANDLES, the pipes
// that it inherits as its standard streams. With inheritance on, it also
// keeps every inheritable handle of the parent (pipes and files), as Windows
// hands them over; a host child finds them, as "handle=descriptor" pairs, in
// W32LAYER_HANDLES. A host child finds the exact command line that it was
// given in W32LAYER_COMMAND_LINE, since POSIX hands it over as separate
// arguments only.
//
// CREATE_SUSPENDED: the child is forked and checked (its program must be
// executable), then waits before exec until ResumeThread. A job object
// (CreateJobObjectW) with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE kills its
// processes with SIGKILL when its last handle closes; a process assigned to
// it while still suspended asks, before exec, to die with the thread that
// started it (PR_SET_PDEATHSIG), so a parent that is killed takes it along.
//
// A started program's file is its running image until the child ends: the
// file calls may rename it but not delete it, as on Windows (see
// W32IsRunningImage).
//
// A pipe holds what its size asks for (4,096 bytes for 0, Windows' default);
// a writer blocks once it is full, as on Windows.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include "w32internal.h"

namespace {

const DWORD errorNoData = 232;  // ERROR_NO_DATA: the pipe's other end is closed
const DWORD defaultPipeSize = 4096;

// ---- processes and threads

struct Child {
  pid_t pid;  // 0: not a process of ours (opened through the shell)
  bool ended;
  DWORD exitCode;
  int resume = -1;             // CREATE_SUSPENDED: the write end that lets the child exec
  bool killedWithJob = false;  // in a job that kills on close
  bool terminated = false;     // TerminateProcess: its code is the exit code
  DWORD terminatedCode = 0;
};

struct ProcessObject {
  W32Object base;
  std::shared_ptr<Child> child;
};

std::mutex childLock;
std::vector<pid_t> unawaited;  // children whose every handle was closed before they ended

// The program file of each child started, while it may still run.
struct RunningImage {
  pid_t pid;
  dev_t device;
  ino_t node;
};
std::vector<RunningImage> images;

// Whether a child has ended, without collecting it: its exit code stays for
// Poll. One collected already has ended too.
bool HasEnded(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return true;
  return info.si_pid != 0;
}

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return 1;
}

// Collect the child's end if it has come; with block, wait for it.
void Poll(Child* child, bool block) {
  {
    std::lock_guard<std::mutex> hold(childLock);
    if (child->ended || child->pid == 0) return;
  }
  int status = 0;
  pid_t got;
  do got = waitpid(child->pid, &status, block ? 0 : WNOHANG);
  while (got < 0 && errno == EINTR);
  std::lock_guard<std::mutex> hold(childLock);
  if (got == child->pid) {
    child->ended = true;
    child->exitCode = child->terminated ? child->terminatedCode : ExitCodeOf(status);
  } else if (got < 0 && !child->ended) {
    child->ended = true;  // collected elsewhere; its code is lost
    child->exitCode = 0;
  }
}

void DestroyProcess(W32Object* self) {
  ProcessObject* process = reinterpret_cast<ProcessObject*>(self);
  if (process->child.use_count() == 1 && process->child->resume >= 0) {
    close(process->child->resume);  // never resumed: the child ends without running
    process->child->resume = -1;
  }
  if (process->child.use_count() == 1) {
    Poll(process->child.get(), false);
    std::lock_guard<std::mutex> hold(childLock);
    if (!process->child->ended && process->child->pid) unawaited.push_back(process->child->pid);
  }
  delete process;
}

HANDLE NewProcessHandle(W32ObjectKind kind, const std::shared_ptr<Child>& child, bool inheritable) {
  ProcessObject* object = new ProcessObject;
  W32InitObject(&object->base, kind, DestroyProcess, nullptr, nullptr);
  object->child = child;
  return W32NewHandle(&object->base, inheritable);
}

Child* ChildOf(HANDLE handle) {
  W32Object* object = W32LookupHandle(handle, W32KindProcess);
  if (!object) object = W32LookupHandle(handle, W32KindThread);
  return object ? reinterpret_cast<ProcessObject*>(object)->child.get() : nullptr;
}

// ---- pipes and the standard streams

struct PipeEnd {
  W32Object base;
  int descriptor;
  bool owned;  // the standard streams of the host process are not closed
};

void DestroyPipeEnd(W32Object* self) {
  PipeEnd* end = reinterpret_cast<PipeEnd*>(self);
  if (end->owned) close(end->descriptor);
  delete end;
}

BOOL ReadPipe(W32Object* self, void* buffer, DWORD bytes, DWORD* done) {
  PipeEnd* end = reinterpret_cast<PipeEnd*>(self);
  ssize_t got;
  do got = read(end->descriptor, buffer, bytes);
  while (got < 0 && errno == EINTR);
  if (got < 0) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (got == 0 && bytes > 0) {
    W32SetError(ERROR_BROKEN_PIPE);  // every writer has closed its end
    return FALSE;
  }
  if (done) *done = static_cast<DWORD>(got);
  return TRUE;
}

BOOL WritePipe(W32Object* self, const void* buffer, DWORD bytes, DWORD* done) {
  PipeEnd* end = reinterpret_cast<PipeEnd*>(self);
  DWORD total = 0;
  while (total < bytes) {
    ssize_t put = write(end->descriptor, static_cast<const char*>(buffer) + total, bytes - total);
    if (put < 0 && errno == EINTR) continue;
    if (put < 0) {
      if (done) *done = total;
      W32SetError(errno == EPIPE ? errorNoData : ERROR_INVALID_HANDLE);
      return FALSE;
    }
    total += static_cast<DWORD>(put);
  }
  if (done) *done = total;
  return TRUE;
}

BOOL WrongWay(W32Object*, void*, DWORD, DWORD*) {
  W32SetError(ERROR_ACCESS_DENIED);
  return FALSE;
}
BOOL WrongWayWrite(W32Object*, const void*, DWORD, DWORD*) {
  W32SetError(ERROR_ACCESS_DENIED);
  return FALSE;
}

PipeEnd* NewPipeEnd(int descriptor, bool readable, bool writable, bool owned) {
  PipeEnd* end = new PipeEnd;
  W32InitObject(&end->base, W32KindPipe, DestroyPipeEnd, readable ? ReadPipe : WrongWay,
                writable ? WritePipe : WrongWayWrite);
  end->descriptor = descriptor;
  end->owned = owned;
  return end;
}

std::mutex streamsLock;
HANDLE standardHandles[3];  // input, output, error of the host process, made on first use
bool guiProgram = false;

void IgnoreBrokenPipes() {
  static bool done = false;
  if (!done) signal(SIGPIPE, SIG_IGN);  // a write to a closed pipe fails instead
  done = true;
}

BOOL CreatePipeImpl(LPHANDLE readEnd, LPHANDLE writeEnd, LPSECURITY_ATTRIBUTES security, DWORD size) {
  if (!readEnd || !writeEnd) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int descriptors[2];
  if (pipe2(descriptors, O_CLOEXEC) != 0) {
    W32SetError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  IgnoreBrokenPipes();
  // Linux rounds the size up to whole pages (at least one, 4,096 bytes).
  fcntl(descriptors[1], F_SETPIPE_SZ, static_cast<int>(size ? size : defaultPipeSize));
  bool inheritable = security && security->bInheritHandle;
  *readEnd = W32NewHandle(&NewPipeEnd(descriptors[0], true, false, true)->base, inheritable);
  *writeEnd = W32NewHandle(&NewPipeEnd(descriptors[1], false, true, true)->base, inheritable);
  return TRUE;
}

HANDLE GetStdHandleImpl(DWORD which) {
  int index = which == STD_INPUT_HANDLE    ? 0
              : which == STD_OUTPUT_HANDLE ? 1
              : which == STD_ERROR_HANDLE  ? 2
                                           : -1;
  if (index < 0) {
    W32SetError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard<std::mutex> hold(streamsLock);
  if (guiProgram) {
    const char* given = getenv("W32LAYER_STD_HANDLES");
    if (!given || strcmp(given, "1") != 0) return nullptr;
  }
  if (!standardHandles[index])
    standardHandles[index] = W32NewHandle(&NewPipeEnd(index, index == 0, index != 0, false)->base, false);
  return standardHandles[index];
}

bool IsStandardHandle(HANDLE handle) {
  std::lock_guard<std::mutex> hold(streamsLock);
  return handle &&
         (handle == standardHandles[0] || handle == standardHandles[1] || handle == standardHandles[2]);
}

// ---- the program search

std::recursive_mutex searchLock;
std::u16string searchPath;

bool IsFile(const std::u16string& windowsPath) {
  std::string host = W32HostPath(windowsPath);
  struct stat info;
  return !host.empty() && stat(host.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::u16string& windowsPath) {
  std::string host = W32HostPath(windowsPath);
  struct stat info;
  return !host.empty() && stat(host.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::u16string Joined(std::u16string folder, const std::u16string& name) {
  if (!folder.empty() && folder.back() != u'\\') folder += u'\\';
  return folder + name;
}

// The folders searched for a bare program name, in Windows' order.
std::vector<std::u16string> SearchFolders() {
  std::vector<std::u16string> folders;
  std::u16string folder = W32ModuleFolder();
  if (!folder.empty()) folders.push_back(folder);
  folders.push_back(W32CurrentDirectory());
  if (W32SpecialFolder(CSIDL_SYSTEM, &folder)) folders.push_back(folder);
  if (W32SpecialFolder(CSIDL_WINDOWS, &folder)) {
    folders.push_back(Joined(folder, u"System"));  // the 16-bit system folder
    folders.push_back(folder);
  }
  std::lock_guard<std::recursive_mutex> hold(searchLock);
  size_t start = 0;
  while (start < searchPath.size()) {
    size_t end = searchPath.find(u';', start);
    if (end == std::u16string::npos) end = searchPath.size();
    if (end > start) folders.push_back(searchPath.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// The full Windows path of the program that a name stands for, or "" with the
// error code set.
std::u16string FindProgram(const std::u16string& name, bool search) {
  if (name.empty()) {
    W32SetError(ERROR_FILE_NOT_FOUND);
    return std::u16string();
  }
  size_t lastSeparator = name.find_last_of(u"\\/:");
  std::u16string last = lastSeparator == std::u16string::npos ? name : name.substr(lastSeparator + 1);
  std::u16string wanted = name;
  if (last.find(u'.') == std::u16string::npos) wanted += u".exe";
  if (!search || lastSeparator != std::u16string::npos) {
    std::u16string full = W32FullPath(wanted);
    if (!full.empty() && IsFile(full)) return full;
    W32SetError(ERROR_FILE_NOT_FOUND);
    return std::u16string();
  }
  for (const std::u16string& folder : SearchFolders()) {
    std::u16string full = W32FullPath(Joined(folder, wanted));
    if (!full.empty() && IsFile(full)) return full;
  }
  W32SetError(ERROR_FILE_NOT_FOUND);
  return std::u16string();
}

// The first token of a command line: up to the closing quote when it begins
// with one, else up to the first blank or tab. *rest is what follows it.
std::u16string FirstToken(const std::u16string& line, std::u16string* rest) {
  size_t end;
  std::u16string token;
  if (!line.empty() && line[0] == u'"') {
    size_t close = line.find(u'"', 1);
    token = line.substr(1, close == std::u16string::npos ? std::u16string::npos : close - 1);
    end = close == std::u16string::npos ? line.size() : close + 1;
  } else {
    end = line.find_first_of(u" \t");
    if (end == std::u16string::npos) end = line.size();
    token = line.substr(0, end);
  }
  *rest = line.substr(end);
  return token;
}

// The arguments after the program, split as the C runtime of a Windows
// program splits them: blanks separate, quotes group, and backslashes escape
// a quote only.
std::vector<std::string> SplitArguments(const std::u16string& text) {
  std::vector<std::string> arguments;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
    if (at >= text.size()) break;
    std::u16string argument;
    bool quoted = false;
    while (at < text.size() && (quoted || (text[at] != u' ' && text[at] != u'\t'))) {
      size_t slashes = 0;
      while (at < text.size() && text[at] == u'\\') ++slashes, ++at;
      if (at < text.size() && text[at] == u'"') {
        argument.append(slashes / 2, u'\\');
        if (slashes % 2) {
          argument += u'"';
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(slashes, u'\\');
        if (at < text.size() && (quoted || (text[at] != u' ' && text[at] != u'\t'))) argument += text[at++];
      }
    }
    arguments.push_back(W32Utf8(argument));
  }
  return arguments;
}

enum ProgramKind { NotAProgram, HostProgram, HostScript, WindowsProgram };

ProgramKind KindOf(const std::string& hostPath) {
  int descriptor = open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) return NotAProgram;
  unsigned char head[4] = {0, 0, 0, 0};
  ssize_t got = read(descriptor, head, sizeof head);
  close(descriptor);
  if (got >= 2 && head[0] == 'M' && head[1] == 'Z') return WindowsProgram;
  bool elf = got == 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F';
  // Windows knows no permission to execute: a script runs through the
  // interpreter that its first line names, whatever its mode bits say.
  if (got >= 2 && head[0] == '#' && head[1] == '!') return HostScript;
  return elf && access(hostPath.c_str(), X_OK) == 0 ? HostProgram : NotAProgram;
}

// The interpreter of a "#!" script and its one optional argument.
std::vector<std::string> InterpreterOf(const std::string& hostPath) {
  std::vector<std::string> words;
  FILE* script = fopen(hostPath.c_str(), "r");
  if (!script) return words;
  char line[256] = {0};
  if (fgets(line, sizeof line, script)) {
    std::string text(line + 2);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    size_t begin = text.find_first_not_of(" \t");
    if (begin != std::string::npos) {
      size_t end = text.find_first_of(" \t", begin);
      words.push_back(text.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
      if (end != std::string::npos) {
        size_t argument = text.find_first_not_of(" \t", end);
        if (argument != std::string::npos) words.push_back(text.substr(argument));
      }
    }
  }
  fclose(script);
  return words;
}

std::string FindHostCommand(const char* name) {
  const char* path = getenv("PATH");
  std::string folders = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    size_t end = folders.find(':', start);
    if (end == std::string::npos) end = folders.size();
    std::string candidate = folders.substr(start, end - start) + "/" + name;
    if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::string();
}

// The descriptor that the child gets for one standard stream: -1 for none
// (it reads and writes nothing), or one of ours.
int StreamFor(HANDLE handle, BOOL inherit) {
  W32Object* object = W32LookupHandle(handle, W32KindPipe);
  if (!object) return -1;
  if (!IsStandardHandle(handle) && !(inherit && W32HandleInheritable(handle))) return -1;
  return reinterpret_cast<PipeEnd*>(object)->descriptor;
}

// The descriptor behind a handle that a child can hold, or -1.
int DescriptorOf(HANDLE handle) {
  if (W32Object* object = W32LookupHandle(handle, W32KindPipe))
    return reinterpret_cast<PipeEnd*>(object)->descriptor;
  return W32FileDescriptor(W32LookupHandle(handle, W32KindFile));
}

// fork and exec; false with the error code set when the program could not start.
// The child keeps the descriptors in `inherited` besides its three streams.
// With resume, the child is suspended: it waits before exec for one byte on
// a pipe whose write end goes to *resume ('j': die with the parent first).
bool Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
           const std::string& folder, const int* streams, const std::vector<int>& inherited, pid_t* pid,
           int* resume = nullptr) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    W32SetError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  int go[2] = {-1, -1};
  if (resume && pipe2(go, O_CLOEXEC) != 0) {
    close(report[0]);
    close(report[1]);
    W32SetError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  pid_t parent = getpid();
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  std::vector<char*> settings;
  for (const std::string& setting : environment) settings.push_back(const_cast<char*>(setting.c_str()));
  settings.push_back(nullptr);
  fflush(nullptr);
  pid_t made = fork();
  if (made < 0) {
    close(report[0]);
    close(report[1]);
    if (resume) {
      close(go[0]);
      close(go[1]);
    }
    W32SetError(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (made == 0) {
    // Move the streams out of the way first, so that dup2 cannot overwrite one
    // that is still to be placed.
    int moved[3];
    for (int i = 0; i < 3; ++i) {
      if (streams[i] == -2) {
        moved[i] = -2;  // keep the stream that the host process has
      } else if (streams[i] >= 0) {
        moved[i] = fcntl(streams[i], F_DUPFD_CLOEXEC, 10);
      } else {
        moved[i] = open("/dev/null", O_RDWR | O_CLOEXEC);
      }
    }
    for (int i = 0; i < 3; ++i)
      if (moved[i] >= 0) dup2(moved[i], i);
    long highest = sysconf(_SC_OPEN_MAX);
    if (highest < 0 || highest > 65536) highest = 65536;
    for (int descriptor = 3; descriptor < highest; ++descriptor) fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    for (int descriptor : inherited)
      if (descriptor > 2) fcntl(descriptor, F_SETFD, 0);
    int failure = 0;
    if (chdir(folder.c_str()) != 0) failure = errno;
    if (!failure && resume) {
      close(go[1]);
      if (access(arguments[0], X_OK) != 0) failure = errno;
    }
    if (!failure && resume) {
      int ready = 0;  // started, suspended
      ssize_t told = write(report[1], &ready, sizeof ready);
      (void)told;
      char word = 0;
      ssize_t got;
      do got = read(go[0], &word, 1);
      while (got < 0 && errno == EINTR);
      if (got != 1) _exit(127);  // never resumed
      if (word == 'j' && (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)) _exit(137);
    }
    if (!failure) {
      execve(arguments[0], arguments.data(), settings.data());
      failure = errno;
    }
    ssize_t ignored = write(report[1], &failure, sizeof failure);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  if (resume) close(go[0]);
  int failure = 0;
  ssize_t got;
  do got = read(report[0], &failure, sizeof failure);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  if (resume && got == sizeof failure && failure == 0) {
    *resume = go[1];
    *pid = made;
    return true;
  }
  if (resume) close(go[1]);
  if (got == sizeof failure) {
    int status;
    waitpid(made, &status, 0);
    W32SetError(failure == ENOENT    ? ERROR_FILE_NOT_FOUND
                : failure == ENOEXEC ? ERROR_BAD_EXE_FORMAT
                                     : ERROR_ACCESS_DENIED);
    return false;
  }
  *pid = made;
  return true;
}

std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> environment;
  for (char** setting = environ; setting && *setting; ++setting) {
    bool replaced = false;
    for (const std::string& added : extra)
      replaced = replaced || strncmp(*setting, added.c_str(), added.find('=') + 1) == 0;
    if (!replaced) environment.push_back(*setting);
  }
  for (const std::string& added : extra) environment.push_back(added);
  return environment;
}

bool Start(const std::u16string& program, const std::u16string& line, const std::u16string& rest,
           const std::u16string& folder, const int* streams, const std::vector<HANDLE>& inherited, bool given,
           LPPROCESS_INFORMATION information, bool suspended = false);

// The command line is taken as a constant text so that the record shows it as
// text; the layer never writes into it.
BOOL CreateProcessWImpl(LPCWSTR applicationName, LPCWSTR commandLine, LPSECURITY_ATTRIBUTES,
                        LPSECURITY_ATTRIBUTES, BOOL inheritHandles, DWORD creation, LPVOID,
                        LPCWSTR currentDirectory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION information) {
  if ((!applicationName && !commandLine) || !startup || !information) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::u16string line = W32Text(commandLine);
  std::u16string rest;
  std::u16string token = FirstToken(line, &rest);
  std::u16string program = applicationName ? FindProgram(applicationName, false) : FindProgram(token, true);
  if (program.empty()) return FALSE;  // the error code is set

  std::u16string folder = currentDirectory ? W32FullPath(currentDirectory) : W32CurrentDirectory();
  if (folder.empty() || !IsFolder(folder)) {
    W32SetError(ERROR_DIRECTORY);
    return FALSE;
  }
  int streams[3] = {-2, -2, -2};
  bool given = (startup->dwFlags & STARTF_USESTDHANDLES) != 0;
  if (given) {
    streams[0] = StreamFor(startup->hStdInput, inheritHandles);
    streams[1] = StreamFor(startup->hStdOutput, inheritHandles);
    streams[2] = StreamFor(startup->hStdError, inheritHandles);
  }
  std::vector<HANDLE> inherited;
  if (inheritHandles)
    for (HANDLE handle : W32OpenHandles())
      if (W32HandleInheritable(handle) && DescriptorOf(handle) >= 0) inherited.push_back(handle);
  return Start(program, line, rest, folder, streams, inherited, given, information,
               (creation & CREATE_SUSPENDED) != 0)
             ? TRUE
             : FALSE;
}

bool Start(const std::u16string& program, const std::u16string& line, const std::u16string& rest,
           const std::u16string& folder, const int* streams, const std::vector<HANDLE>& inherited, bool given,
           LPPROCESS_INFORMATION information, bool suspended) {
  std::string hostProgram = W32HostPath(program);
  std::string hostFolder = W32HostPath(folder);

  std::vector<std::string> argv;
  std::vector<std::string> extra;
  extra.push_back("W32LAYER_COMMAND_LINE=" + W32Utf8(line));
  extra.push_back(std::string("W32LAYER_STD_HANDLES=") + (given ? "1" : "0"));
  std::string pairs;
  std::vector<int> descriptors;
  for (HANDLE handle : inherited) {
    descriptors.push_back(DescriptorOf(handle));
    pairs += (pairs.empty() ? "" : ",") + std::to_string(reinterpret_cast<uintptr_t>(handle)) + "=" +
             std::to_string(descriptors.back());
  }
  extra.push_back("W32LAYER_HANDLES=" + pairs);
  switch (KindOf(hostProgram)) {
    case HostProgram:
      argv.push_back(hostProgram);
      break;
    case HostScript:
      argv = InterpreterOf(hostProgram);
      if (argv.empty()) {
        W32SetError(ERROR_BAD_EXE_FORMAT);
        return false;
      }
      argv.push_back(hostProgram);
      break;
    case WindowsProgram: {
      std::string wine = FindHostCommand("wine");
      if (wine.empty()) {
        W32SetError(ERROR_BAD_EXE_FORMAT);  // no way to run a Windows image here
        return false;
      }
      argv.push_back(wine);
      std::string driveC = W32DriveFolder('C');
      size_t slash = driveC.find_last_of('/');
      bool prefix = slash != std::string::npos && driveC.substr(slash + 1) == "drive_c";
      if (prefix) extra.push_back("WINEPREFIX=" + driveC.substr(0, slash));
      if (!getenv("WINEDEBUG")) extra.push_back("WINEDEBUG=-all");
      // Wine's drive C: is ours only when C: is mapped to a prefix's drive_c;
      // otherwise Wine reaches the file through its drive for the host root.
      argv.push_back(prefix && program[0] == u'C' ? W32Utf8(program) : hostProgram);
      break;
    }
    default:
      W32SetError(ERROR_BAD_EXE_FORMAT);
      return false;
  }
  for (const std::string& argument : SplitArguments(rest)) argv.push_back(argument);

  pid_t pid;
  int resume = -1;
  if (!Spawn(argv, ChildEnvironment(extra), hostFolder, streams, descriptors, &pid,
             suspended ? &resume : nullptr))
    return false;

  std::shared_ptr<Child> child(new Child{pid, false, 0});
  child->resume = resume;
  struct stat image;
  if (stat(hostProgram.c_str(), &image) == 0) {
    std::lock_guard<std::mutex> hold(childLock);
    images.push_back(RunningImage{pid, image.st_dev, image.st_ino});
  }
  information->hProcess = NewProcessHandle(W32KindProcess, child, false);
  information->hThread = NewProcessHandle(W32KindThread, child, false);
  information->dwProcessId = static_cast<DWORD>(pid);
  information->dwThreadId = static_cast<DWORD>(pid);  // the main thread's id on Linux
  return true;
}

DWORD WaitForSingleObjectImpl(HANDLE handle, DWORD milliseconds) {
  Child* child = ChildOf(handle);
  if (!child) {
    W32SetError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  if (milliseconds == INFINITE) {
    Poll(child, true);
    return WAIT_OBJECT_0;
  }
  timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    Poll(child, false);
    {
      std::lock_guard<std::mutex> hold(childLock);
      if (child->ended || child->pid == 0) return WAIT_OBJECT_0;
    }
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long passed = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (passed >= milliseconds) return WAIT_TIMEOUT;
    timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

BOOL GetExitCodeProcessImpl(HANDLE handle, LPDWORD code) {
  W32Object* object = W32LookupHandle(handle, W32KindProcess);
  if (!object || !code) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Child* child = reinterpret_cast<ProcessObject*>(object)->child.get();
  Poll(child, false);
  std::lock_guard<std::mutex> hold(childLock);
  *code = child->ended || child->pid == 0 ? child->exitCode : STILL_ACTIVE;
  return TRUE;
}

DWORD ResumeThreadImpl(HANDLE thread) {
  W32Object* object = W32LookupHandle(thread, W32KindThread);
  if (!object) {
    W32SetError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  Child* child = reinterpret_cast<ProcessObject*>(object)->child.get();
  std::lock_guard<std::mutex> hold(childLock);
  if (child->resume < 0) return 0;
  char word = child->killedWithJob ? 'j' : 'r';
  ssize_t told;
  do told = write(child->resume, &word, 1);
  while (told < 0 && errno == EINTR);
  close(child->resume);
  child->resume = -1;
  return 1;
}

BOOL TerminateProcessImpl(HANDLE process, UINT code) {
  W32Object* object = W32LookupHandle(process, W32KindProcess);
  if (!object) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  Child* child = reinterpret_cast<ProcessObject*>(object)->child.get();
  std::lock_guard<std::mutex> hold(childLock);
  if (child->ended || child->pid == 0) {
    W32SetError(ERROR_ACCESS_DENIED);  // as Windows says of a process that has ended
    return FALSE;
  }
  child->terminated = true;
  child->terminatedCode = code;
  kill(child->pid, SIGKILL);
  return TRUE;
}

// ---- job objects

struct JobObject {
  W32Object base;
  bool killOnClose;
  std::vector<std::shared_ptr<Child>> members;
};

void DestroyJob(W32Object* self) {
  JobObject* job = reinterpret_cast<JobObject*>(self);
  if (job->killOnClose) {
    for (const std::shared_ptr<Child>& child : job->members) {
      Poll(child.get(), false);
      std::lock_guard<std::mutex> hold(childLock);
      if (child->ended || child->pid == 0) continue;
      if (child->resume >= 0) {
        close(child->resume);
        child->resume = -1;
      }
      kill(child->pid, SIGKILL);
    }
  }
  delete job;
}

HANDLE CreateJobObjectWImpl(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  if (name) {
    W32SetError(ERROR_INVALID_PARAMETER);  // named jobs are not the layer's
    return nullptr;
  }
  JobObject* job = new JobObject;
  W32InitObject(&job->base, W32KindJob, DestroyJob, nullptr, nullptr);
  job->killOnClose = false;
  return W32NewHandle(&job->base, security && security->bInheritHandle);
}

BOOL SetInformationJobObjectImpl(HANDLE handle, JOBOBJECTINFOCLASS kind, LPVOID information, DWORD length) {
  W32Object* object = W32LookupHandle(handle, W32KindJob);
  if (!object) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (kind != JobObjectExtendedLimitInformation || !information ||
      length != sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION)) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const JOBOBJECT_EXTENDED_LIMIT_INFORMATION* limits =
      static_cast<const JOBOBJECT_EXTENDED_LIMIT_INFORMATION*>(information);
  JobObject* job = reinterpret_cast<JobObject*>(object);
  job->killOnClose = (limits->BasicLimitInformation.LimitFlags & JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) != 0;
  std::lock_guard<std::mutex> hold(childLock);
  for (const std::shared_ptr<Child>& child : job->members) child->killedWithJob = job->killOnClose;
  return TRUE;
}

BOOL AssignProcessToJobObjectImpl(HANDLE handle, HANDLE process) {
  W32Object* object = W32LookupHandle(handle, W32KindJob);
  W32Object* member = W32LookupHandle(process, W32KindProcess);
  if (!object || !member) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  JobObject* job = reinterpret_cast<JobObject*>(object);
  std::shared_ptr<Child> child = reinterpret_cast<ProcessObject*>(member)->child;
  std::lock_guard<std::mutex> hold(childLock);
  if (child->pid == 0 || child->killedWithJob) {
    W32SetError(ERROR_ACCESS_DENIED);  // a process of the shell's, or in a job already
    return FALSE;
  }
  child->killedWithJob = job->killOnClose;
  job->members.push_back(child);
  return TRUE;
}

DWORD GetCurrentProcessIdImpl() { return static_cast<DWORD>(getpid()); }
DWORD GetCurrentThreadIdImpl() { return static_cast<DWORD>(syscall(SYS_gettid)); }

// ---- critical sections: each keeps a recursive lock of the layer, which
// the layer keeps reachable for as long as the section is not deleted.

struct LockRecord {
  std::recursive_mutex mutex;
};
std::mutex sectionsLock;
std::vector<std::unique_ptr<LockRecord>> sections;

void InitializeCriticalSectionImpl(LPCRITICAL_SECTION section) {
  if (!section) return;
  LockRecord* record = new LockRecord;
  {
    std::lock_guard<std::mutex> hold(sectionsLock);
    sections.emplace_back(record);
  }
  section->LockRecord = record;
  section->RecursionCount = 0;
  section->OwningThread = 0;
}

void EnterCriticalSectionImpl(LPCRITICAL_SECTION section) {
  if (!section || !section->LockRecord) return;
  static_cast<LockRecord*>(section->LockRecord)->mutex.lock();
  ++section->RecursionCount;
  section->OwningThread = GetCurrentThreadIdImpl();
}

void LeaveCriticalSectionImpl(LPCRITICAL_SECTION section) {
  if (!section || !section->LockRecord || section->RecursionCount <= 0) return;
  if (--section->RecursionCount == 0) section->OwningThread = 0;
  static_cast<LockRecord*>(section->LockRecord)->mutex.unlock();
}

void DeleteCriticalSectionImpl(LPCRITICAL_SECTION section) {
  if (!section || !section->LockRecord) return;
  std::lock_guard<std::mutex> hold(sectionsLock);
  for (size_t i = 0; i < sections.size(); ++i) {
    if (sections[i].get() == section->LockRecord) {
      sections.erase(sections.begin() + static_cast<ptrdiff_t>(i));
      break;
    }
  }
  section->LockRecord = nullptr;
}

void Forget() {
  {
    std::lock_guard<std::mutex> hold(streamsLock);
    for (HANDLE& handle : standardHandles) handle = nullptr;  // the handle table is emptied next
    guiProgram = false;
  }
  {
    std::lock_guard<std::recursive_mutex> hold(searchLock);
    searchPath.clear();
  }
  std::lock_guard<std::mutex> hold(childLock);
  images.clear();
  std::vector<pid_t> still;
  for (pid_t pid : unawaited) {
    int status;
    if (waitpid(pid, &status, WNOHANG) == 0) still.push_back(pid);
  }
  unawaited = still;
}
int registered = W32OnReset(Forget);

}  // namespace

bool W32StartFoundProgram(const std::u16string& program, const std::u16string& commandLine,
                          const std::u16string& folder, PROCESS_INFORMATION* information) {
  std::u16string rest;
  FirstToken(commandLine, &rest);
  const int streams[3] = {-2, -2, -2};
  return Start(program, commandLine, rest, folder, streams, std::vector<HANDLE>(), false, information);
}

bool W32IsStartable(const std::u16string& program) { return KindOf(W32HostPath(program)) != NotAProgram; }

bool W32IsRunningImage(uint64_t device, uint64_t node) {
  std::string own = W32HostPath(W32ModuleFileName());
  struct stat info;
  if (!own.empty() && stat(own.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == node)
    return true;
  std::lock_guard<std::mutex> hold(childLock);
  std::vector<RunningImage> still;
  bool running = false;
  for (const RunningImage& image : images) {
    if (HasEnded(image.pid)) continue;
    still.push_back(image);
    running = running || (image.device == device && image.node == node);
  }
  images = still;
  return running;
}

void W32SetGuiProgram(bool gui) {
  std::lock_guard<std::mutex> hold(streamsLock);
  guiProgram = gui;
}

void W32SetSearchPath(const std::u16string& windowsFolders) {
  std::lock_guard<std::recursive_mutex> hold(searchLock);
  searchPath = windowsFolders;
}

void W32AwaitChildren() {
  std::vector<pid_t> waiting;
  {
    std::lock_guard<std::mutex> hold(childLock);
    waiting.swap(unawaited);
  }
  for (pid_t pid : waiting) {
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// ---- the calls

BOOL WINAPI CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine,
                           LPSECURITY_ATTRIBUTES processAttributes, LPSECURITY_ATTRIBUTES threadAttributes,
                           BOOL inheritHandles, DWORD creationFlags, LPVOID environment,
                           LPCWSTR currentDirectory, LPSTARTUPINFOW startup,
                           LPPROCESS_INFORMATION information) {
  return W32Invoke("CreateProcessW", CreateProcessWImpl, FALSE, applicationName,
                   static_cast<LPCWSTR>(commandLine), processAttributes, threadAttributes, inheritHandles,
                   creationFlags, environment, currentDirectory, startup, information);
}

DWORD WINAPI ResumeThread(HANDLE thread) {
  return W32Invoke("ResumeThread", ResumeThreadImpl, static_cast<DWORD>(-1), thread);
}

BOOL WINAPI TerminateProcess(HANDLE process, UINT code) {
  return W32Invoke("TerminateProcess", TerminateProcessImpl, FALSE, process, code);
}

HANDLE WINAPI CreateJobObjectW(LPSECURITY_ATTRIBUTES security, LPCWSTR name) {
  return W32Invoke("CreateJobObjectW", CreateJobObjectWImpl, static_cast<HANDLE>(nullptr), security, name);
}

BOOL WINAPI SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS kind, LPVOID information, DWORD length) {
  return W32Invoke("SetInformationJobObject", SetInformationJobObjectImpl, FALSE, job, kind, information,
                   length);
}

BOOL WINAPI AssignProcessToJobObject(HANDLE job, HANDLE process) {
  return W32Invoke("AssignProcessToJobObject", AssignProcessToJobObjectImpl, FALSE, job, process);
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return W32Invoke("WaitForSingleObject", WaitForSingleObjectImpl, WAIT_FAILED, handle, milliseconds);
}

BOOL WINAPI GetExitCodeProcess(HANDLE process, LPDWORD code) {
  return W32Invoke("GetExitCodeProcess", GetExitCodeProcessImpl, FALSE, process, code);
}

BOOL WINAPI CreatePipe(LPHANDLE readEnd, LPHANDLE writeEnd, LPSECURITY_ATTRIBUTES security, DWORD size) {
  return W32Invoke("CreatePipe", CreatePipeImpl, FALSE, readEnd, writeEnd, security, size);
}

HANDLE WINAPI GetStdHandle(DWORD which) {
  return W32Invoke("GetStdHandle", GetStdHandleImpl, INVALID_HANDLE_VALUE, which);
}

DWORD WINAPI GetCurrentProcessId(void) {
  return W32Invoke("GetCurrentProcessId", GetCurrentProcessIdImpl, 0u);
}

DWORD WINAPI GetCurrentThreadId(void) { return W32Invoke("GetCurrentThreadId", GetCurrentThreadIdImpl, 0u); }

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION section) {
  W32InvokeVoid("InitializeCriticalSection", InitializeCriticalSectionImpl, section);
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION section) {
  W32InvokeVoid("EnterCriticalSection", EnterCriticalSectionImpl, section);
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION section) {
  W32InvokeVoid("LeaveCriticalSection", LeaveCriticalSectionImpl, section);
}

void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION section) {
  W32InvokeVoid("DeleteCriticalSection", DeleteCriticalSectionImpl, section);
}
