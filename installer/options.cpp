#include "options.h"


InstallerOptions Options;

// True when argument begins with pattern (ASCII, its letters in lower case),
// letters in either case.
static bool BeginsWith(const WCHAR* argument, const char* pattern) {
  for (; *pattern; ++argument, ++pattern)
    if (*argument != *pattern && !(*pattern >= 'a' && (*argument | 0x20) == *pattern)) return false;
  return true;
}

void ReadOptions(const WCHAR* commandLine) {
  Options.Silent = false;
  Options.LogPath = nullptr;
  int count = 0;
  WCHAR** arguments = commandLine ? CommandLineToArgvW(commandLine, &count) : nullptr;
  for (int i = 1; i < count; ++i) {
    if (BeginsWith(arguments[i], "/s") && !arguments[i][2]) Options.Silent = true;
    if (BeginsWith(arguments[i], "/log=")) Options.LogPath = arguments[i] + 5;
  }
}
