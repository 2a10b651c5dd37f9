// SpecialFolderPath: the shell's path of a special folder, trimmed of spaces
// only; and the installation writes no shortcut when there is no desktop path.
#include "../installer/shortcut.h"

#include "../platform/frame.h"
#include "../platform/text.h"
#include "check.h"
#ifndef _WIN32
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

TEST(TheShellsTextLosesSpacesAtBothEndsAndNothingElse) {
  const std::u16string long259 = u"C:\\" + std::u16string(256, u'd');
  struct Case {
    std::u16string shellText;  // empty: the folder is unknown to the shell
    std::u16string expected;
  } cases[] = {
      {u"C:\\users\\tester\\Desktop", u"C:\\users\\tester\\Desktop"},
      {u"  C:\\with blank\\Desktop  ", u"C:\\with blank\\Desktop"},
      {u" \tC:\\tabbed\t ", u"\tC:\\tabbed\t"},
      {u"C:\\ends\\", u"C:\\ends\\"},
      {u"   ", u""},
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
}  // namespace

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
  CHECK(!boxes.empty() && boxes.back().args.at(1).find("Brevmark_Maxwell.lnk on the desktop") != std::string::npos);
  for (const W32CallRecord& call : W32CallsNamed("CreateFileW"))
    CHECK(call.args.at(0).find("Brevmark_Maxwell.lnk") == std::string::npos);
  CHECK(!FileExists(u"C:\\Brevmark_Maxwell.lnk"));
  // The rest of the installation went on.
  CHECK(FileExists(u"C:\\Brevmark_Maxwell\\Brevmark_Maxwell.exe"));
  W32AwaitChildren();
}

#endif
