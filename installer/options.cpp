#include "options.h"

InstallerOptions Options;

// True when argument begins with pattern (ASCII, its letters in lower case),
// letters in either case.
static bool BeginsWith(const WCHAR* argument, const char* pattern) {
  for (; *pattern; ++argument, ++pattern)
    if (*argument != *pattern && !(*pattern >= 'a' && (*argument | 0x20) == *pattern)) return false;
  return true;
}

static bool IsBlank(WCHAR c) { return c == ' ' || c == '\t'; }

bool NextArgument(const WCHAR** at, bool program, WCHAR* into, size_t capacity) {
  const WCHAR* p = *at;
  size_t length = 0;
  auto put = [&](WCHAR c) {
    if (length + 1 < capacity) into[length++] = c;
  };
  if (program) {
    // The program's name: within quotes up to the next quote, else up to the
    // first blank; backslashes and quotes inside count as they are.
    if (*p == '"') {
      for (++p; *p && *p != '"'; ++p) put(*p);
      if (*p) ++p;
    } else {
      for (; *p && !IsBlank(*p); ++p) put(*p);
    }
  } else {
    while (IsBlank(*p)) ++p;
    if (!*p) {
      *at = p;
      return false;
    }
    bool quoted = false;
    while (*p && (quoted || !IsBlank(*p))) {
      if (*p == '\\') {
        // Backslashes count only before a quote: each pair gives one, an odd
        // one makes the quote a character.
        size_t count = 0;
        for (; *p == '\\'; ++p) ++count;
        for (size_t i = 0; i < (*p == '"' ? count / 2 : count); ++i) put('\\');
        if (*p == '"' && count % 2) {
          put('"');
          ++p;
        }
      } else if (*p == '"') {
        // Two quotes within a quoted part give one and end the part.
        if (quoted && p[1] == '"') {
          put('"');
          ++p;
        }
        quoted = !quoted;
        ++p;
      } else {
        put(*p++);
      }
    }
  }
  if (capacity) into[length] = 0;
  *at = p;
  return true;
}

// A command line holds at most 32,767 characters, and so does each argument.
static const size_t ArgumentCapacity = 32768;
static WCHAR argument[ArgumentCapacity];
static WCHAR logPath[ArgumentCapacity];

void ReadOptions(const WCHAR* commandLine) {
  Options.Silent = false;
  Options.LogPath = nullptr;
  if (!commandLine) return;
  // Split here, without asking for memory: a split that could fail would
  // turn the switches off, and a silent installation into one that waits
  // for an answer that nobody gives.
  const WCHAR* at = commandLine;
  NextArgument(&at, true, argument, ArgumentCapacity);
  while (NextArgument(&at, false, argument, ArgumentCapacity)) {
    if (BeginsWith(argument, "/s") && !argument[2]) Options.Silent = true;
    if (BeginsWith(argument, "/log=")) {
      size_t i = 0;
      for (; argument[5 + i]; ++i) logPath[i] = argument[5 + i];
      logPath[i] = 0;
      Options.LogPath = logPath;
    }
  }
}
