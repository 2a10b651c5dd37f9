// COM and the common controls: the installer only initialises them once.
#include "w32internal.h"

namespace {

bool comInitialised = false;

BOOL InitCommonControlsExImpl(const INITCOMMONCONTROLSEX* info) {
  if (!info || info->dwSize != sizeof(INITCOMMONCONTROLSEX)) return FALSE;
  return TRUE;
}

HRESULT CoInitializeImpl(LPVOID) {
  if (comInitialised) return S_FALSE;  // already initialised on this thread
  comInitialised = true;
  return S_OK;
}

void Forget() { comInitialised = false; }
int registered = W32OnReset(Forget);

}  // namespace

BOOL WINAPI InitCommonControlsEx(const INITCOMMONCONTROLSEX* info) {
  return W32Invoke("InitCommonControlsEx", InitCommonControlsExImpl, FALSE, info);
}

HRESULT WINAPI CoInitialize(LPVOID reserved) {
  return W32Invoke("CoInitialize", CoInitializeImpl, E_FAIL, reserved);
}
