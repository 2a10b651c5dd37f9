#include "shortcut.h"

#include "../platform/text.h"

namespace {

const size_t BufferLength = 270;  // above the MAX_PATH (260) that the shell writes at most

}  // namespace

WCHAR* SpecialFolderPath(int csidl) {
  // The shell's own answers tell whether it wrote a path: the buffer is
  // zeroed, and the path is taken as the shell wrote it. A folder's name may
  // begin or end with a blank; trimming one would name another folder.
  WCHAR buffer[BufferLength + 1] = {};
  LPITEMIDLIST list = nullptr;
  bool found =
      SHGetSpecialFolderLocation(nullptr, csidl, &list) >= 0 && list && SHGetPathFromIDListW(list, buffer);
  if (list) CoTaskMemFree(list);
  if (!found) buffer[0] = 0;
  return JoinText(buffer);
}
