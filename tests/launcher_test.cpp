// The program launcher: the command line that a started program sees, its
// working folder, pipes and records (both images, with a small program of our
// own as the child), and, on the host, the program search, the shell
// fallback and the calls as the record shows them.
#include "../platform/launcher.h"

#include <fstream>
#include <sstream>

#include "../platform/frame.h"
#include "../platform/text.h"
#include "check.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "w32internal.h"  // the handle table and the record's formatting
#endif

namespace {

struct Fixture {
  Text folder;  // a fresh test folder
  Text child;   // the helper program copied into it as child.exe
};

void FreshHeapsAndLauncher() {
  if (ProcessHeap) HeapDestroy(ProcessHeap);
  if (TextHeap) HeapDestroy(TextHeap);
  ProcessHeap = HeapCreate(0, 0x1000, 0);
  TextHeap = HeapCreate(0, 0x1000, 0);
  LauncherStartup();
}

std::string HelperBytes() {
#ifdef _WIN32
  Text path = L"Z:";
  for (char c : std::string(CHILD_HELPER)) path.push_back(c == '/' ? L'\\' : static_cast<WCHAR>(c));
  std::string bytes;
  ReadWholeFile(path, &bytes);
  return bytes;
#else
  std::ifstream in(CHILD_HELPER, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
#endif
}

void MakeProgram(const Text& path, const std::string& bytes) {
  WriteWholeFile(path, bytes);
#ifndef _WIN32
  chmod(W32HostPath(path).c_str(), 0755);
#endif
}

Fixture Prepare() {
  Fixture fixture;
  fixture.folder = FreshTestFolder();
  FreshHeapsAndLauncher();
  fixture.child = fixture.folder + WIDE("\\child.exe");
  MakeProgram(fixture.child, HelperBytes());
  return fixture;
}

// Start with the output piped back; what the program wrote, once it ended.
std::string RunForOutput(const Text& file, const Text& parameters, const Text& folder, uint32_t flags = 0,
                         ProgramRecord* earlier = nullptr) {
  ProgramRecord* run = reinterpret_cast<ProgramRecord*>(StartProgram(
      file.c_str(), parameters.c_str(), folder.c_str(), KeepRecord | PipeOutput | flags, earlier));
  if (!run) return "<not started>";
  std::string out = ReadAll(run->output);
  WaitForSingleObject(run->process, INFINITE);
  CloseHandle(run->process);
  CloseHandle(run->output);
  return out;
}

bool Inheritable(HANDLE handle) {
  DWORD flags = 0;
  return GetHandleInformation(handle, &flags) && (flags & 1);  // HANDLE_FLAG_INHERIT
}

}  // namespace

TEST(TheStartedProgramSeesTheComposedCommandLine) {
  Fixture f = Prepare();
  const std::string child = FromText(f.child);
  struct Case {
    Text file, parameters;
    std::string line;
  } cases[] = {
      // Empty parameters: the quoted file alone, no trailing blank.
      {f.child, WIDE(""), "\"" + child + "\""},
      // Parameters that begin with a blank: two blanks after the quote.
      {f.child, WIDE(" report"), "\"" + child + "\"  report"},
      {f.child, WIDE("report  a\tb"), "\"" + child + "\" report  a\tb"},
      // A file that brings its own quotes is not quoted again.
      {WIDE("\"") + f.child + WIDE("\""), WIDE("report"), "\"" + child + "\" report"},
  };
  for (const Case& c : cases) {
    std::string expected = c.line + "\n" + AsChildSeesIt(f.folder) + "\n";
    CHECK_EQ(RunForOutput(c.file, c.parameters, f.folder), expected);
  }
}

TEST(AnEmptyWorkingFolderLeavesTheCallersCurrentFolder) {
  Fixture f = Prepare();
  Text other = f.folder + WIDE("\\other");
  CreateDirectoryW(other.c_str(), nullptr);
  SetCurrentDirectoryW(other.c_str());
  std::string report = RunForOutput(f.child, WIDE("report"), WIDE(""));
  CHECK_EQ(report, "\"" + FromText(f.child) + "\" report\n" + AsChildSeesIt(other) + "\n");
  SetCurrentDirectoryW(f.folder.c_str());
}

TEST(PipesCarryTheStreamsAndTheCallerKeepsNothingInheritable) {
  Fixture f = Prepare();
  ProgramRecord* run = reinterpret_cast<ProgramRecord*>(StartProgram(
      f.child.c_str(), WIDE("cat"), f.folder.c_str(), KeepRecord | PipeInput | PipeOutput | PipeError));
  CHECK(run != nullptr);
  if (!run) return;
  CHECK(run->input && run->output && run->error);
  CHECK_EQ(run->flags, KeepRecord | PipeInput | PipeOutput | PipeError);
  CHECK(run == ProgramRecords());
  for (HANDLE end : {run->input, run->output, run->error}) CHECK(!Inheritable(end));
  const std::string text = "through the pipe\nand back";
  DWORD written = 0;
  CHECK(WriteFile(run->input, text.data(), static_cast<DWORD>(text.size()), &written, nullptr));
  CloseHandle(run->input);
  CHECK_EQ(ReadAll(run->output), text);
  CHECK_EQ(ReadAll(run->error), std::string());
  WaitForSingleObject(run->process, INFINITE);
  DWORD code = 99;
  CHECK(GetExitCodeProcess(run->process, &code));
  CHECK_EQ(code, 0u);
  CloseHandle(run->process);
  CloseHandle(run->output);
  CloseHandle(run->error);
#ifndef _WIN32
  // Only the standard handles that the launch asked for remain.
  HANDLE standard[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                        GetStdHandle(STD_ERROR_HANDLE)};
  for (HANDLE open : W32OpenHandles())
    CHECK(open == standard[0] || open == standard[1] || open == standard[2]);
#endif
}

TEST(WaitForExitReturnsAfterTheProgramEnded) {
  Fixture f = Prepare();
  ProgramRecord* run = reinterpret_cast<ProgramRecord*>(
      StartProgram(f.child.c_str(), WIDE("exit 5"), f.folder.c_str(), KeepRecord | WaitForExit));
  CHECK(run != nullptr);
  if (!run) return;
  CHECK(run->processId != 0 && run->processId != 0xFFFFFFFF);
  CHECK(run->input == nullptr && run->output == nullptr && run->error == nullptr);
  CHECK_EQ(WaitForSingleObject(run->process, 0), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD code = 0;
  CHECK(GetExitCodeProcess(run->process, &code));
  CHECK_EQ(code, 5u);
  CloseHandle(run->process);
  // Without KeepRecord the result is 1 and the caller holds nothing.
  CHECK_EQ(StartProgram(f.child.c_str(), WIDE("exit 3"), f.folder.c_str(), WaitForExit), 1);
}

TEST(RunProgramGivesTheExitCodeAndKeepsNothing) {
  Fixture f = Prepare();
  Text missing = f.folder + WIDE("\\missing.exe");
  struct Case {
    Text file, parameters;
    uint32_t flags;
    intptr_t result;
  } cases[] = {
      {f.child, WIDE("exit 0"), 0, 0},
      {f.child, WIDE("exit 5"), 0, 5},
      {f.child, WIDE("exit 5"), StartHidden | NoShellFallback, 5},
      // Pipe and record bits do not count: nothing is kept.
      {f.child, WIDE("exit 7"), KeepRecord | PipeOutput | PipeInput, 7},
      // Not started: no exit code, told apart from every exit code.
      {missing, WIDE("exit 0"), NoShellFallback, NoExitCode},
      {missing, WIDE("exit 0"), 0, NoExitCode},
  };
  for (const Case& c : cases) {
    CHECK_EQ(RunProgram(c.file.c_str(), c.parameters.c_str(), f.folder.c_str(), c.flags), c.result);
    CHECK(ProgramRecords() == nullptr);
#ifndef _WIN32
    CHECK(W32OpenHandles().empty());
#endif
  }
}

TEST(ChainInputFeedsAnEarlierProgramsOutput) {
  Fixture f = Prepare();
  ProgramRecord* first = reinterpret_cast<ProgramRecord*>(
      StartProgram(f.child.c_str(), WIDE("report"), f.folder.c_str(), KeepRecord | PipeOutput));
  CHECK(first != nullptr);
  if (!first) return;
  WaitForSingleObject(first->process, INFINITE);  // its report fits in the pipe
  std::string second = RunForOutput(f.child, WIDE("cat"), f.folder, ChainInput, first);
  CHECK_EQ(second, "\"" + FromText(f.child) + "\" report\n" + AsChildSeesIt(f.folder) + "\n");
  // The earlier record keeps its own end.
  CHECK(!Inheritable(first->output));
  CloseHandle(first->output);
  CloseHandle(first->process);
}

namespace {

size_t LinesIn(const Text& file) {
  std::string bytes;
  if (!ReadWholeFile(file, &bytes)) return 0;
  size_t lines = 0;
  for (char c : bytes) lines += c == '\n';
  return lines;
}

}  // namespace

TEST(WaitForExitIsRefusedOnlyWhereTheCallerWouldKeepAPipe) {
  // The caller would get its pipe ends only after the wait: a program that
  // fills its output pipe, or reads its input to the end, would never end.
  // Pipes are made only with KeepRecord, and a chained input is no pipe of
  // the caller's: every other combination makes no pipe and is waited for.
  Fixture f = Prepare();
  Text log = f.folder + WIDE("\\child.log");
#ifdef _WIN32
  SetEnvironmentVariableW(L"BREVMARK_CHILD_LOG", log.c_str());
#else
  setenv("BREVMARK_CHILD_LOG", W32HostPath(log).c_str(), 1);
#endif
  ProgramRecord* earlier = reinterpret_cast<ProgramRecord*>(
      StartProgram(f.child.c_str(), WIDE("report"), f.folder.c_str(), KeepRecord | PipeOutput));
  CHECK(earlier != nullptr);
  if (!earlier) return;
  WaitForSingleObject(earlier->process, INFINITE);  // its report fits in the pipe
  const uint32_t allPipes = PipeInput | PipeOutput | PipeError;
  struct Case {
    uint32_t flags;
    bool chained;  // the earlier record, whose output can be chained in, is given
    bool refused;
  } cases[] = {
      // No KeepRecord: no pipe is made, whatever the pipe bits (0x9, 0x41, ...).
      {PipeOutput, false, false},
      {PipeInput, false, false},
      {PipeError, false, false},
      {ChainInput, false, false},
      {allPipes | ChainInput, false, false},
      {ChainInput, true, false},
      // KeepRecord: the pipes that the caller keeps.
      {KeepRecord, false, false},
      {KeepRecord | PipeOutput, false, true},
      {KeepRecord | PipeInput, false, true},
      {KeepRecord | PipeError, false, true},
      {KeepRecord | allPipes, false, true},
      // A chained input is the earlier program's; without one, PipeInput's
      // pipe is made after all.
      {KeepRecord | ChainInput, false, false},
      {KeepRecord | ChainInput, true, false},
      {KeepRecord | ChainInput | PipeInput, true, false},
      {KeepRecord | ChainInput | PipeInput, false, true},
      {KeepRecord | ChainInput | PipeOutput, true, true},
  };
  for (const Case& c : cases) {
    size_t before = LinesIn(log);
#ifndef _WIN32
    W32ClearRecord();
#endif
    intptr_t result = StartProgram(f.child.c_str(), WIDE("e -y"), f.folder.c_str(), WaitForExit | c.flags,
                                   c.chained ? earlier : nullptr);
    std::string what = "flags " + std::to_string(WaitForExit | c.flags) + (c.chained ? " chained" : "");
    CHECK_EQ(what + (result ? " started" : " refused"), what + (c.refused ? " refused" : " started"));
    // A refused launch never ran; an accepted one has ended on return.
    CHECK_EQ(what + ": " + std::to_string(LinesIn(log) - before), what + ": " + (c.refused ? "0" : "1"));
    if (result && (c.flags & KeepRecord)) {
      ProgramRecord* run = reinterpret_cast<ProgramRecord*>(result);
      CHECK(run->input == nullptr && run->output == nullptr && run->error == nullptr);
      CloseHandle(run->process);
    }
#ifndef _WIN32
    // Refused: nothing was asked of the system at all, no pipe, no process, no memory.
    if (c.refused) CHECK(W32Record().empty());
#endif
  }
  CloseHandle(earlier->output);
  CloseHandle(earlier->process);
}

TEST(AMissingProgramWithARedirectionStartsNothing) {
  Fixture f = Prepare();
  Text missing = f.folder + WIDE("\\missing.exe");
  CHECK_EQ(StartProgram(missing.c_str(), WIDE(""), WIDE(""), KeepRecord | PipeOutput), 0);
  CHECK(ProgramRecords() == nullptr);
}

#ifndef _WIN32

namespace {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::string ShellInfo(const std::string& file, const std::string& parameters, const std::string& directory,
                      int show) {
  return "{cbSize=" + std::to_string(sizeof(SHELLEXECUTEINFOW)) +
         ", fMask=0x540, hwnd=NULL, lpVerb=NULL, lpFile=" + Quoted(file) +
         ", lpParameters=" + Quoted(parameters) + ", lpDirectory=" + directory +
         ", nShow=" + std::to_string(show) + "}";
}

// The command-line buffer is taken from the process-wide heap and given back.
void CheckLineBufferReleased(size_t characters) {
  std::string bytes = "0x" + [&] {
    char text[32];
    snprintf(text, sizeof text, "%zx", characters * sizeof(WCHAR));
    return std::string(text);
  }();
  std::string block;
  std::string heap = W32Format(static_cast<const void*>(ProcessHeap));
  for (const W32CallRecord& call : W32CallsNamed("HeapAlloc"))
    if (call.args.at(0) == heap && call.args.at(2) == bytes) block = call.result;
  CHECK(!block.empty());
  bool freed = false;
  for (const W32CallRecord& call : W32CallsNamed("HeapFree"))
    freed = freed || (call.args.at(0) == heap && call.args.at(2) == block);
  CHECK(freed);
}

}  // namespace

TEST(StartUpInformationFollowsTheFlags) {
  struct Case {
    uint32_t flags;
    bool failPipe;
    std::string startupFlags;
    int show;
    std::string creation;
    int inherit;
  } cases[] = {
      {0, false, "0x1", 1, "0x20", 0},
      {WaitForExit, false, "0x1", 1, "0x20", 0},
      {StartHidden, false, "0x1", 0, "0x30", 0},
      {KeepRecord | PipeOutput, false, "0x101", 1, "0x20", 1},
      {KeepRecord | PipeError | StartHidden, false, "0x101", 0, "0x20", 1},
      {KeepRecord | PipeInput | StartHidden, false, "0x101", 0, "0x20", 1},
      // The pipe bits act only with KeepRecord, and ChainInput needs a record.
      {PipeOutput, false, "0x1", 1, "0x20", 0},
      {ChainInput | StartHidden, false, "0x1", 0, "0x30", 0},
      // A pipe that cannot be made is skipped: no redirection takes effect.
      {KeepRecord | PipeInput | StartHidden, true, "0x1", 0, "0x30", 0},
  };
  for (const Case& c : cases) {
    Fixture f = Prepare();
    Text missing = f.folder + WIDE("\\missing.exe");
    if (c.failPipe) W32FailCall("CreatePipe", 1, ERROR_NOT_ENOUGH_MEMORY, false);
    W32ClearRecord();
    intptr_t result = StartProgram(missing.c_str(), WIDE("a b"), WIDE(""), c.flags);
    CHECK_EQ(result, 0);
    std::vector<W32CallRecord> creates = W32CallsNamed("CreateProcessW");
    CHECK_EQ(creates.size(), 1u);
    if (creates.size() != 1) continue;
    const std::vector<std::string>& a = creates[0].args;
    CHECK_EQ(a.at(0), std::string("NULL"));
    CHECK_EQ(a.at(1), Quoted("\"" + FromText(missing) + "\" a b"));
    CHECK_EQ(a.at(4), std::to_string(c.inherit));
    CHECK_EQ(a.at(5), c.creation);
    CHECK_EQ(a.at(6), std::string("NULL"));
    CHECK_EQ(a.at(7), std::string("NULL"));  // an empty working folder is none
    const std::string& info = a.at(8);
    CHECK(info.find("dwFlags=" + c.startupFlags + ",") != std::string::npos);
    CHECK(info.find("wShowWindow=" + std::to_string(c.show) + ",") != std::string::npos);
    if (c.startupFlags == "0x101") CHECK(info.find("NULL") == std::string::npos);  // all three filled
    // The fallback is forbidden once a bit of 0x78 is set.
    CHECK_EQ(W32CallsNamed("ShellExecuteExW").size(), (c.flags & 0x78) ? 0u : 1u);
    // Every pipe end made for the launch is closed again.
    HANDLE standard[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                          GetStdHandle(STD_ERROR_HANDLE)};
    for (HANDLE open : W32OpenHandles())
      CHECK(open == standard[0] || open == standard[1] || open == standard[2]);
    CheckLineBufferReleased(TextLength(missing.c_str()) + 3 + 4);
  }
}

TEST(CommandLinesAndTheShellFallback) {
  Fixture f = Prepare();
  WriteWholeFile(f.folder + WIDE("\\readme.pdf"), "%PDF-");
  const std::string folder = FromText(f.folder);
  struct Case {
    Text file, parameters, workingDirectory;
    std::string line;       // what CreateProcessW gets
    std::string shellInfo;  // what ShellExecuteExW gets ("" when not called)
    intptr_t result;
  } cases[] = {
      // An empty file: two quotes, then the shell with an empty file, which fails.
      {WIDE(""), WIDE(""), WIDE(""), "\"\"\"\"", ShellInfo("", "", "NULL", 1), 0},
      // A document opens through the shell, in the file's own folder...
      {f.folder + WIDE("\\readme.pdf"), WIDE("-p 2"), WIDE(""), Quoted("\"" + folder + "\\readme.pdf\" -p 2"),
       ShellInfo(folder + "\\readme.pdf", "-p 2", Quoted(folder + "\\"), 1), 1},
      // ...or in the working folder when one is given.
      {f.folder + WIDE("\\readme.pdf"), WIDE(""), f.folder, Quoted("\"" + folder + "\\readme.pdf\""),
       ShellInfo(folder + "\\readme.pdf", "", Quoted(folder), 1), 1},
      // A backslash in the first place does not make a folder.
      {WIDE("\\readme.pdf"), WIDE(""), WIDE(""), Quoted("\"\\readme.pdf\""),
       ShellInfo("\\readme.pdf", "", "NULL", 1), 0},
      {WIDE("readme.pdf"), WIDE(""), WIDE(""), Quoted("\"readme.pdf\""),
       ShellInfo("readme.pdf", "", "NULL", 1), 0},
  };
  for (const Case& c : cases) {
    SetCurrentDirectoryW(WIDE("C:\\"));
    W32ClearRecord();
    CHECK_EQ(StartProgram(c.file.c_str(), c.parameters.c_str(), c.workingDirectory.c_str()), c.result);
    std::vector<W32CallRecord> creates = W32CallsNamed("CreateProcessW");
    CHECK(creates.size() == 1 && creates[0].args.at(1) == c.line);
    std::vector<W32CallRecord> shell = W32CallsNamed("ShellExecuteExW");
    CHECK(shell.size() == 1 && shell[0].args.at(0) == c.shellInfo);
    CheckLineBufferReleased(TextLength(c.file.c_str()) + TextLength(c.parameters.c_str()) + 4);
  }
}

TEST(DocumentsAndFoldersOpenThroughTheShellWithAnUnknownProcessId) {
  Fixture f = Prepare();
  WriteWholeFile(f.folder + WIDE("\\readme.pdf"), "%PDF-");
  CreateDirectoryW((f.folder + WIDE("\\docs")).c_str(), nullptr);
  for (Text target : {f.folder + WIDE("\\readme.pdf"), f.folder + WIDE("\\docs")}) {
    for (uint32_t flags : {KeepRecord, KeepRecord | WaitForExit | StartHidden}) {
      ProgramRecord* run =
          reinterpret_cast<ProgramRecord*>(StartProgram(target.c_str(), WIDE(""), WIDE(""), flags));
      CHECK(run != nullptr);
      if (!run) continue;
      CHECK_EQ(run->processId, 0xFFFFFFFFu);
      CHECK(run->process == nullptr);  // no program of its own was started
      CHECK(run->input == nullptr && run->output == nullptr && run->error == nullptr);
      CHECK_EQ(run->flags, flags);
      std::vector<W32ShellOpen> opens = W32ShellOpens();
      CHECK(!opens.empty() && opens.back().file == target);
      CHECK(!opens.empty() && opens.back().show == ((flags & StartHidden) ? 0 : 1));
    }
    // Any redirection bit forbids the shell: nothing is started.
    for (uint32_t bit : {PipeOutput, PipeInput, PipeError, ChainInput})
      CHECK_EQ(StartProgram(target.c_str(), WIDE(""), WIDE(""), KeepRecord | bit), 0);
  }
  CHECK_EQ(W32ShellOpens().size(), 4u);
}

namespace {

// A shell that hands back a process that is still running: a helper that
// waits for input which never comes (the write end stays with the test).
Text helper;
HANDLE heldInput;
HANDLE shellProcess;
BOOL WINAPI ShellWithARunningProcess(SHELLEXECUTEINFOW* info) {
  ProgramRecord* run = reinterpret_cast<ProgramRecord*>(
      StartProgram(helper.c_str(), WIDE("cat"), WIDE(""), KeepRecord | PipeInput));
  if (!run) return FALSE;
  heldInput = run->input;
  shellProcess = run->process;
  info->hProcess = run->process;
  return TRUE;
}

}  // namespace

TEST(AWaitOnWhatTheShellStartedIsTimeLimited) {
  // What the shell opens (a folder in Explorer, a document in a viewer) may
  // stay for as long as the user keeps it: the wait has an end.
  Fixture f = Prepare();
  CreateDirectoryW((f.folder + WIDE("\\docs")).c_str(), nullptr);
  helper = f.child;
  W32SetShellHook(ShellWithARunningProcess);
  W32ClearRecord();
  // A wait that returns at once, as the limit's end would, once the shell's
  // own process is in hand; the layer's own wait serves every other handle.
  struct Wait {
    static DWORD WINAPI Quick(HANDLE handle, DWORD milliseconds) {
      if (handle == shellProcess) return milliseconds == INFINITE ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
      void* self = W32SwapCall("WaitForSingleObject", nullptr);
      DWORD result = WaitForSingleObject(handle, milliseconds);
      W32SwapCall("WaitForSingleObject", self);
      return result;
    }
  };
  W32SwapCall("WaitForSingleObject", reinterpret_cast<void*>(Wait::Quick));
  intptr_t result = StartProgram((f.folder + WIDE("\\docs")).c_str(), WIDE(""), WIDE(""), WaitForExit);
  W32SwapCall("WaitForSingleObject", nullptr);
  // Started, not seen to end, and the caller holds nothing.
  CHECK_EQ(result, StartedNotEnded);
  std::vector<W32CallRecord> waits = W32CallsNamed("WaitForSingleObject");
  CHECK_EQ(waits.size(), 1u);
  if (waits.size() == 1) {
    CHECK_EQ(waits[0].args.at(0), W32Format(static_cast<const void*>(shellProcess)));
    CHECK_EQ(waits[0].args.at(1), W32Format(ShellWaitLimit));
  }
  // The launcher closed the shell's process handle; only the test's own
  // write end of the helper's input remains (and the standard handles that
  // the helper's launch asked for).
  HANDLE standard[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                        GetStdHandle(STD_ERROR_HANDLE)};
  std::vector<HANDLE> open;
  for (HANDLE handle : W32OpenHandles())
    if (handle != standard[0] && handle != standard[1] && handle != standard[2]) open.push_back(handle);
  CHECK_EQ(open, std::vector<HANDLE>{heldInput});
  CloseHandle(heldInput);
}

namespace {

BOOL WINAPI StillActive(HANDLE, LPDWORD code) {
  *code = STILL_ACTIVE;
  return TRUE;
}

}  // namespace

TEST(AWaitThatFailsOrAProgramStillActiveIsNoEnd) {
  // A failed wait is no end: the program may run on, and its exit code, read
  // then, would be STILL_ACTIVE (259) taken for one.
  Fixture f = Prepare();
  W32FailCall("WaitForSingleObject", 1, ERROR_INVALID_HANDLE, false);
  CHECK_EQ(RunProgram(f.child.c_str(), WIDE("exit 5"), f.folder.c_str()), NoExitCode);
  W32FailCall("WaitForSingleObject", 1, ERROR_INVALID_HANDLE, false);
  CHECK_EQ(StartProgram(f.child.c_str(), WIDE("exit 3"), f.folder.c_str(), WaitForExit), StartedNotEnded);
  W32ClearFaults();
  // A wait that ended but a program that still says STILL_ACTIVE.
  W32SwapCall("GetExitCodeProcess", reinterpret_cast<void*>(StillActive));
  CHECK_EQ(RunProgram(f.child.c_str(), WIDE("exit 5"), f.folder.c_str()), NoExitCode);
  W32SwapCall("GetExitCodeProcess", nullptr);
  // Nothing is left open either way.
  W32AwaitChildren();
  CHECK(W32OpenHandles().empty());
  CHECK(ProgramRecords() == nullptr);
}

TEST(NoShellFallbackNeverAsksTheShell) {
  // A folder that bears a program's name: CreateProcessW refuses it, and the
  // shell, which would open the folder, is not asked.
  Fixture f = Prepare();
  Text folder = f.folder + WIDE("\\7za.exe");
  CreateDirectoryW(folder.c_str(), nullptr);
  for (uint32_t flags : {NoShellFallback, NoShellFallback | WaitForExit | KeepRecord}) {
    W32ClearRecord();
    CHECK_EQ(StartProgram(folder.c_str(), WIDE(" e -y"), f.folder.c_str(), flags), 0);
    CHECK_EQ(W32CallsNamed("CreateProcessW").size(), 1u);
    CHECK(W32CallsNamed("ShellExecuteExW").empty());
    CHECK(ProgramRecords() == nullptr);
    CHECK(W32OpenHandles().empty());
    // Every block taken for the launch (the line, the record) is given back.
    CHECK_EQ(W32CallsNamed("HeapAlloc").size(), W32CallsNamed("HeapFree").size());
  }
  // Without the bit the same request goes to the shell.
  CHECK_EQ(StartProgram(folder.c_str(), WIDE(""), f.folder.c_str()), 1);
  CHECK_EQ(W32ShellOpens().size(), 1u);
}

namespace {

// A heap that has no block of a record's size.
LPVOID WINAPI HeapWithoutRecords(HANDLE heap, DWORD flags, SIZE_T bytes) {
  if (bytes == sizeof(ProgramRecord)) return nullptr;
  void* self = W32SwapCall("HeapAlloc", nullptr);
  LPVOID block = HeapAlloc(heap, flags, bytes);
  W32SwapCall("HeapAlloc", self);
  return block;
}

}  // namespace

TEST(ALaunchWhoseRecordCannotBeHadStartsNothing) {
  // The record is had first; without it nothing starts, through CreateProcessW
  // or the shell, and the result says so.
  Fixture f = Prepare();
  WriteWholeFile(f.folder + WIDE("\\readme.pdf"), "%PDF-");
  for (Text file : {f.child, f.folder + WIDE("\\readme.pdf")}) {
    W32ClearRecord();
    W32SwapCall("HeapAlloc", reinterpret_cast<void*>(HeapWithoutRecords));
    CHECK_EQ(StartProgram(file.c_str(), WIDE("exit 0"), f.folder.c_str(), KeepRecord | WaitForExit), 0);
    W32SwapCall("HeapAlloc", nullptr);
    CHECK(W32CallsNamed("CreateProcessW").empty());
    CHECK(W32CallsNamed("ShellExecuteExW").empty());
    CHECK(ProgramRecords() == nullptr);
    CHECK(W32OpenHandles().empty());
  }
  // A shell launch without KeepRecord closes the process that it was handed.
  W32ClearRecord();
  CHECK_EQ(StartProgram((f.folder + WIDE("\\readme.pdf")).c_str(), WIDE(""), WIDE(""), WaitForExit), 1);
  CHECK_EQ(W32CallsNamed("ShellExecuteExW").size(), 1u);
  CHECK(W32OpenHandles().empty());
}

TEST(TheProgramSearchGoesByWindowsOrder) {
  // The same name in several folders; the one found first writes its folder.
  const char* places[] = {"module", "current", "system", "windows", "path", "working"};
  struct Case {
    std::vector<std::string> holders;
    Text name;
    std::string found;  // "" when nothing is started
  } cases[] = {
      {{"module", "current", "system", "windows", "path"}, WIDE("tool.exe"), "module\n"},
      {{"current", "system", "windows", "path"}, WIDE("tool.exe"), "current\n"},
      {{"system", "windows", "path"}, WIDE("tool.exe"), "system\n"},
      {{"windows", "path"}, WIDE("tool.exe"), "windows\n"},
      {{"path"}, WIDE("tool.exe"), "path\n"},
      // ".exe" is added to a name without an extension.
      {{"current", "path"}, WIDE("TOOL"), "current\n"},
      // The working folder takes no part in the search.
      {{"working"}, WIDE("tool.exe"), ""},
  };
  for (const Case& c : cases) {
    Fixture f = Prepare();
    for (const char* place : places)
      CreateDirectoryW((f.folder + WIDE("\\") + ToText(place)).c_str(), nullptr);
    W32SetModuleFolder(f.folder + u"\\module");
    SetCurrentDirectoryW((f.folder + WIDE("\\current")).c_str());
    W32SetSpecialFolder(CSIDL_SYSTEM, f.folder + u"\\system");
    W32SetSpecialFolder(CSIDL_WINDOWS, f.folder + u"\\windows");
    W32SetSearchPath(f.folder + u"\\nowhere;" + f.folder + u"\\path");
    for (const std::string& holder : c.holders)
      MakeProgram(f.folder + WIDE("\\") + ToText(holder) + WIDE("\\tool.exe"),
                  "#!/bin/sh\necho " + holder + "\n");
    Text working = f.folder + WIDE("\\working");
    std::string out = RunForOutput(c.name, WIDE(""), working);
    CHECK_EQ(out, c.found.empty() ? std::string("<not started>") : c.found);
  }
}

TEST(ANonInheritableDuplicateThatCannotBeMadeLeavesTheEndAsItWas) {
  Fixture f = Prepare();
  W32FailCall("DuplicateHandle", 1, ERROR_NOT_ENOUGH_MEMORY, false);
  ProgramRecord* run = reinterpret_cast<ProgramRecord*>(
      StartProgram(f.child.c_str(), WIDE("report"), f.folder.c_str(), KeepRecord | PipeOutput));
  CHECK(run != nullptr);
  if (!run) return;
  // The launch went on; the caller's end stayed the inheritable one it was.
  CHECK(Inheritable(run->output));
  CHECK_EQ(ReadAll(run->output), "\"" + FromText(f.child) + "\" report\n" + AsChildSeesIt(f.folder) + "\n");
  CloseHandle(run->output);
  CloseHandle(run->process);
}

TEST(TheLauncherTableClosesItsEntriesHandles) {
  Fixture f = Prepare();
  ObjectTable* table = LauncherObjects();
  CHECK(table != nullptr);
  if (!table) return;
  CHECK_EQ(table->slotCount, 4);
  HANDLE read = nullptr, write = nullptr;
  CHECK(CreatePipe(&read, &write, nullptr, 0));
  intptr_t number = 5;
  HANDLE* entry = static_cast<HANDLE*>(ObtainObject(table, &number));
  CHECK(entry != nullptr);
  if (!entry) return;
  *entry = read;
  CHECK_EQ(table->slotCount, 9);
  W32ClearRecord();
  ReleaseAllObjects(table);
  CHECK_EQ(W32CallLines({"CloseHandle"}), std::vector<std::string>{"CloseHandle(" + W32Format(read) + ")"});
  CHECK(FindObject(table, 5) == nullptr);
  CloseHandle(write);
}

TEST(StartUpMakesTheLockThatGuardsTheRecords) {
  Fixture f = Prepare();
  W32ClearRecord();
  ProgramRecord* run = reinterpret_cast<ProgramRecord*>(
      StartProgram(f.child.c_str(), WIDE("exit 0"), f.folder.c_str(), KeepRecord | WaitForExit));
  CHECK(run != nullptr);
  if (run) CloseHandle(run->process);
  std::vector<std::string> calls =
      W32CallLines({"CreateProcessW", "WaitForSingleObject", "EnterCriticalSection", "LeaveCriticalSection"});
  CHECK_EQ(calls.size(), 4u);
  if (calls.size() == 4) {
    CHECK(calls[0].rfind("CreateProcessW(", 0) == 0);
    CHECK(calls[1].rfind("WaitForSingleObject(", 0) == 0 &&
          calls[1].find(", 0xffffffff)") != std::string::npos);
    CHECK(calls[2].rfind("EnterCriticalSection(", 0) == 0);
    CHECK(calls[3].rfind("LeaveCriticalSection(", 0) == 0);
  }
}

#endif

TEST(EndWithCallerRunsTheProgramInAJobAndGivesItsExitCode) {
  // Suspended, in a job that kills on close, resumed: the program runs as
  // ever and its exit code comes back; the job is closed after the wait.
  Fixture f = Prepare();
  LaunchJobError = 1;
  CHECK_EQ(RunProgram(f.child.c_str(), WIDE("exit 5"), f.folder.c_str(), NoShellFallback | EndWithCaller), 5);
  CHECK_EQ(LaunchJobError, 0u);
  CHECK_EQ(StartProgram(f.child.c_str(), WIDE("exit 3"), f.folder.c_str(), WaitForExit | EndWithCaller), 1);
  CHECK_EQ(LaunchJobError, 0u);
#ifndef _WIN32
  W32AwaitChildren();
  CHECK(W32OpenHandles().empty());  // the jobs closed with the processes
#endif
  CHECK(ProgramRecords() == nullptr);
}
