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

struct ProgramRecord {
  HANDLE process;
  uint32_t processId;  // 0xFFFFFFFF when started through the shell
  HANDLE input;        // the caller's ends of the pipes, or none
  HANDLE output;
  HANDLE error;
  uint32_t flags;
  ProgramRecord* next;  // the process-wide list, newest first
};

// Makes the lock of the ProgramRecord list and the launcher's ObjectTable.
void LauncherStartup();
// The launcher's table of numbered objects (one handle each) and the records
// of the launches made with KeepRecord, newest first.
struct ObjectTable;
ObjectTable* LauncherObjects();
ProgramRecord* ProgramRecords();
// 0 when nothing was started; 1 when a program was started (and, with
// WaitForExit, has ended); with KeepRecord, the new ProgramRecord instead of 1.
intptr_t StartProgram(const WCHAR* file);
intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory);
intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                      uint32_t flags);
intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                      uint32_t flags, ProgramRecord* earlier);
