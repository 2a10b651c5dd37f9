// The message box on both images: its owner, what becomes of the windows of
// the calling thread while the box is open and afterwards, and which window is
// in front again. Under Wine the windows and the box are real windows on a
// display (the test runs on an Xvfb of its own); on the host they are the
// layer's.
#include "../platform/messagebox.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "../platform/frame.h"
#include "check.h"
#ifndef _WIN32
#include "w32internal.h"  // the record's formatting
#endif

namespace {

struct WindowRow {
  bool ownThread;  // else another thread of this process
  bool visible, enabled, topmost;
};

const WindowRow plainOwn = {true, true, true, false};
const WindowRow topmostOwn = {true, true, true, true};
const WindowRow disabledOwn = {true, true, false, false};
const WindowRow hiddenTopmostOwn = {true, false, true, true};
const WindowRow plainOther = {false, true, true, false};
const WindowRow topmostOther = {false, true, true, true};

struct State {
  bool enabled, topmost;
  bool operator==(const State& other) const { return enabled == other.enabled && topmost == other.topmost; }
};
std::ostream& operator<<(std::ostream& out, const State& state) {
  return out << (state.enabled ? "enabled" : "disabled") << "/" << (state.topmost ? "topmost" : "normal");
}

std::vector<HWND> windows;  // the case's windows, in the order of its rows

State StateOf(HWND window) {
  return State{IsWindowEnabled(window) != 0, (GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0};
}

std::vector<State> States() {
  std::vector<State> states;
  for (HWND window : windows) states.push_back(StateOf(window));
  return states;
}

// The case's windows as EnumWindows meets them (top first), by row number.
BOOL CALLBACK NoteWindow(HWND window, LPARAM order) {
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i] == window) reinterpret_cast<std::vector<int>*>(order)->push_back(static_cast<int>(i));
  return TRUE;
}
std::vector<int> ZOrder() {
  std::vector<int> order;
  EnumWindows(NoteWindow, reinterpret_cast<LPARAM>(&order));
  return order;
}

// What the box saw while it was open.
struct During {
  bool seen;
  int owner;  // row number, -1 for none, -2 for a window not of the case
  bool boxInFront;
  std::vector<State> states;
} during;

bool LookAtOpenBox(HWND box) {
  during.seen = true;
  HWND owner = GetWindow(box, GW_OWNER);
  during.owner = owner ? -2 : -1;
  for (size_t i = 0; i < windows.size(); ++i)
    if (windows[i] == owner) during.owner = static_cast<int>(i);
  during.boxInFront = GetForegroundWindow() == box;
  during.states = States();
  return true;
}

// ---- the windows of a case: real ones under Wine, the layer's on the host

#ifdef _WIN32
const wchar_t windowClass[] = L"BrevmarkBoxTestWindow";

HWND MakeWindow(const WindowRow& row) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSW type = {};
    type.lpfnWndProc = DefWindowProcW;
    type.hInstance = GetModuleHandleW(nullptr);
    type.lpszClassName = windowClass;
    RegisterClassW(&type);
    registered = true;
  }
  HWND window = CreateWindowExW(row.topmost ? WS_EX_TOPMOST : 0, windowClass, L"window", WS_OVERLAPPEDWINDOW,
                                40, 40, 240, 160, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  if (row.visible) ShowWindow(window, SW_SHOWNOACTIVATE);
  if (!row.enabled) EnableWindow(window, FALSE);
  return window;
}

void Pump() {
  MSG message;
  for (int round = 0; round < 20; ++round) {
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    Sleep(10);
  }
}

// Windows of another thread live as long as their thread, which serves them.
std::thread otherThread;
std::atomic<DWORD> otherThreadId;

void StartOtherThread(const std::vector<WindowRow>& rows, std::vector<HWND>* made) {
  std::atomic<bool> ready(false);
  otherThread = std::thread([&rows, made, &ready] {
    for (const WindowRow& row : rows)
      if (!row.ownThread) made->push_back(MakeWindow(row));
    otherThreadId = GetCurrentThreadId();
    ready = true;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  });
  while (!ready) Sleep(1);
}

