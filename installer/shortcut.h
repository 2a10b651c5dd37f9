// The desktop shortcut's destination: the shell's special folders.
#pragma once

#include "../platform/win32.h"

// The file-system path of a shell special folder (a CSIDL number), exactly as
// the shell gives it, on the text heap; empty when the shell gives none.
// The caller frees it with FreeText.
WCHAR* SpecialFolderPath(int csidl);
