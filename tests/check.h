// A small test harness that builds for both images: the host (over our
// Win32 layer) and Windows (run under Wine). Tests register themselves with
// TEST, check with CHECK and CHECK_EQ, and mark a known difference between
// Wine and Windows with WINE_DIFFERENCE, which fails once Wine stops differing.
#pragma once

#include <stdint.h>

#include <sstream>
#include <string>
#include <vector>

#include "../platform/win32.h"

typedef std::basic_string<WCHAR> Text;

int RegisterTest(const char* name, void (*body)());
void ReportFailure(const char* file, int line, const std::string& what);
bool RunningUnderWine();

#define TEST(name)                                         \
  static void name();                                      \
  static int name##Registered = RegisterTest(#name, name); \
  static void name()

#define CHECK(condition)                                                          \
  do {                                                                            \
    if (!(condition)) ReportFailure(__FILE__, __LINE__, "CHECK(" #condition ")"); \
  } while (0)

#define CHECK_EQ(actual, expected)                                                                       \
  do {                                                                                                   \
    auto&& actualValue = (actual);                                                                       \
    auto&& expectedValue = (expected);                                                                   \
    if (!(actualValue == expectedValue))                                                                 \
      ReportFailure(__FILE__, __LINE__,                                                                  \
                    std::string(#actual " == " #expected ": got ") + Show(actualValue) + ", expected " + \
                        Show(expectedValue));                                                            \
  } while (0)

// Windows' documented behaviour is `condition`; Wine is known to differ. On the
// host and on Windows it is an ordinary check; under Wine it must still fail,
// so that the mark is taken away once Wine behaves.
#define WINE_DIFFERENCE(condition)                                                              \
  do {                                                                                          \
    bool holds = (condition);                                                                   \
    if (RunningUnderWine()) {                                                                   \
      if (holds) ReportFailure(__FILE__, __LINE__, "Wine now behaves as Windows: " #condition); \
    } else if (!holds) {                                                                        \
      ReportFailure(__FILE__, __LINE__, "CHECK(" #condition ")");                               \
    }                                                                                           \
  } while (0)

std::string Show(const Text& text);
std::string Show(const WCHAR* text);
std::string Show(const std::string& text);
std::string Show(const char* text);
std::string Show(bool value);
template <class T>
std::string Show(const T& value) {
  std::ostringstream out;
  out << value;
  return out.str();
}
template <class T>
std::string Show(const std::vector<T>& values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) out += (i ? ",\n  " : "\n  ") + Show(values[i]);
  return out + "]";
}

Text ToText(const std::string& ascii);
std::string FromText(const Text& text);

// A new, empty folder for one test, as a Windows path ("C:\...", no trailing
// backslash). On the host, drive C: is first mapped to a fresh host folder and
// the layer is reset.
Text FreshTestFolder();
// True when an open was refused; a handle that was given anyway is closed, so
// that a wrong answer does not hold the file for the checks that follow.
bool Refused(HANDLE file);
// Wine run by root opens whatever the host lets root open, read-only files for
// writing among them; Windows and our layer refuse.
bool WineRunsAsRoot();

// The platform services on fresh heaps, for tests that call them without a
// whole start-up; what the last test left open is released first, as shut-down
// does.
void StartServices();
// Message boxes inside a test. From AnswerBoxes on, every box that the
// calling thread opens is answered with `button` once it is open and
// `whileOpen` (when given) has looked at it and returned true; false leaves
// the box open and asks again a moment later. StopAnsweringBoxes ends that.
// Under Wine the box is a real window on the display, found among the
// thread's windows and answered by a posted command; on the host it is the
// layer's, answered through its hook.
typedef bool (*BoxWatcher)(HWND box);
void AnswerBoxes(int button, BoxWatcher whileOpen);
void StopAnsweringBoxes();
// Whole-file helpers through the C library, independent of the code under test.
bool ReadWholeFile(const Text& windowsPath, std::string* bytes);
bool WriteWholeFile(const Text& windowsPath, const std::string& bytes);
bool FileExists(const Text& windowsPath);
bool FolderExists(const Text& windowsPath);

// Children started by the launcher's tests: the folder as the started program
// reports it (a Windows path on Windows, the host folder that the layer maps
// it to on the host), and everything that a pipe gives until its end.
std::string AsChildSeesIt(const Text& folder);
std::string ReadAll(HANDLE pipe);
