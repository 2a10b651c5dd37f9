// A small program for the launcher's tests to start, built for both images.
// It tells what it was given, as a started program sees it:
//
//   (no argument) or "report"   writes its command line and its current folder,
//                               one a line, to standard output
//   "cat"                       copies standard input to standard output
//   "exit" N                    ends with exit code N
//   "e" ...                     stands in for the archiver: appends
//                               "<command line>|<current folder>" to the file that
//                               BREVMARK_CHILD_LOG names, and ends with 2 when the
//                               command line holds the text of BREVMARK_CHILD_FAIL
//
// On the host the layer hands the exact command line over in
// W32LAYER_COMMAND_LINE; on Windows it is GetCommandLineW's.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

static std::string CommandLine() {
#ifdef _WIN32
  std::string out;
  for (const wchar_t* at = GetCommandLineW(); *at; ++at) out.push_back(static_cast<char>(*at));
  return out;
#else
  const char* line = getenv("W32LAYER_COMMAND_LINE");
  return line ? line : "";
#endif
}

static std::string CurrentFolder() {
#ifdef _WIN32
  wchar_t buffer[1024];
  DWORD length = GetCurrentDirectoryW(1024, buffer);
  std::string out;
  for (DWORD i = 0; i < length; ++i) out.push_back(static_cast<char>(buffer[i]));
  return out;
#else
  char buffer[4096];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
#endif
}

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
#endif
  std::string mode = argc > 1 ? argv[1] : "report";
  if (mode == "report") {
    printf("%s\n%s\n", CommandLine().c_str(), CurrentFolder().c_str());
    return 0;
  }
  if (mode == "cat") {
    int c;
    while ((c = getchar()) != EOF) putchar(c);
    return 0;
  }
  if (mode == "exit" && argc > 2) return atoi(argv[2]);
  if (mode == "e") {
    const char* log = getenv("BREVMARK_CHILD_LOG");
    if (log) {
      if (FILE* out = fopen(log, "a")) {
        fprintf(out, "%s|%s\n", CommandLine().c_str(), CurrentFolder().c_str());
        fclose(out);
      }
    }
    const char* fail = getenv("BREVMARK_CHILD_FAIL");
    return fail && *fail && CommandLine().find(fail) != std::string::npos ? 2 : 0;
  }
  return 3;
}
