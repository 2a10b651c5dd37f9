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
// they are used, into a buffer on the stack: that takes no heap memory.
//
// Widens ascii, its end included, into buffer and gives buffer back; at most
// length - 1 characters are widened, so the buffer is never overrun.
WCHAR* WidenAscii(WCHAR* buffer, size_t length, const char* ascii);

// The number in decimal, written at the end of text (no memory taken); the
// text from its first digit.
const WCHAR* Decimal(WCHAR (&text)[11], uint32_t number);

// The same for a literal or array, with the buffer's size checked when the
// program is compiled: a text edited longer than its buffer does not build.
template <size_t BufferLength, size_t AsciiLength>
inline WCHAR* WidenText(WCHAR (&buffer)[BufferLength], const char (&ascii)[AsciiLength]) {
  static_assert(AsciiLength <= BufferLength, "the buffer must hold the text and its end");
  return WidenAscii(buffer, BufferLength, ascii);
}
// And for a text known only when the program runs, such as a payload entry's
// destination: callers size the buffer for the longest such text.
template <size_t BufferLength>
inline WCHAR* WidenTextBounded(WCHAR (&buffer)[BufferLength], const char* ascii) {
  return WidenAscii(buffer, BufferLength, ascii);
}
