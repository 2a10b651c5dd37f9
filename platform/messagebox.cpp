// Modal message boxes. MessageBoxW alone disables only its owner; a box shown
// by a thread with several windows would leave the others usable, and a
// topmost window of the thread would cover the box. So for the time of the
// box every visible top-level window of the calling thread is disabled (the
// foreground window excepted: MessageBoxW handles its owner itself) and taken
// out of the topmost band, and put back as it was afterwards. Restacking never
// activates a window, so the window that was in front is in front again.
#include "messagebox.h"

#include "frame.h"

namespace {

const LONG_PTR TopmostStyle = 0x8;    // WS_EX_TOPMOST
const UINT KeepPlaceAndFocus = 0x13;  // SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE

struct SavedWindowState {
  DWORD threadId;
  HWND window;
  uint8_t wasTopmost;
  uint8_t disabledByBox;
  SavedWindowState* next;  // the process-wide list, newest first
};

// Threads that show boxes at once share the list: it is changed only under a
// lock that needs no set-up (a flag taken by an interlocked exchange), and
// only to link or unlink a thread's records; the windows themselves are
// handled outside it.
SavedWindowState* savedWindows;
LONG volatile savedWindowsLock;

void LockSavedWindows() {
  while (InterlockedExchange(&savedWindowsLock, 1)) Sleep(0);
}
void UnlockSavedWindows() { InterlockedExchange(&savedWindowsLock, 0); }

// The foreground window when it belongs to the calling process, else none.
HWND ChooseOwnerWindow() {
  HWND foreground = GetForegroundWindow();
  if (!foreground) return nullptr;
  DWORD process = 0;
  GetWindowThreadProcessId(foreground, &process);
  return process == GetCurrentProcessId() ? foreground : nullptr;
}

// Records the calling thread's windows at the head of the thread's own chain
// (newest first); the chain joins the shared list afterwards.
BOOL CALLBACK SuspendWindow(HWND window, LPARAM chain) {
  DWORD thread = GetCurrentThreadId();
  if (GetWindowThreadProcessId(window, nullptr) != thread) return TRUE;
  if (!IsWindowVisible(window)) return TRUE;
  SavedWindowState* state = static_cast<SavedWindowState*>(AllocateMemory(sizeof(SavedWindowState)));
  if (!state) return TRUE;
  SavedWindowState** head = reinterpret_cast<SavedWindowState**>(chain);
  state->threadId = thread;
  state->window = window;
  state->wasTopmost = (GetWindowLongPtrW(window, GWL_EXSTYLE) & TopmostStyle) ? 1 : 0;
  state->disabledByBox = 0;
  state->next = *head;
  *head = state;
  if (window == GetForegroundWindow()) return TRUE;
  if (IsWindowEnabled(window)) {
    state->disabledByBox = 1;
    EnableWindow(window, FALSE);
  }
  return TRUE;
}

void SuspendThreadWindows() {
  SavedWindowState* chain = nullptr;
  EnumWindows(SuspendWindow, reinterpret_cast<LPARAM>(&chain));
  if (!chain) return;
  SavedWindowState* last = chain;
  while (last->next) last = last->next;
  LockSavedWindows();
  last->next = savedWindows;
  savedWindows = chain;
  UnlockSavedWindows();
  // Only this thread unlinks its records, so its chain stays as it was.
  for (SavedWindowState* state = chain;; state = state->next) {
    if (state->wasTopmost) SetWindowPos(state->window, HWND_NOTOPMOST, 0, 0, 0, 0, KeepPlaceAndFocus);
    if (state == last) break;
  }
}

void RestoreThreadWindows() {
  DWORD thread = GetCurrentThreadId();
  SavedWindowState* mine = nullptr;
  SavedWindowState** mineEnd = &mine;
  LockSavedWindows();
  SavedWindowState** link = &savedWindows;
  while (SavedWindowState* state = *link) {
    if (state->threadId != thread) {
      link = &state->next;
      continue;
    }
    *link = state->next;
    state->next = nullptr;
    *mineEnd = state;
    mineEnd = &state->next;
  }
  UnlockSavedWindows();
  while (SavedWindowState* state = mine) {
    if (state->disabledByBox) EnableWindow(state->window, TRUE);
    if (state->wasTopmost) SetWindowPos(state->window, HWND_TOPMOST, 0, 0, 0, 0, KeepPlaceAndFocus);
    mine = state->next;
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
