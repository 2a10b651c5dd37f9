#include "text.h"

#include "frame.h"

size_t TextLength(const WCHAR* text) {
  size_t length = 0;
  if (text)
    while (text[length]) ++length;
  return length;
}

bool TextIsEmpty(const WCHAR* text) { return !text || !text[0]; }

WCHAR* JoinText(const WCHAR* a, const WCHAR* b, const WCHAR* c, const WCHAR* d, const WCHAR* e,
                const WCHAR* f) {
  const WCHAR* parts[6] = {a, b, c, d, e, f};
  size_t total = 0;
  for (const WCHAR* part : parts) total += TextLength(part);
  WCHAR* joined = static_cast<WCHAR*>(HeapAlloc(TextHeap, 0, (total + 1) * sizeof(WCHAR)));
  if (!joined) {
    ServiceError = ERROR_NOT_ENOUGH_MEMORY;  // HeapAlloc sets no error code
    return nullptr;
  }
  size_t at = 0;
  for (const WCHAR* part : parts)
    for (size_t i = 0, n = TextLength(part); i < n; ++i) joined[at++] = part[i];
  joined[at] = 0;
  return joined;
}

WCHAR* WidenAscii(WCHAR* buffer, size_t length, const char* ascii) {
  size_t at = 0;
  for (; at + 1 < length && ascii[at]; ++at) buffer[at] = static_cast<unsigned char>(ascii[at]);
  buffer[at] = 0;
  return buffer;
}

void FreeText(WCHAR* text) {
  if (text) HeapFree(TextHeap, 0, text);
}

const WCHAR* Decimal(WCHAR (&text)[11], uint32_t number) {
  WCHAR* at = text + 10;
  *at = 0;
  do *--at = static_cast<WCHAR>(u'0' + number % 10);
  while (number /= 10);
  return at;
}
