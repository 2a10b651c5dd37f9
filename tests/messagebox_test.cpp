// The message box: its owner, and what becomes of the calling thread's
// windows while the box is open and afterwards, for sets of windows.
#include "../platform/messagebox.h"

#include <thread>

#include "../platform/frame.h"
#include "check.h"
#include "w32internal.h"  // the handle table and the record's formatting

namespace {

struct WindowRow {
  bool ownThread;   // made by the calling thread
  bool ownProcess;  // else another process
  bool visible, enabled, topmost;
};

struct Snapshot {
  HWND owner;
  UINT flags;
  std::vector<W32WindowState> states;
  std::vector<HWND> zOrder;
};

std::vector<HWND> windows;
Snapshot during;
int answer;

int SnapshotBox(HWND owner, LPCWSTR, LPCWSTR, UINT flags) {
  during.owner = owner;
  during.flags = flags;
  during.states.clear();
  for (HWND window : windows) during.states.push_back(W32DescribeWindow(window));
  during.zOrder = W32WindowZOrder();
  return answer;
}

// Fresh layer and heap, the windows made in order (each opens at the top of
// its band), the foreground window chosen, and MessageBoxW watched.
void Prepare(const std::vector<WindowRow>& rows, int foreground) {
  FreshTestFolder();
  if (ProcessHeap) HeapDestroy(ProcessHeap);
  ProcessHeap = HeapCreate(0, 0x1000, 0);
  DWORD thread = GetCurrentThreadId(), process = GetCurrentProcessId();
  windows.clear();
  for (const WindowRow& row : rows)
    windows.push_back(W32CreateWindow(W32WindowSetup{row.ownThread ? thread : thread + 1,
                                                     row.ownProcess ? process : process + 1, row.visible,
                                                     row.enabled, row.topmost}));
  W32SetForegroundWindow(foreground >= 0 ? windows[foreground] : nullptr);
  W32SwapCall("MessageBoxW", reinterpret_cast<void*>(SnapshotBox));
  answer = IDOK;
  W32ClearRecord();
}

std::string Window(HWND window) { return W32Format(static_cast<const void*>(window)); }

const WindowRow plainOwn = {true, true, true, true, false};
const WindowRow topmostOwn = {true, true, true, true, true};

}  // namespace

