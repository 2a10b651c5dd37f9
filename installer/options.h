// The installer's switches, for deployment tools that run it with nobody at
// the screen:
//   /S           silent: no message box at all (the question counts as
//                answered Yes), the archiver's console hidden, Explorer and
//                the tool not started; the exit code tells the outcome
//   /LOG=<path>  a UTF-8 log of every step (log.h)
// Each is a whole argument, split by the system's own rules (those of
// CommandLineToArgvW, without its allocation), in any letter case, anywhere
// after the program's name; every other argument is ignored.
#pragma once

#include "../platform/win32.h"

struct InstallerOptions {
  bool Silent;
  const WCHAR* LogPath;  // nullptr without /LOG=
};
extern InstallerOptions Options;

// Reads the switches from a command line as GetCommandLineW gives it,
// without asking for memory. The log's path stays for the whole run, as the
// program's variables do.
void ReadOptions(const WCHAR* commandLine);

// Splits one argument off a command line as CommandLineToArgvW would: copies
// the argument that begins at *at into into (cut to capacity - 1 characters,
// ended with 0) and moves *at past it. program: the first argument, the
// program's name, which has rules of its own. False, and into untouched, when
// no argument is left.
bool NextArgument(const WCHAR** at, bool program, WCHAR* into, size_t capacity);
