// The desktop shortcut's destination: the shell's special folders.
#pragma once

#include "../platform/win32.h"

// The file-system path of a shell special folder (a CSIDL number), exactly as
// the shell gives it, on the text heap; empty when the shell gives none.
// The caller frees it with FreeText.
WCHAR* SpecialFolderPath(int csidl);

// How the shortcut is named where the desktop's path could not be had: the
// installer lists it so as not written, the uninstaller as not removed.
const char UnfoundShortcut[] = "Brevmark_Maxwell.lnk on the desktop (the desktop folder could not be found)";