void EndCase() {
  for (HWND window : windows)
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) DestroyWindow(window);
  if (otherThread.joinable()) {
    PostThreadMessageW(otherThreadId, WM_QUIT, 0, 0);
    otherThread.join();
  }
  windows.clear();
  Pump();
}

void BringToFront(HWND window) {
  SetForegroundWindow(window);
  Pump();
}
#else
void EndCase() { windows.clear(); }
void BringToFront(HWND window) { W32SetForegroundWindow(window); }
#endif

// The rows of another thread come first; each new window opens at the top of
// its band.
void MakeWindows(const std::vector<WindowRow>& rows) {
  EndCase();
  FreshTestFolder();
  StartServices();
#ifdef _WIN32
  std::vector<HWND> others;
  StartOtherThread(rows, &others);
  size_t next = 0;
  for (const WindowRow& row : rows) windows.push_back(row.ownThread ? MakeWindow(row) : others.at(next++));
  Pump();
#else
  DWORD thread = GetCurrentThreadId(), process = GetCurrentProcessId();
  for (const WindowRow& row : rows)
    windows.push_back(W32CreateWindow(
        W32WindowSetup{row.ownThread ? thread : thread + 1, process, row.visible, row.enabled, row.topmost}));
#endif
}

intptr_t ShowAnswered(uint32_t flags, int button) {
  during = During{false, -3, false, {}};
  AnswerBoxes(button, LookAtOpenBox);
  intptr_t result = ShowMessageBox(WIDE("Caption"), WIDE("Text"), flags);
  StopAnsweringBoxes();
  return result;
}

}  // namespace

TEST(WindowsOfTheThreadAreSuspendedForTheBoxAndRestoredAfter) {
  const State on = {true, false}, off = {false, false}, onTop = {true, true};
  struct Case {
    const char* name;
    std::vector<WindowRow> rows;
    int foreground;                   // row number
    int owner;                        // row number, -1 for none
    std::vector<State> statesDuring;  // as the service leaves them; the box disables its owner itself
  } cases[] = {
      {"one window of the thread", {plainOwn}, 0, 0, {on}},
      {"the window in front stays enabled, the other is disabled", {plainOwn, plainOwn}, 1, 1, {off, on}},
      {"a disabled window stays disabled", {disabledOwn, plainOwn}, 1, 1, {off, on}},
      {"a hidden window is left alone", {hiddenTopmostOwn, plainOwn}, 1, 1, {onTop, on}},
      {"the window in front leaves the topmost band", {topmostOwn}, 0, 0, {on}},
      {"topmost windows leave the band and come back in order",
       {topmostOwn, topmostOwn, plainOwn},
       2,
       2,
       {off, off, on}},
      {"a window of another thread in front owns the box", {plainOther, plainOwn}, 0, 0, {on, off}},
      {"another thread's topmost window is left alone", {topmostOther, plainOwn}, 1, 1, {onTop, on}},
  };
  for (const Case& c : cases) {
    MakeWindows(c.rows);
    BringToFront(windows[c.foreground]);
    std::vector<State> before = States();
    std::vector<int> orderBefore = ZOrder();
    CHECK_EQ(std::string(c.name) + " " + Show(GetForegroundWindow() == windows[c.foreground]),
             std::string(c.name) + " true");
    CHECK_EQ(ShowAnswered(MB_OK, IDOK), static_cast<intptr_t>(IDOK));
    CHECK(during.seen);
    // While the box is open: its owner, the box in front, the windows' states.
    CHECK_EQ(std::string(c.name) + " owner " + Show(during.owner),
             std::string(c.name) + " owner " + Show(c.owner));
    CHECK_EQ(std::string(c.name) + " box in front " + Show(during.boxInFront),
             std::string(c.name) + " box in front true");
    std::vector<State> expected = c.statesDuring;
    if (c.owner >= 0) expected[c.owner].enabled = false;
    CHECK_EQ(std::string(c.name) + " " + Show(during.states), std::string(c.name) + " " + Show(expected));
    // Afterwards: every window as it was, in its old place, and the window
    // that was in front is in front again.
    CHECK_EQ(std::string(c.name) + " " + Show(States()), std::string(c.name) + " " + Show(before));
    CHECK_EQ(std::string(c.name) + " " + Show(ZOrder()), std::string(c.name) + " " + Show(orderBefore));
    CHECK_EQ(std::string(c.name) + " front " + Show(GetForegroundWindow() == windows[c.foreground]),
             std::string(c.name) + " front true");
  }
  EndCase();
}

