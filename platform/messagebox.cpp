// Modal message boxes. MessageBoxW alone disables only its owner; a box shown
// by a thread with several windows would leave the others usable, and a
// topmost window of the thread would cover the box. So for the time of the
// box every visible top-level window of the calling thread is disabled (the
// foreground window excepted: MessageBoxW handles its owner itself) and taken
// out of the topmost band, and put back as it was afterwards.
#include "messagebox.h"

#include "frame.h"

namespace {

const LONG_PTR TopmostStyle = 0x8;  // WS_EX_TOPMOST
const UINT KeepPlaceAndSize = 0x3;  // SWP_NOSIZE | SWP_NOMOVE, and nothing else

struct SavedWindowState {
  DWORD threadId;
  HWND window;
  uint8_t wasTopmost;
  uint8_t disabledByBox;
  SavedWindowState* next;  // the process-wide list, newest first
};

SavedWindowState* savedWindows;

// The foreground window when it belongs to the calling process, else none.
HWND ChooseOwnerWindow() {
  HWND foreground = GetForegroundWindow();
  if (!foreground) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

BOOL CALLBACK SuspendWindow(HWND window, LPARAM) {
  DWORD thread = GetCurrentThreadId();
  if (GetWindowThreadProcessId(window, nullptr) != thread) return TRUE;
  if (!IsWindowVisible(window)) return TRUE;
  SavedWindowState* state = static_cast<SavedWindowState*>(AllocateMemory(sizeof(SavedWindowState)));
  if (!state) return TRUE;
  state->threadId = thread;
  state->window = window;
  state->wasTopmost = (GetWindowLongPtrW(window, GWL_EXSTYLE) & TopmostStyle) ? 1 : 0;
  state->disabledByBox = 0;
  state->next = savedWindows;
  savedWindows = state;
  if (window == GetForegroundWindow()) return TRUE;
  if (IsWindowEnabled(window)) {
    state->disabledByBox = 1;
    EnableWindow(window, FALSE);
  }
  return TRUE;
}

void SuspendThreadWindows() {
  EnumWindows(SuspendWindow, 0);
  DWORD thread = GetCurrentThreadId();
  for (SavedWindowState* state = savedWindows; state; state = state->next)
    if (state->threadId == thread && state->wasTopmost)
      SetWindowPos(state->window, HWND_NOTOPMOST, 0, 0, 0, 0, KeepPlaceAndSize);
}

void RestoreThreadWindows() {
  DWORD thread = GetCurrentThreadId();
  SavedWindowState** link = &savedWindows;
  while (SavedWindowState* state = *link) {
    if (state->threadId != thread) {
      link = &state->next;
      continue;
    }
    if (state->disabledByBox) EnableWindow(state->window, TRUE);
    if (state->wasTopmost) SetWindowPos(state->window, HWND_TOPMOST, 0, 0, 0, 0, KeepPlaceAndSize);
    *link = state->next;
    FreeMemory(state);
  }
}

}  // namespace

intptr_t ShowMessageBox(const WCHAR* caption, const WCHAR* text, uint32_t flags) {
  HWND owner = ChooseOwnerWindow();
  SuspendThreadWindows();
  intptr_t result = MessageBoxW(owner, text, caption, flags);
  RestoreThreadWindows();
  return result;
}
