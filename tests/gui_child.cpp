// A GUI program for the layer's tests (linked for the windows subsystem on
// Windows; on the host it tells the layer that it is one). Its exit code says
// which standard handles it has: 1 input, 2 output, 4 error.
#ifdef _WIN32
#include <windows.h>
#else
#include "w32control.h"
#endif

int main() {
#ifndef _WIN32
  W32SetGuiProgram(true);
#endif
  int live = 0;
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    HANDLE handle = GetStdHandle(which[i]);
    if (handle && handle != INVALID_HANDLE_VALUE) live |= 1 << i;
  }
#ifndef _WIN32
  W32ResetLayer();  // the layer's handle table goes before the leak check
#endif
  return live;
}