TEST(TheAnswerComesBackAsTheButtonsId) {
  struct Case {
    UINT flags;
    int button;
  } cases[] = {{MB_OK, IDOK}, {MB_YESNO, IDYES}, {MB_YESNO, IDNO}, {MB_OKCANCEL, IDCANCEL}};
  for (const Case& c : cases) {
    MakeWindows({plainOwn});
    BringToFront(windows[0]);
    CHECK_EQ(ShowAnswered(c.flags, c.button), static_cast<intptr_t>(c.button));
  }
  EndCase();
}

namespace {
std::atomic<int> boxesOpen;
std::atomic<bool> bothOpen;
thread_local bool boxCounted;
thread_local std::chrono::steady_clock::time_point shownAt;
// Each thread's box stays open until the other thread's box is open too (or a
// few seconds have passed).
bool WhenBothBoxesAreOpen(HWND) {
  if (!boxCounted) ++boxesOpen;
  boxCounted = true;
  if (boxesOpen >= 2) bothOpen = true;
  return boxesOpen >= 2 || std::chrono::steady_clock::now() - shownAt > std::chrono::seconds(5);
}
void ShowBoxWhileTheOtherThreadDoes(const WCHAR* caption) {
  boxCounted = false;
  shownAt = std::chrono::steady_clock::now();
  AnswerBoxes(IDOK, WhenBothBoxesAreOpen);
  ShowMessageBox(caption, caption, MB_OK);
  StopAnsweringBoxes();
}
}  // namespace

TEST(TwoThreadsShowBoxesAtOnce) {
  // Each thread has topmost windows of its own; each box disables, restacks
  // and restores its own thread's windows only, while the other box is open
  // as well, and the shared list of suspended windows stays whole.
  for (int round = 0; round < 10; ++round) {
    MakeWindows({topmostOwn, plainOwn, plainOwn});
    BringToFront(windows[2]);
    boxesOpen = 0;
    bothOpen = false;
    std::vector<State> otherAfter;
    std::thread other([&otherAfter] {
#ifdef _WIN32
      HWND own[2] = {MakeWindow(topmostOwn), MakeWindow(plainOwn)};
#else
      HWND own[2];
      for (int i = 0; i < 2; ++i)
        own[i] =
            W32CreateWindow(W32WindowSetup{GetCurrentThreadId(), GetCurrentProcessId(), true, true, i == 0});
#endif
      ShowBoxWhileTheOtherThreadDoes(WIDE("Other"));
      for (HWND window : own) otherAfter.push_back(StateOf(window));
    });
    ShowBoxWhileTheOtherThreadDoes(WIDE("Caption"));
    other.join();
    CHECK(bothOpen);
    const State on = {true, false}, onTop = {true, true};
    CHECK_EQ(Show(States()), Show(std::vector<State>{onTop, on, on}));
    CHECK_EQ(Show(otherAfter), Show(std::vector<State>{onTop, on}));
  }
  EndCase();
}

