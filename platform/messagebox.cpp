// Placeholder until the message box lands: the box is passed straight on.
#include "messagebox.h"

intptr_t ShowMessageBox(const WCHAR* caption, const WCHAR* text, uint32_t flags) {
  return MessageBoxW(nullptr, text, caption, flags);
}
