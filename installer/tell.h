// The programs' message boxes: in silent mode none at all, and then every
// box counts as answered Yes.
#pragma once

#include "../platform/messagebox.h"
#include "../platform/text.h"

intptr_t Tell(const WCHAR* caption, const WCHAR* text, uint32_t flags);

// The programs' own messages are kept as ASCII and widened on the stack when
// shown, into buffers that hold the longest caption and text; a message
// edited longer does not build.
const size_t CaptionLength = 48, MessageLength = 240;

intptr_t TellAscii(const char* caption, const char* text, uint32_t flags);

template <size_t CaptionSize, size_t TextSize>
inline intptr_t Tell(const char (&caption)[CaptionSize], const char (&text)[TextSize], uint32_t flags) {
  static_assert(CaptionSize <= CaptionLength && TextSize <= MessageLength, "a message longer than its buffer");
  return TellAscii(caption, text, flags);
}