#ifndef _WIN32
TEST(TwoTopmostWindowsReturnInTheReverseOfTheEnumerationOrder) {
  MakeWindows({topmostOwn, topmostOwn});
  HWND first = windows[1], second = windows[0];  // the later window opened on top
  W32ClearRecord();
  ShowAnswered(MB_OK, IDOK);
  const std::string notTopmost = W32Format(static_cast<const void*>(HWND_NOTOPMOST));
  const std::string topmost = W32Format(static_cast<const void*>(HWND_TOPMOST));
  auto window = [](HWND handle) { return W32Format(static_cast<const void*>(handle)); };
  // No window in front: both are disabled; the restacking never activates.
  CHECK_EQ(W32CallLines({"EnableWindow", "SetWindowPos", "MessageBoxW"}),
           (std::vector<std::string>{
               "EnableWindow(" + window(first) + ", 0)",
               "EnableWindow(" + window(second) + ", 0)",
               "SetWindowPos(" + window(second) + ", " + notTopmost + ", 0, 0, 0, 0, 0x13)",
               "SetWindowPos(" + window(first) + ", " + notTopmost + ", 0, 0, 0, 0, 0x13)",
               "MessageBoxW(NULL, \"Text\", \"Caption\", 0x0)",
               "EnableWindow(" + window(second) + ", 1)",
               "SetWindowPos(" + window(second) + ", " + topmost + ", 0, 0, 0, 0, 0x13)",
               "EnableWindow(" + window(first) + ", 1)",
               "SetWindowPos(" + window(first) + ", " + topmost + ", 0, 0, 0, 0, 0x13)",
           }));
  // The window enumerated first is above the other again.
  CHECK_EQ(W32WindowZOrder(), (std::vector<HWND>{first, second}));
}

TEST(OwnersAndForegroundWindowsOfOtherProcesses) {
  // No window in front: no owner; a window of another process in front: no
  // owner either, and nothing of that process is touched.
  for (bool otherProcessInFront : {false, true}) {
    EndCase();
    FreshTestFolder();
    StartServices();
    HWND foreign = W32CreateWindow(
        W32WindowSetup{GetCurrentThreadId() + 1, GetCurrentProcessId() + 1, true, true, true});
    W32SetForegroundWindow(otherProcessInFront ? foreign : nullptr);
    W32ClearRecord();
    CHECK_EQ(ShowAnswered(MB_YESNO, IDYES), static_cast<intptr_t>(IDYES));
    CHECK_EQ(during.owner, -1);
    CHECK(W32CallsNamed("EnableWindow").empty());
    CHECK(W32CallsNamed("SetWindowPos").empty());
    W32WindowState after = W32DescribeWindow(foreign);
    CHECK(after.enabled && after.topmost);
  }
}

TEST(TheFlagsGoToTheBoxExactly) {
  for (UINT flags : {MB_OK, MB_YESNO, 0x40 | MB_OKCANCEL, 0x1000u}) {
    MakeWindows({});
    W32ClearRecord();
    ShowAnswered(flags, IDOK);
    std::vector<W32CallRecord> boxes = W32CallsNamed("MessageBoxW");
    CHECK_EQ(boxes.size(), 1u);
    if (!boxes.empty()) CHECK_EQ(boxes[0].args.at(3), W32Format(flags));
  }
}
#endif

#ifdef _WIN32
TEST(AForegroundWindowOfAnotherProcessGivesTheBoxNoOwner) {
  // A program of ours in another process brings its window to the front.
  MakeWindows({plainOwn});
  SECURITY_ATTRIBUTES security = {sizeof security, nullptr, TRUE};
  HANDLE inRead, inWrite, outRead, outWrite;
  CreatePipe(&inRead, &inWrite, &security, 0);
  CreatePipe(&outRead, &outWrite, &security, 0);
  SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  Text helper = L"Z:";
  for (char c : std::string(CHILD_HELPER)) helper.push_back(c == '/' ? L'\\' : static_cast<WCHAR>(c));
  Text line = L"\"" + helper + L"\" window";
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = inRead;
  startup.hStdOutput = outWrite;
  startup.hStdError = outWrite;
  PROCESS_INFORMATION started = {};
  CHECK(CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &started));
  CloseHandle(inRead);
  CloseHandle(outWrite);
  std::string number;
  char c;
  DWORD got = 0;
  while (ReadFile(outRead, &c, 1, &got, nullptr) && got && c != '\n') number.push_back(c);
  HWND foreign = reinterpret_cast<HWND>(static_cast<uintptr_t>(strtoull(number.c_str(), nullptr, 10)));
  for (int waited = 0; GetForegroundWindow() != foreign && waited < 100; ++waited) Pump();
  DWORD process = 0;
  GetWindowThreadProcessId(GetForegroundWindow(), &process);
  CHECK(GetForegroundWindow() == foreign && process != GetCurrentProcessId());
  CHECK_EQ(ShowAnswered(MB_YESNO, IDNO), static_cast<intptr_t>(IDNO));
  CHECK(during.seen);
  CHECK_EQ(during.owner, -1);
  CHECK_EQ(Show(during.states), Show(std::vector<State>{{false, false}}));  // ours: not in front
  CHECK_EQ(Show(States()), Show(std::vector<State>{{true, false}}));
  CloseHandle(inWrite);
  WaitForSingleObject(started.hProcess, 10000);
  CloseHandle(started.hProcess);
  CloseHandle(started.hThread);
  CloseHandle(outRead);
  EndCase();
}
#endif

