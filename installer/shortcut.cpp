#include "shortcut.h"

#include "../platform/text.h"

namespace {

const size_t BufferLength = 270;  // above the MAX_PATH (260) that the shell writes at most

}  // namespace

WCHAR* SpecialFolderPath(int csidl) {
  // Filled with spaces first: a buffer that the shell leaves alone trims to
  // the empty text.
  WCHAR buffer[BufferLength + 1];
  for (size_t i = 0; i < BufferLength; ++i) buffer[i] = u' ';
  buffer[BufferLength] = 0;
  LPITEMIDLIST list = nullptr;
  SHGetSpecialFolderLocation(nullptr, csidl, &list);
  if (list) SHGetPathFromIDListW(list, buffer);
  size_t begin = 0, end = TextLength(buffer);
  while (begin < end && buffer[begin] == u' ') ++begin;
  while (end > begin && buffer[end - 1] == u' ') --end;
  buffer[end] = 0;
  if (list) CoTaskMemFree(list);
  return JoinText(buffer + begin);
}
