// The process's command line, and its split into arguments by the rules of
// SHELL32's CommandLineToArgvW. The host image's start sets the line from its
// own arguments; a test sets it as it needs.
#include "w32internal.h"

const char16_t W32DefaultProgramName[] = u"BrevmarkForMaxwell.exe";

namespace {

const std::u16string programName = W32DefaultProgramName;
std::u16string commandLine = programName;

// The last split's arguments. Windows hands them out in one block that the
// caller frees with LocalFree; here they live until the next split or reset.
std::vector<std::u16string> arguments;
std::vector<WCHAR*> argumentList;

bool Blank(char16_t c) { return c == u' ' || c == u'\t'; }

// The program's name: everything up to the next double quote when the line
// begins with one (the next argument starts right after that quote), else up
// to the first blank or tab, quotes and backslashes included.
std::u16string ProgramName(const WCHAR** at) {
  const WCHAR* p = *at;
  std::u16string name;
  if (*p == u'"') {
    for (++p; *p && *p != u'"'; ++p) name += *p;
    if (*p) ++p;
  } else {
    for (; *p && !Blank(*p); ++p) name += *p;
  }
  *at = p;
  return name;
}

// Every later argument: a run of characters up to a blank or tab outside
// double quotes, in which 2n backslashes before a quote give n and the quote
// opens or closes a quoted part, 2n + 1 give n and the quote itself, other
// backslashes stay as they are, and inside a quoted part two quotes give one
// and close the part.
bool NextArgument(const WCHAR** at, std::u16string* argument) {
  const WCHAR* p = *at;
  while (Blank(*p)) ++p;
  if (!*p) return false;
  argument->clear();
  bool quoted = false;
  while (*p && (quoted || !Blank(*p))) {
    size_t backslashes = 0;
    while (p[backslashes] == u'\\') ++backslashes;
    if (p[backslashes] != u'"') {
      argument->append(p, backslashes ? backslashes : 1);
      p += backslashes ? backslashes : 1;
      continue;
    }
    argument->append(backslashes / 2, u'\\');
    p += backslashes;
    if (backslashes % 2) {
      *argument += u'"';
    } else if (quoted && p[1] == u'"') {
      *argument += u'"';
      ++p;
      quoted = false;
    } else {
      quoted = !quoted;
    }
    ++p;
  }
  *at = p;
  return true;
}

LPWSTR GetCommandLineWImpl() { return &commandLine[0]; }

LPWSTR* CommandLineToArgvWImpl(LPCWSTR line, int* count) {
  if (!count) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  arguments.clear();
  if (!line || !*line) {
    arguments.push_back(programName);  // the program's own name, as Windows gives it
  } else {
    arguments.push_back(ProgramName(&line));
    std::u16string argument;
    while (NextArgument(&line, &argument)) arguments.push_back(argument);
  }
  argumentList.clear();
  for (std::u16string& argument : arguments) argumentList.push_back(&argument[0]);
  argumentList.push_back(nullptr);
  *count = static_cast<int>(arguments.size());
  return argumentList.data();
}

void Forget() {
  commandLine = programName;
  arguments.clear();
  argumentList.clear();
}
int registered = W32OnReset(Forget);

}  // namespace

void W32SetCommandLine(const std::u16string& line) { commandLine = line; }

std::u16string W32QuoteCommandLine(const std::vector<std::string>& words) {
  std::u16string line;
  for (size_t i = 0; i < words.size(); ++i) {
    std::u16string word = W32Utf16(words[i]);
    if (i) line += u' ';
    if (i && !word.empty() && word.find_first_of(u" \t\"") == std::u16string::npos) {
      line += word;
      continue;
    }
    line += u'"';
    size_t backslashes = 0;
    for (char16_t c : word) {
      // Before a quote each backslash is doubled and the quote escaped; the
      // program's name knows no escapes.
      if (c == u'"' && i) line.append(backslashes + 1, u'\\');
      backslashes = c == u'\\' ? backslashes + 1 : 0;
      line += c;
    }
    if (i) line.append(backslashes, u'\\');  // doubled before the closing quote
    line += u'"';
  }
  return line;
}

LPWSTR WINAPI GetCommandLineW(void) {
  return W32Invoke("GetCommandLineW", GetCommandLineWImpl, static_cast<LPWSTR>(nullptr));
}

LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR line, int* count) {
  return W32Invoke("CommandLineToArgvW", CommandLineToArgvWImpl, static_cast<LPWSTR*>(nullptr), line, count);
}
