// MessageBoxW: answered by a test's hook, from the layer's script of button
// ids, or asked on the terminal when interactive boxes are on. Without any of
// them there is no screen to show a box on, and MessageBoxW fails with 0, as
// Windows documents. While it is open the box is a window of the calling
// thread, owned by its owner, which it disables, and the foreground window;
// closed, it gives the activation back (windows.cpp).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "w32internal.h"

namespace {

int AskOnTerminal(LPCWSTR text, LPCWSTR caption, UINT type) {
  const bool yesNo = (type & 0xF) == MB_YESNO;
  fprintf(stderr, "\n[%s]\n%s\n", W32Utf8(caption).c_str(), W32Utf8(text).c_str());
  for (;;) {
    fprintf(stderr, yesNo ? "Yes or No? [y/n] " : "Press Enter for OK ");
    fflush(stderr);
    char line[64];
    if (!fgets(line, sizeof line, stdin)) return 0;
    if (!yesNo) return IDOK;
    if (line[0] == 'y' || line[0] == 'Y') return IDYES;
    if (line[0] == 'n' || line[0] == 'N') return IDNO;
  }
}

int MessageBoxWImpl(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  if (owner && !W32IsWindow(owner)) {
    W32SetError(1400);  // ERROR_INVALID_WINDOW_HANDLE
    return 0;
  }
  W32BoxHook hook = W32CurrentBoxHook();
  int answer = 0;
  bool scripted = !hook && W32NextScriptedAnswer(&answer);
  if (!hook && !scripted && !(W32InteractiveBoxes() && isatty(0))) {
    W32SetError(ERROR_ACCESS_DENIED);  // no desktop to show it on
    return 0;
  }
  W32OpenBox box = W32OpenBoxWindow(owner);
  if (hook)
    answer = hook(box.window);
  else if (!scripted)
    answer = AskOnTerminal(text, caption, type);
  W32CloseBoxWindow(box);
  return answer;
}

}  // namespace

int WINAPI MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  return W32Invoke("MessageBoxW", MessageBoxWImpl, 0, owner, text, caption, type);
}
