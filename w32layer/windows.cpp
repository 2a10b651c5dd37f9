// Top-level windows as the message box sees them. The layer has no screen: a
// window is a record that a test makes (its thread and process, whether it is
// visible, enabled and topmost) and the calls read and change those records.
// The z-order is one list, top first, with every topmost window above every
// other one, as Windows keeps it; EnumWindows walks it from the top. One
// window is the foreground (active) window: activating a window brings it to
// the top of its band, and SetWindowPos activates the window that it moves
// unless told not to (SWP_NOACTIVATE), as Windows does. A message box is a
// window of its own, owned by the box's owner, which it disables while open.
#include <unistd.h>

#include <mutex>
#include <sys/syscall.h>

#include "w32internal.h"

namespace {

const DWORD errorInvalidWindowHandle = 1400;                                   // ERROR_INVALID_WINDOW_HANDLE
const LONG_PTR styleVisible = 0x10000000;                                      // WS_VISIBLE
const LONG_PTR styleDisabled = 0x08000000;                                     // WS_DISABLED
const UINT noZOrder = 0x4;                                                     // SWP_NOZORDER
const UINT hideWindow = 0x80;                                                  // SWP_HIDEWINDOW
const UINT ownerWindow = 4;                                                    // GW_OWNER
HWND const insertAtTop = nullptr;                                              // HWND_TOP
HWND const insertAtBottom = reinterpret_cast<HWND>(static_cast<intptr_t>(1));  // HWND_BOTTOM

struct Window {
  HWND handle;
  DWORD thread;
  DWORD process;
  bool visible;
  bool enabled;
  LONG_PTR exStyle;
  HWND owner;
};

std::recursive_mutex windowsLock;
std::vector<Window> zOrder;  // top first
HWND foreground = nullptr;
uintptr_t nextHandle = 0x10010;

Window* Find(HWND handle) {
  for (Window& window : zOrder)
    if (window.handle == handle) return &window;
  return nullptr;
}

size_t PositionOf(HWND handle) {
  for (size_t i = 0; i < zOrder.size(); ++i)
    if (zOrder[i].handle == handle) return i;
  return SIZE_MAX;
}

bool Topmost(const Window& window) { return (window.exStyle & WS_EX_TOPMOST) != 0; }

// Below every topmost window: the first position that holds no topmost window.
size_t TopOfNormalBand() {
  size_t at = 0;
  while (at < zOrder.size() && Topmost(zOrder[at])) ++at;
  return at;
}

// Put a window into the list at the place that its band and the wish allow.
void Insert(Window window, size_t wished) {
  size_t bandTop = Topmost(window) ? 0 : TopOfNormalBand();
  size_t bandEnd = Topmost(window) ? TopOfNormalBand() : zOrder.size();
  if (wished < bandTop) wished = bandTop;
  if (wished > bandEnd) wished = bandEnd;
  zOrder.insert(zOrder.begin() + static_cast<ptrdiff_t>(wished), window);
}

// Activation: the window becomes the foreground window, at the top of its band.
void Activate(HWND handle) {
  size_t at = PositionOf(handle);
  foreground = handle;
  if (at == SIZE_MAX) return;
  Window window = zOrder[at];
  zOrder.erase(zOrder.begin() + static_cast<ptrdiff_t>(at));
  Insert(window, 0);
}

BOOL EnumWindowsImpl(WNDENUMPROC visit, LPARAM parameter) {
  if (!visit) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::vector<HWND> handles;
  {
    std::lock_guard<std::recursive_mutex> hold(windowsLock);
    for (const Window& window : zOrder) handles.push_back(window.handle);
  }
  for (HWND handle : handles) {
    {
      std::lock_guard<std::recursive_mutex> hold(windowsLock);
      if (!Find(handle)) continue;  // destroyed by an earlier visit
    }
    if (!visit(handle, parameter)) return FALSE;
  }
  return TRUE;
}

BOOL IsWindowVisibleImpl(HWND handle) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Window* window = Find(handle);
  return window && window->visible;
}

