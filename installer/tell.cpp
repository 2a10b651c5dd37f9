#include "tell.h"

#include "options.h"

intptr_t Tell(const WCHAR* caption, const WCHAR* text, uint32_t flags) {
  return Options.Silent ? IDYES : ShowMessageBox(caption, text, flags);
}

intptr_t TellAscii(const char* caption, const char* text, uint32_t flags) {
  WCHAR wideCaption[CaptionLength], wideText[MessageLength];
  return Tell(WidenAscii(wideCaption, CaptionLength, caption), WidenAscii(wideText, MessageLength, text), flags);
}
