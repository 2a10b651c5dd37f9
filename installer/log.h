// The installation's log, when /LOG=<path> asks for one: a UTF-8 text file
// without a byte-order mark, one line per step, each ended by CR LF:
//   folder made: <path>                 folder found: <path>
//   file written: <path> (<n> bytes)    missing: <path or item><why>
//   scene unpacked: <archive> (archiver exit code <n>)
//   scene not unpacked: <archive> (archiver exit code <n>)
//   scene not unpacked: <archive> (archiver exit code 0, but <member> is missing)
//   scene not unpacked: <archive> (archiver exit code 0, but <member> has not its <n> bytes)
//   scene not unpacked: <archive> (the archiver was not written by this installation)
//   scene left incomplete: <archive> (its members are removed)
//   scene member removed: <member>      scene member not removed: <member><why>
//   archiver run without a job: <archive> (it would outlive a killed installer)<why>
//   archive not deleted: <archive><why>
//   not started: <tool> (the tool was not written by this installation)
//   image damaged: the payload does not match its checksum
//   folder of another user: <path> (nothing installed)
//   folder not protected: <path> (nothing installed)<why>
//   no uninstall entry: the uninstaller was not written
//   uninstall entry written: HKEY_CURRENT_USER\<key>
//   exit code: <n>
// The uninstaller's log (uninstaller/removal.cpp) has, with the same <why>:
//   answer No: nothing removed           question not shown: nothing removed
//   removed: <path>                      not removed: <path or item><why>
//   removed: <uninstaller> (moved to <aside copy> while it runs)
//   removed: HKEY_CURRENT_USER\<key>
//   folder removed: <path>               folder not removed: <path><why>
//   folder kept: <path> (it holds what the installation did not make)
//   kept: <path>                         put back: <uninstaller>
//   not put back: <aside copy><why>
//   to be deleted when Windows starts: <aside folder>
//   left among the temporary files: <aside folder><why>
//   exit code: <n>
// A scene whose archiver could not be started or gave no exit code has
// "(archiver exit code none)<why>". <why> is the Windows error code of the
// call that failed and the system's text for it, " (error 5: Access is
// denied.)", or the code alone, " (error 5)", when the system has no text
// for it; it is left out where no Windows call gave a reason (a write that
// reported success but fell short). A scene that the archiver ran on but
// could not unpack has its reason, the exit code, on its own line, not on
// its "missing:" line. Writing the log takes no memory beyond the file
// writer's own, and nothing that happens to it changes the installation: a
// log that cannot be made or written is simply not there, or shorter.
#pragma once

#include "../platform/win32.h"

void OpenLog(const WCHAR* path);  // no log for an empty path
// One line: format is ASCII text in which %s stands for the next argument, a
// UTF-16 text (nullptr: nothing), %u for the next, a uint32_t in decimal, and
// %e for the next, a Windows error code (uint32_t) written as <why> above.
// Every other % (%d, %%, one at the end) is written as it is, taking no
// argument.
void Log(const char* format, ...);
void CloseLog();
// The end of a program's run: the line "exit code: <n>" with
// Program.ExitCode, the log closed, the process ended with that code.
[[noreturn]] void FinishRun();