BOOL IsWindowEnabledImpl(HWND handle) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Window* window = Find(handle);
  return window && window->enabled;
}

// Non-zero when the window was disabled before the call, as Windows answers.
BOOL EnableWindowImpl(HWND handle, BOOL enable) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Window* window = Find(handle);
  if (!window) {
    W32SetError(errorInvalidWindowHandle);
    return FALSE;
  }
  bool wasDisabled = !window->enabled;
  window->enabled = enable != FALSE;
  return wasDisabled;
}

LONG_PTR GetWindowLongPtrWImpl(HWND handle, int index) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Window* window = Find(handle);
  if (!window) {
    W32SetError(errorInvalidWindowHandle);
    return 0;
  }
  if (index == GWL_EXSTYLE) return window->exStyle;
  if (index == GWL_STYLE) return (window->visible ? styleVisible : 0) | (window->enabled ? 0 : styleDisabled);
  W32SetError(1413);  // ERROR_INVALID_INDEX
  return 0;
}

BOOL SetWindowPosImpl(HWND handle, HWND after, int, int, int, int, UINT flags) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  size_t at = PositionOf(handle);
  if (at == SIZE_MAX) {
    W32SetError(errorInvalidWindowHandle);
    return FALSE;
  }
  // The window that is moved is activated, unless told not to; a hidden
  // window is not.
  bool activate = !(flags & (SWP_NOACTIVATE | hideWindow)) && zOrder[at].visible;
  if (flags & noZOrder) {  // the layer keeps no position or size
    if (activate) foreground = handle;
    return TRUE;
  }
  Window window = zOrder[at];
  if (after == HWND_NOTOPMOST && !Topmost(window)) {  // no change of place for a normal window
    if (activate) foreground = handle;
    return TRUE;
  }
  size_t wished = 0;
  if (after == HWND_TOPMOST) {
    window.exStyle |= WS_EX_TOPMOST;
  } else if (after == HWND_NOTOPMOST) {
    window.exStyle &= ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
  } else if (after == insertAtBottom) {
    window.exStyle &= ~static_cast<LONG_PTR>(WS_EX_TOPMOST);
    wished = SIZE_MAX;
  } else if (after != insertAtTop) {
    size_t below = PositionOf(after);
    if (below == SIZE_MAX) {
      W32SetError(errorInvalidWindowHandle);
      return FALSE;
    }
    wished = below < at ? below + 1 : below;
  }
  zOrder.erase(zOrder.begin() + static_cast<ptrdiff_t>(at));
  Insert(window, wished == SIZE_MAX ? zOrder.size() : wished);
  if (activate) foreground = handle;
  return TRUE;
}

HWND GetWindowImpl(HWND handle, UINT relation) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Window* window = Find(handle);
  if (!window) {
    W32SetError(errorInvalidWindowHandle);
    return nullptr;
  }
  if (relation != ownerWindow) {
    W32SetError(ERROR_INVALID_PARAMETER);  // the layer knows owners only
    return nullptr;
  }
  return window->owner;
}

HWND GetForegroundWindowImpl() {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  return foreground;
}

DWORD GetWindowThreadProcessIdImpl(HWND handle, LPDWORD process) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Window* window = Find(handle);
  if (!window) {
    W32SetError(errorInvalidWindowHandle);
    return 0;
  }
  if (process) *process = window->process;
  return window->thread;
}

void Forget() {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  zOrder.clear();
  foreground = nullptr;
  nextHandle = 0x10010;
}
int registered = W32OnReset(Forget);

}  // namespace

// A window procedure pointer is recorded by whether there is one.
std::string W32Format(WNDENUMPROC visit) { return visit ? std::string("<procedure>") : std::string("NULL"); }

// ---- control

HWND W32CreateWindow(const W32WindowSetup& setup) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Window window;
  window.handle = reinterpret_cast<HWND>(nextHandle);
  nextHandle += 0x10;
  window.thread = setup.thread;
  window.process = setup.process;
  window.visible = setup.visible;
  window.enabled = setup.enabled;
  window.exStyle = setup.topmost ? WS_EX_TOPMOST : 0;
  window.owner = nullptr;
  // A new window opens at the top of its band.
  Insert(window, 0);
  return window.handle;
}

