// Placeholder until the launcher lands: nothing is started.
#include "launcher.h"

void LauncherStartup() {}
intptr_t StartProgram(const WCHAR* file) { return StartProgram(file, nullptr, nullptr, 0, nullptr); }
intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory) {
  return StartProgram(file, parameters, workingDirectory, 0, nullptr);
}
intptr_t StartProgram(const WCHAR* file, const WCHAR* parameters, const WCHAR* workingDirectory,
                      uint32_t flags) {
  return StartProgram(file, parameters, workingDirectory, flags, nullptr);
}
intptr_t StartProgram(const WCHAR*, const WCHAR*, const WCHAR*, uint32_t, ProgramRecord*) { return 0; }
