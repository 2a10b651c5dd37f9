// UTF-16 texts of the program. Every text lives on the text heap that
// start-up makes; texts joined for one call are freed when that call returns.
#pragma once

#include "win32.h"

// The installer uses every operation here.

size_t TextLength(const WCHAR* text);  // a missing text counts as empty
bool TextIsEmpty(const WCHAR* text);
// The joined text of up to six parts (missing parts count as empty), on the
// text heap; nullptr when no memory could be had.
WCHAR* JoinText(const WCHAR* a, const WCHAR* b = nullptr, const WCHAR* c = nullptr, const WCHAR* d = nullptr,
                const WCHAR* e = nullptr, const WCHAR* f = nullptr);
void FreeText(WCHAR* text);

// Fixed texts are kept as ASCII, half the bytes of UTF-16, and widened where
// they are used, into a buffer on the stack: that takes no heap memory. The
// buffer's size is checked when the program is compiled: a text edited
// longer than its buffer does not build.
//
// Widens the literal or array ascii, its end included, into buffer and gives
// buffer back.
template <size_t BufferLength, size_t AsciiLength>
WCHAR* WidenText(WCHAR (&buffer)[BufferLength], const char (&ascii)[AsciiLength]) {
  static_assert(AsciiLength <= BufferLength, "the buffer must hold the text and its end");
  for (size_t at = 0; at < AsciiLength; ++at) buffer[at] = static_cast<unsigned char>(ascii[at]);
  return buffer;
}
// The same for a text known only when the program runs, such as a payload
// entry's destination: at most BufferLength - 1 characters are widened, so
// the buffer is never overrun; callers size it for the longest such text.
template <size_t BufferLength>
WCHAR* WidenTextBounded(WCHAR (&buffer)[BufferLength], const char* ascii) {
  size_t at = 0;
  for (; at + 1 < BufferLength && ascii[at]; ++at) buffer[at] = static_cast<unsigned char>(ascii[at]);
  buffer[at] = 0;
  return buffer;
}