void W32SetForegroundWindow(HWND window) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  Activate(window);
}

bool W32IsWindow(HWND handle) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  return Find(handle) != nullptr;
}

// The box opens at the top of the ordinary band, owned by its owner, which it
// disables, and becomes the foreground window.
W32OpenBox W32OpenBoxWindow(HWND owner) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  W32OpenBox box = {nullptr, owner, false, foreground};
  Window window;
  window.handle = reinterpret_cast<HWND>(nextHandle);
  nextHandle += 0x10;
  window.thread = static_cast<DWORD>(syscall(SYS_gettid));
  window.process = static_cast<DWORD>(getpid());
  window.visible = true;
  window.enabled = true;
  window.exStyle = 0;
  window.owner = owner;
  Insert(window, 0);
  box.window = window.handle;
  if (Window* owning = Find(owner)) {
    box.ownerDisabled = owning->enabled;
    owning->enabled = false;
  }
  Activate(box.window);
  return box;
}

// Closed, the box enables its owner again and hands the activation to it, or
// without an owner back to the window that was active before it.
void W32CloseBoxWindow(const W32OpenBox& box) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  if (box.ownerDisabled)
    if (Window* owning = Find(box.owner)) owning->enabled = true;
  size_t at = PositionOf(box.window);
  if (at != SIZE_MAX) zOrder.erase(zOrder.begin() + static_cast<ptrdiff_t>(at));
  HWND next = box.owner ? box.owner : box.previousForeground;
  if (foreground != box.window) return;
  if (Find(next))
    Activate(next);
  else
    foreground = nullptr;
}

std::vector<HWND> W32WindowZOrder() {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  std::vector<HWND> handles;
  for (const Window& window : zOrder) handles.push_back(window.handle);
  return handles;
}

W32WindowState W32DescribeWindow(HWND handle) {
  std::lock_guard<std::recursive_mutex> hold(windowsLock);
  W32WindowState state = {false, false, false, false};
  if (Window* window = Find(handle)) {
    state.exists = true;
    state.visible = window->visible;
    state.enabled = window->enabled;
    state.topmost = Topmost(*window);
  }
  return state;
}

// ---- the calls

BOOL WINAPI EnumWindows(WNDENUMPROC visit, LPARAM parameter) {
  return W32Invoke("EnumWindows", EnumWindowsImpl, FALSE, visit, parameter);
}

BOOL WINAPI IsWindowVisible(HWND window) {
  return W32Invoke("IsWindowVisible", IsWindowVisibleImpl, FALSE, window);
}

BOOL WINAPI IsWindowEnabled(HWND window) {
  return W32Invoke("IsWindowEnabled", IsWindowEnabledImpl, FALSE, window);
}

BOOL WINAPI EnableWindow(HWND window, BOOL enable) {
  return W32Invoke("EnableWindow", EnableWindowImpl, FALSE, window, enable);
}

LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index) {
  return W32Invoke("GetWindowLongPtrW", GetWindowLongPtrWImpl, static_cast<LONG_PTR>(0), window, index);
}

BOOL WINAPI SetWindowPos(HWND window, HWND after, int x, int y, int cx, int cy, UINT flags) {
  return W32Invoke("SetWindowPos", SetWindowPosImpl, FALSE, window, after, x, y, cx, cy, flags);
}

HWND WINAPI GetWindow(HWND window, UINT relation) {
  return W32Invoke("GetWindow", GetWindowImpl, static_cast<HWND>(nullptr), window, relation);
}

HWND WINAPI GetForegroundWindow(void) {
  return W32Invoke("GetForegroundWindow", GetForegroundWindowImpl, static_cast<HWND>(nullptr));
}

DWORD WINAPI GetWindowThreadProcessId(HWND window, LPDWORD process) {
  return W32Invoke("GetWindowThreadProcessId", GetWindowThreadProcessIdImpl, 0u, window, process);
}