TEST(WindowsOfTheThreadAreSuspendedForTheBoxAndRestoredAfter) {
  struct Case {
    const char* name;
    std::vector<WindowRow> rows;
    int foreground;  // index, -1 for none
    int owner;       // index, -1 for none
    std::vector<bool> enabledDuring, topmostDuring;
  } cases[] = {
      {"no windows", {}, -1, -1, {}, {}},
      {"foreground window of another process", {{false, false, true, true, false}}, 0, -1, {true}, {false}},
      {"foreground window of another thread of this process",
       {{false, true, true, true, false}},
       0,
       0,
       {true},
       {false}},
      {"a window of the thread, not in the foreground", {plainOwn}, -1, -1, {false}, {false}},
      {"a disabled window stays disabled", {{true, true, true, false, false}}, -1, -1, {false}, {false}},
      {"a hidden window is left alone", {{true, true, false, true, true}}, -1, -1, {true}, {true}},
      {"the foreground window stays enabled but leaves the band", {topmostOwn}, 0, 0, {true}, {false}},
      {"two topmost windows",
       {topmostOwn, topmostOwn, plainOwn},
       -1,
       -1,
       {false, false, false},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    Prepare(c.rows, c.foreground);
    std::vector<W32WindowState> before;
    for (HWND window : windows) before.push_back(W32DescribeWindow(window));
    std::vector<HWND> orderBefore = W32WindowZOrder();
    CHECK_EQ(ShowMessageBox(u"Caption", u"Text", MB_OK), static_cast<intptr_t>(IDOK));
    CHECK_EQ(Window(during.owner), c.owner >= 0 ? Window(windows[c.owner]) : std::string("NULL"));
    for (size_t i = 0; i < windows.size(); ++i) {
      CHECK_EQ(during.states[i].enabled, c.enabledDuring[i]);
      CHECK_EQ(during.states[i].topmost, c.topmostDuring[i]);
      W32WindowState after = W32DescribeWindow(windows[i]);
      CHECK_EQ(after.enabled, before[i].enabled);
      CHECK_EQ(after.topmost, before[i].topmost);
    }
    CHECK_EQ(W32WindowZOrder(), orderBefore);
    // Windows of other threads and hidden ones are neither disabled nor re-stacked.
    bool anyOfThread = false;
    for (const WindowRow& row : c.rows) anyOfThread = anyOfThread || (row.ownThread && row.visible);
    if (!anyOfThread) {
      CHECK(W32CallsNamed("EnableWindow").empty());
      CHECK(W32CallsNamed("SetWindowPos").empty());
    }
  }
}

TEST(TwoTopmostWindowsReturnInTheReverseOfTheEnumerationOrder) {
  Prepare({topmostOwn, topmostOwn}, -1);
  HWND first = windows[1], second = windows[0];  // the later window opened on top
  CHECK_EQ(W32WindowZOrder(), (std::vector<HWND>{first, second}));
  ShowMessageBox(u"Caption", u"Text", MB_OK);
  const std::string notTopmost = W32Format(static_cast<const void*>(HWND_NOTOPMOST));
  const std::string topmost = W32Format(static_cast<const void*>(HWND_TOPMOST));
  CHECK_EQ(W32CallLines({"EnableWindow", "SetWindowPos", "MessageBoxW"}),
           (std::vector<std::string>{
               "EnableWindow(" + Window(first) + ", 0)",
               "EnableWindow(" + Window(second) + ", 0)",
               "SetWindowPos(" + Window(second) + ", " + notTopmost + ", 0, 0, 0, 0, 0x3)",
               "SetWindowPos(" + Window(first) + ", " + notTopmost + ", 0, 0, 0, 0, 0x3)",
               "MessageBoxW(NULL, \"Text\", \"Caption\", 0x0)",
               "EnableWindow(" + Window(second) + ", 1)",
               "SetWindowPos(" + Window(second) + ", " + topmost + ", 0, 0, 0, 0, 0x3)",
               "EnableWindow(" + Window(first) + ", 1)",
               "SetWindowPos(" + Window(first) + ", " + topmost + ", 0, 0, 0, 0, 0x3)",
           }));
  // The window enumerated first is above the other again.
  CHECK_EQ(W32WindowZOrder(), (std::vector<HWND>{first, second}));
}

TEST(TheFlagsGoToTheBoxExactlyAndItsAnswerComesBack) {
  struct Case {
    UINT flags;
    int answer;
  } cases[] = {{MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_YESNO, IDNO}, {0x40 | MB_OKCANCEL, IDCANCEL}};
  for (const Case& c : cases) {
    Prepare({}, -1);
    answer = c.answer;
    CHECK_EQ(ShowMessageBox(u"Caption", u"Text", c.flags), static_cast<intptr_t>(c.answer));
    CHECK_EQ(during.flags, c.flags);
  }
}

TEST(ABoxThatCannotBeShownGivesZeroAndStillRestores) {
  Prepare({topmostOwn}, -1);
  W32SwapCall("MessageBoxW", nullptr);
  W32FailCall("MessageBoxW", 1, ERROR_ACCESS_DENIED, false);
  CHECK_EQ(ShowMessageBox(u"Caption", u"Text", MB_YESNO), 0);
  W32WindowState after = W32DescribeWindow(windows[0]);
  CHECK(after.enabled && after.topmost);
}

namespace {
HWND otherThreadWindow;
bool otherThreadChecked;
int NestedBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT flags) {
  // While this thread's box is open, another thread shows a box of its own.
  std::thread other([] {
    otherThreadWindow =
        W32CreateWindow(W32WindowSetup{GetCurrentThreadId(), GetCurrentProcessId(), true, true, false});
    W32SwapCall("MessageBoxW", reinterpret_cast<void*>(SnapshotBox));
    ShowMessageBox(u"Other", u"Other", MB_OK);
  });
  other.join();
  // The other thread's box restored its own window and left ours disabled.
  otherThreadChecked = W32DescribeWindow(otherThreadWindow).enabled && !W32DescribeWindow(windows[0]).enabled;
  return SnapshotBox(owner, text, caption, flags);
}
}  // namespace

TEST(BoxesOfOtherThreadsLeaveEachOthersWindowsAlone) {
  Prepare({plainOwn}, -1);
  otherThreadChecked = false;
  W32SwapCall("MessageBoxW", reinterpret_cast<void*>(NestedBox));
  ShowMessageBox(u"Caption", u"Text", MB_OK);
  CHECK(otherThreadChecked);
  CHECK(W32DescribeWindow(windows[0]).enabled);
}
