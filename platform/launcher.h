// The program launcher: CreateProcessW first, the shell as the fallback.
#pragma once

#include "win32.h"

const uint32_t WaitForExit = 0x01;
const uint32_t StartHidden = 0x02;
const uint32_t KeepRecord = 0x04;
const uint32_t PipeOutput = 0x08;
const uint32_t PipeInput = 0x10;
const uint32_t PipeError = 0x20;
const uint32_t ChainInput = 0x40;
// The request goes to CreateProcessW only, never to the shell: for a program
// that must be a program, where a document or a folder of its name must not
// be opened instead.
const uint32_t NoShellFallback = 0x80;
// The program ends with the caller: it is started suspended
// (CREATE_SUSPENDED), put into a job object of its own that kills it when
// the job's last handle closes (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), and
// only then resumed. The launch closes the job once it has seen the program
// end (RunProgram, or StartProgram with WaitForExit); otherwise the job stays
// open until the caller's process ends, which closes it, on Windows however
// the process ends, killed included. A job that cannot be made, limited or
// assigned does not stop the launch: the program runs without it, and
// LaunchJobError tells why. A program that cannot be resumed is terminated
// and counts as not started. Only for CreateProcessW: a launch through the
// shell gets no job.
const uint32_t EndWithCaller = 0x100;
// The Windows error code of the job call that failed in the last launch
// with EndWithCaller (the program then ran outside a job); 0 when it ran in
// its job, or when no such launch was made.
extern DWORD LaunchJobError;

// A program started through the shell is waited for (WaitForExit) at most this
// many milliseconds: what the shell starts may be a viewer or a window that
// stays open for as long as the user keeps it.
const DWORD ShellWaitLimit = 30000;

struct ProgramRecord {
  HANDLE process;
  uint32_t processId;  // 0xFFFFFFFF when started through the shell
  HANDLE input;        // the caller's ends of the pipes, or none
  HANDLE output;
  HANDLE error;
  uint32_t flags;
  ProgramRecord* next;  // the process-wide list, newest first
};

// Not used by the installer, there for the launcher's full interface (tests
// use them): LauncherObjects, ProgramRecords, KeepRecord and the pipe bits.

// Makes the lock of the ProgramRecord list and the launcher's ObjectTable.
void LauncherStartup();
// The launcher's table of numbered objects (one handle each) and the records
// of the launches made with KeepRecord, newest first.
struct ObjectTable;
ObjectTable* LauncherObjects();
ProgramRecord* ProgramRecords();

// StartProgram's result for WaitForExit without KeepRecord when the program
// was started but not seen to end: the shell's program outlasted
// ShellWaitLimit, or the wait itself failed. It may still be running.
const intptr_t StartedNotEnded = 2;
// 0 when nothing was started; 1 when a program was started (and, with
// WaitForExit, has ended), or StartedNotEnded; with KeepRecord, the new
// ProgramRecord instead (the caller holds the process and can ask it). A
// missing text counts as empty. The record is had before anything starts:
// when it cannot be, nothing starts. WaitForExit is refused with 0, before
// anything is started or opened, when the launch would make a pipe that the
// caller keeps (KeepRecord with PipeOutput, PipeError, or PipeInput where no
// earlier output is chained in): the caller gets its ends only after the
// wait, so a program that fills its output pipe or reads its input to the end
// would never end.
intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters = nullptr,
                      const WCHAR* workingDirectory = nullptr, uint32_t flags = 0,
                      ProgramRecord* earlier = nullptr);

// RunProgram's result when there is no exit code: nothing was started, the
// shell handed back no process, the wait failed or timed out, or the program
// is still running (STILL_ACTIVE).
const intptr_t NoExitCode = -1;
// Starts a program, waits for it to end and gives its exit code (0 to
// 0xFFFFFFFF), or NoExitCode. Of the flags only StartHidden,
// NoShellFallback and EndWithCaller count. Nothing of the launch is left open or kept.
// *started, when asked for, tells whether a program was started at all (it
// may have been, without an exit code).
intptr_t RunProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                    uint32_t flags = 0, bool* started = nullptr);
