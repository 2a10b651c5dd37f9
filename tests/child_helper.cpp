// A small program for the launcher's tests to start, built for both images.
// It tells what it was given, as a started program sees it:
//
//   (no argument) or "report"   writes its command line and its current folder,
//                               one a line, to standard output
//   "cat"                       copies standard input to standard output
//   "exit" N                    ends with exit code N
//   "handles" H...              ends with a code of one bit for each handle
//                               value H (decimal), from bit 0: set when the
//                               program holds that handle
//   "feed" H                    writes "fed\n" into the handle value H and
//                               closes it, then copies standard input to
//                               standard output; "no handle\n" first instead
//                               when it holds no pipe of that value
//   "window"                    (Windows) opens a window, brings it to the
//                               front, writes its handle value (decimal) and
//                               serves it until standard input ends
//   "note" FILE                 writes "<command line>|<current folder>" into
//                               FILE (relative to the current folder)
//   "e" ...                     stands in for the archiver: appends
//                               "<command line>|<current folder>" to the file that
//                               BREVMARK_CHILD_LOG names, and ends with 2 when the
//                               command line holds the text of BREVMARK_CHILD_FAIL
//
// On the host the layer hands the exact command line over in
// W32LAYER_COMMAND_LINE, and the handles that it inherited as
// "handle=descriptor" pairs in W32LAYER_HANDLES; on Windows they are
// GetCommandLineW's and the handles themselves.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>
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

#ifndef _WIN32
// The descriptor behind an inherited handle value, or -1.
static int Inherited(unsigned long handle) {
  const char* pairs = getenv("W32LAYER_HANDLES");
  std::string text = pairs ? pairs : "";
  size_t at = 0;
  while (at < text.size()) {
    size_t comma = text.find(',', at);
    if (comma == std::string::npos) comma = text.size();
    std::string pair = text.substr(at, comma - at);
    size_t equals = pair.find('=');
    if (equals != std::string::npos && strtoul(pair.c_str(), nullptr, 10) == handle) {
      int descriptor = atoi(pair.c_str() + equals + 1);
      return fcntl(descriptor, F_GETFD) >= 0 ? descriptor : -1;
    }
    at = comma + 1;
  }
  return -1;
}
#endif

static bool Holds(unsigned long handle) {
#ifdef _WIN32
  DWORD flags;
  return GetHandleInformation(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), &flags) != 0;
#else
  return Inherited(handle) >= 0;
#endif
}

// Writes the text into a pipe that the program holds by that value, and closes it.
static bool FeedAndClose(unsigned long handle, const char* text) {
#ifdef _WIN32
  HANDLE pipe = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle));
  DWORD written = 0;
  if (GetFileType(pipe) != FILE_TYPE_PIPE) return false;
  bool fed =
      WriteFile(pipe, text, static_cast<DWORD>(strlen(text)), &written, nullptr) && written == strlen(text);
  CloseHandle(pipe);
  return fed;
#else
  int descriptor = Inherited(handle);
  struct stat info;
  if (descriptor < 0 || fstat(descriptor, &info) != 0 || !S_ISFIFO(info.st_mode)) return false;
  bool fed = write(descriptor, text, strlen(text)) == static_cast<ssize_t>(strlen(text));
  close(descriptor);
  return fed;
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
  if (mode == "handles") {
    int held = 0;
    for (int i = 2; i < argc && i < 10; ++i) held |= Holds(strtoul(argv[i], nullptr, 10)) ? 1 << (i - 2) : 0;
    return held;
  }
  if (mode == "feed" && argc > 2) {
    if (!FeedAndClose(strtoul(argv[2], nullptr, 10), "fed\n")) printf("no handle\n");
    fflush(stdout);
    int c;
    while ((c = getchar()) != EOF) putchar(c);
    return 0;
  }
#ifdef _WIN32
  if (mode == "window") {
    WNDCLASSW type = {};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = L"BrevmarkChildWindow";
    RegisterClassW(&type);
    HWND window = CreateWindowExW(0, type.lpszClassName, L"child", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 60,
                                  240, 160, nullptr, nullptr, type.hInstance, nullptr);
    SetForegroundWindow(window);
    printf("%llu\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(window)));
    fflush(stdout);
    DWORD mainThread = GetCurrentThreadId();
    std::thread input([mainThread] {
      while (getchar() != EOF) {
      }
      PostThreadMessageW(mainThread, WM_QUIT, 0, 0);
    });
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    input.join();
    return 0;
  }
#endif
  if (mode == "note" && argc > 2) {
    FILE* out = fopen(argv[2], "w");
    if (!out) return 4;
    fprintf(out, "%s|%s", CommandLine().c_str(), CurrentFolder().c_str());
    fclose(out);
    return 0;
  }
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
