// UTF-16 texts of the program. Every text lives on the text heap that
// start-up makes; texts joined for one call are freed when that call returns.
#pragma once

#include "win32.h"

// The installer uses every operation here.

size_t TextLength(const WCHAR* text);  // a missing text counts as empty
bool TextIsEmpty(const WCHAR* text);
// The joined text of up to six parts (missing parts count as empty), on the
// text heap; nullptr when no memory could be had. One or two parts have a
// call of their own: most joins have two, and their calls then pass no four
// empty parts (in the image, 160 bytes of calls fewer).
WCHAR* JoinText(const WCHAR* a, const WCHAR* b = nullptr);
WCHAR* JoinText(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d = nullptr,
                const WCHAR* e = nullptr, const WCHAR* f = nullptr);
void FreeText(WCHAR* text);
// Widens an ASCII text into buffer, which holds it and its end, and gives
// buffer back. Fixed texts are kept as ASCII, half the bytes of UTF-16, and
// widened where they are used, on the stack: that takes no heap memory.
WCHAR* WidenText(WCHAR* buffer, const char* ascii);
