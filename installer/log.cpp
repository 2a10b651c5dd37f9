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

// " (error <code>: <the system's text for it>)", or " (error <code>)" when
// the system gives no text; nothing for 0. The text goes into a buffer on
// the stack, so that no memory is taken; it is made one line.
void WriteSystemError(uint32_t code) {
  if (!code) return;
  WCHAR number[11];
  WriteUtf8(WIDE(" (error "));
  WriteUtf8(Decimal(number, code));
  WCHAR message[256];
  DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                message, sizeof message / sizeof message[0], nullptr);
  if (length >= sizeof message / sizeof message[0]) length = 0;
  while (length > 0 &&
         (message[length - 1] == u'\r' || message[length - 1] == u'\n' || message[length - 1] == u' '))
    --length;
  message[length] = 0;
  for (DWORD i = 0; i < length; ++i)
    if (message[i] == u'\r' || message[i] == u'\n') message[i] = u' ';
  if (length) {
    WriteUtf8(WIDE(": "));
    WriteUtf8(message);
  }
  WriteUtf8(WIDE(")"));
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
    // Only %s, %u and %e take an argument; a % before anything else, or at
    // the end, is written as it is and what follows it read as text.
    char conversion = f == '%' ? *format : 0;
    if (conversion == 's' || conversion == 'u' || conversion == 'e') ++format;
    if (conversion == 's') {
      part = va_arg(arguments, const WCHAR*);
    } else if (conversion == 'u') {
      part = Decimal(text, va_arg(arguments, uint32_t));
    } else if (conversion == 'e') {
      WriteSystemError(va_arg(arguments, uint32_t));
      continue;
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

void FinishRun() {
  Log("exit code: %u", Program.ExitCode);
  CloseLog();
  ShutDown();
}
