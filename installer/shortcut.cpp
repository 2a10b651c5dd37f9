// Placeholder until the shell lookup lands: no folder is known.
#include "shortcut.h"

#include "../platform/text.h"

WCHAR* SpecialFolderPath(int) { return JoinText(WIDE("")); }