// A box that cannot be shown: Windows documents 0; Wine without a display
// gives -1 with ERROR_INVALID_WINDOW_HANDLE. The service passes either on,
// widened with its sign, and restores the windows all the same; the
// installation goes on after both as after Yes.
TEST(ABoxThatCannotBeShownGivesItsFailureAndStillRestores) {
#ifdef _WIN32
  // Run on its own without a display (see tests/CMakeLists.txt).
  if (GetEnvironmentVariableW(L"DISPLAY", nullptr, 0)) return;
  StartServices();
  SetLastError(0xdeadbeef);
  intptr_t result = ShowMessageBox(WIDE("Caption"), WIDE("Text"), MB_YESNO);
  DWORD error = GetLastError();
  WINE_DIFFERENCE(result == 0);
  if (RunningUnderWine()) CHECK(result == -1 && error == 1400);
#else
  struct Case {
    intptr_t result;
    DWORD error;
  } cases[] = {{0, ERROR_ACCESS_DENIED}, {-1, 1400}};
  for (const Case& c : cases) {
    MakeWindows({topmostOwn, plainOwn});
    BringToFront(windows[1]);
    if (c.result == 0) {
      W32FailCall("MessageBoxW", 1, c.error, false);
    } else {
      W32SwapCall("MessageBoxW", reinterpret_cast<void*>(+[](HWND, LPCWSTR, LPCWSTR, UINT) {
                    W32SetError(1400);
                    return -1;
                  }));
    }
    SetLastError(0xdeadbeef);
    CHECK_EQ(ShowMessageBox(u"Caption", u"Text", MB_YESNO), c.result);
    CHECK_EQ(GetLastError(), c.error);
    W32SwapCall("MessageBoxW", nullptr);
    CHECK_EQ(Show(States()), Show(std::vector<State>{{true, true}, {true, false}}));
  }
#endif
}

#ifndef _WIN32
namespace {
bool AnswerAtOnce(HWND) { return true; }
}  // namespace

TEST(ManyThreadsShowingBoxesKeepTheListWhole) {
  // Threads that open and close boxes over and over, each with windows of its
  // own: every record is unlinked by its own thread and released once.
  MakeWindows({});
  std::vector<std::thread> threads;
  std::atomic<int> wrong(0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&wrong] {
      HWND own[3];
      for (int i = 0; i < 3; ++i)
        own[i] =
            W32CreateWindow(W32WindowSetup{GetCurrentThreadId(), GetCurrentProcessId(), true, true, i == 0});
      AnswerBoxes(IDOK, AnswerAtOnce);
      for (int round = 0; round < 300; ++round) {
        ShowMessageBox(u"Caption", u"Text", MB_OK);
        for (int i = 0; i < 3; ++i)
          if (!(StateOf(own[i]) == State{true, i == 0})) ++wrong;
      }
      StopAnsweringBoxes();
    });
  }
  for (std::thread& thread : threads) thread.join();
  CHECK_EQ(wrong.load(), 0);
}
#endif
