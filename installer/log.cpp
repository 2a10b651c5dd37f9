#include "log.h"

#include <stdarg.h>

#include "../platform/filewriter.h"
#include "../platform/frame.h"
#include "../platform/text.h"

namespace {

intptr_t logWriter;

void WriteUtf8(const WCHAR* text) {
  static const unsigned char lead[4] = {0, 0xC0, 0xE0, 0xF0};
  for (; text && *text; ++text) {
    uint32_t c = *text;
    if (c >= 0xD800 && c < 0xDC00 && text[1] >= 0xDC00 && text[1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (*++text - 0xDC00);
    int more = c < 0x80 ? 0 : c < 0x800 ? 1 : c < 0x10000 ? 2 : 3;  // continuation bytes
    unsigned char bytes[4];
    for (int k = more; k > 0; --k, c >>= 6) bytes[k] = static_cast<unsigned char>(0x80 | (c & 0x3F));
    bytes[0] = static_cast<unsigned char>(lead[more] | c);
    WriteFileBytes(logWriter, bytes, more + 1);
  }
}

}  // namespace

void OpenLog(const WCHAR* path) { logWriter = TextIsEmpty(path) ? 0 : CreateFileWriter(NewObjectId, path); }

void Log(const char* format, ...) {
  if (!logWriter) return;
  va_list arguments;
  va_start(arguments, format);
  while (char f = *format++) {
    WCHAR text[11] = {static_cast<WCHAR>(f)};
    const WCHAR* part = text;
    if (f == '%' && *format++ == 's') {
      part = va_arg(arguments, const WCHAR*);
    } else if (f == '%') {
      uint32_t number = va_arg(arguments, uint32_t);
      WCHAR* at = text + 10;
      do *--at = static_cast<WCHAR>(u'0' + number % 10);
      while (number /= 10);
      part = at;
    }
    WriteUtf8(part);
  }
  va_end(arguments);
  WriteUtf8(WIDE("\r\n"));
}

void CloseLog() {
  if (logWriter) CloseFileWriter(logWriter);
  logWriter = 0;
}
