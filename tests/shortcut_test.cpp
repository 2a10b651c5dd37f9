// SpecialFolderPath: the shell's path of a special folder, as the shell gives
// it; and the installation writes no shortcut when there is no desktop path.
#include "../installer/shortcut.h"

#include "../platform/frame.h"
#include "../platform/text.h"
#include "check.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "../installer/sequence.h"
#include "w32control.h"
#endif

namespace {

Text PathOf(int csidl) {
  WCHAR* path = SpecialFolderPath(csidl);
  Text text = path ? Text(path) : Text(WIDE("<none>"));
  FreeText(path);
  return text;
}

}  // namespace

TEST(TheDesktopFolderComesBackAsAnExistingFolder) {
  FreshTestFolder();
  StartServices();
#ifndef _WIN32
  W32SetSpecialFolder(CSIDL_DESKTOP, u"C:\\users\\tester\\Desktop");
  CreateDirectoryW(u"C:\\users", nullptr);
  CreateDirectoryW(u"C:\\users\\tester", nullptr);
  CreateDirectoryW(u"C:\\users\\tester\\Desktop", nullptr);
#endif
  Text desktop = PathOf(CSIDL_DESKTOP);
  CHECK(!desktop.empty());
  CHECK(desktop.front() != u' ' && desktop.back() != u' ');
  CHECK(FolderExists(desktop));
}

#ifndef _WIN32

TEST(TheShellsTextComesWholeAndAnUnknownFolderEmpty) {
  const std::u16string long259 = u"C:\\" + std::u16string(256, u'd');
  struct Case {
    std::u16string shellText;  // empty: the folder is unknown to the shell
    std::u16string expected;
  } cases[] = {
      {u"C:\\users\\tester\\Desktop", u"C:\\users\\tester\\Desktop"},
      // Blanks belong to the folders' names: a desktop whose name ends in one
      // is that folder, not the one without the blank.
      {u"C:\\Users\\x\\My Desktop ", u"C:\\Users\\x\\My Desktop "},
      {u"  C:\\with blank\\Desktop  ", u"  C:\\with blank\\Desktop  "},
      {u"C:\\ends\\", u"C:\\ends\\"},
      {u"", u""},
      // The longest path that the shell gives (MAX_PATH with its NUL) comes whole.
      {long259, long259},
      // One more and the shell gives nothing.
      {long259 + u"e", u""},
  };
  for (const Case& c : cases) {
    FreshTestFolder();
    StartServices();
    W32SetSpecialFolder(CSIDL_APPDATA, c.shellText);
    W32ClearRecord();
    CHECK_EQ(PathOf(CSIDL_APPDATA), c.expected);
    std::vector<W32CallRecord> locations = W32CallsNamed("SHGetSpecialFolderLocation");
    CHECK(locations.size() == 1 && locations[0].args.at(0) == "NULL" && locations[0].args.at(1) == "26");
    // The path is asked only for a list that came back, and the list is released.
    CHECK_EQ(W32CallsNamed("SHGetPathFromIDListW").size(), c.shellText.empty() ? 0u : 1u);
    CHECK_EQ(W32CallsNamed("CoTaskMemFree").size(), c.shellText.empty() ? 0u : 1u);
    CHECK_EQ(W32OutstandingItemLists(), 0u);
  }
}

TEST(AFailingShellCallGivesTheEmptyText) {
  for (const char* failing : {"SHGetSpecialFolderLocation", "SHGetPathFromIDListW"}) {
    FreshTestFolder();
    StartServices();
    W32SetSpecialFolder(CSIDL_DESKTOP, u"C:\\Desktop");
    W32FailCall(failing, 1, ERROR_ACCESS_DENIED, false);
    CHECK_EQ(PathOf(CSIDL_DESKTOP), Text());
    CHECK_EQ(W32OutstandingItemLists(), 0u);
  }
}

namespace {
void Install() { InstallerEntry(); }

// A shell that says it wrote no path but left characters in the buffer.
BOOL WINAPI RefusingButScribbling(LPCITEMIDLIST, LPWSTR path) {
  const char16_t scribble[] = u"C:\\not\\this";
  for (size_t i = 0; i < sizeof scribble / sizeof scribble[0]; ++i) path[i] = scribble[i];
  return FALSE;
}
}  // namespace

TEST(OnlyThePathThatTheShellSaysItWroteCounts) {
  FreshTestFolder();
  StartServices();
  W32SetSpecialFolder(CSIDL_DESKTOP, u"C:\\Desktop");
  W32SwapCall("SHGetPathFromIDListW", reinterpret_cast<void*>(RefusingButScribbling));
  Text path = PathOf(CSIDL_DESKTOP);
  W32SwapCall("SHGetPathFromIDListW", nullptr);
  CHECK_EQ(path, Text());
  CHECK_EQ(W32OutstandingItemLists(), 0u);
}

TEST(TheShortcutGoesIntoADesktopWhoseNameEndsInABlank) {
  FreshTestFolder();
  HeapDestroy(ProcessHeap);
  HeapDestroy(TextHeap);
  SetCurrentDirectoryW(u"C:\\");
  CreateDirectoryW(u"C:\\users", nullptr);
  // Windows trims a trailing blank from the name it makes, so such a folder
  // comes from elsewhere (a profile moved by hand): made on the host here.
  const std::u16string desktop = u"C:\\users\\My Desktop ";
  CHECK_EQ(mkdir((W32HostPath(u"C:\\users") + "/My Desktop ").c_str(), 0755), 0);
  CreateDirectoryW(u"C:\\users\\My Desktop", nullptr);  // its namesake without the blank
  W32SetSpecialFolder(CSIDL_DESKTOP, desktop);
  W32ScriptAnswers({IDYES, IDOK});
  CHECK_EQ(W32RunCatchingExit(Install), 0);
  CHECK(FileExists(desktop + u"\\Brevmark_Maxwell.lnk"));
  CHECK(!FileExists(u"C:\\users\\My Desktop\\Brevmark_Maxwell.lnk"));
  W32AwaitChildren();
}

TEST(WithoutADesktopPathNoShortcutIsWritten) {
  FreshTestFolder();
  // Start-up makes its own heaps.
  HeapDestroy(ProcessHeap);
  HeapDestroy(TextHeap);
  SetCurrentDirectoryW(u"C:\\");
  W32ScriptAnswers({IDYES, IDOK});
  W32SetSpecialFolder(CSIDL_DESKTOP, u"");
  // The missing shortcut is reported, and the run ends with exit code 1.
  CHECK_EQ(W32RunCatchingExit(Install), 1);
  std::vector<W32CallRecord> boxes = W32CallsNamed("MessageBoxW");
  CHECK(!boxes.empty() &&
        boxes.back().args.at(1).find("Brevmark_Maxwell.lnk on the desktop") != std::string::npos);
  for (const W32CallRecord& call : W32CallsNamed("CreateFileW"))
    CHECK(call.args.at(0).find("Brevmark_Maxwell.lnk") == std::string::npos);
  CHECK(!FileExists(u"C:\\Brevmark_Maxwell.lnk"));
  // The rest of the installation went on.
  CHECK(FileExists(u"C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"));
  W32AwaitChildren();
}

#endif
