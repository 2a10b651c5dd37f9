// The uninstaller's entry point: the whole removal, from start-up to the end
// of the process. On Windows the uninstaller's image starts here, with no C
// runtime start-up before it; the host program's main calls it.
#pragma once

extern "C" [[noreturn]] void UninstallerEntry(void);
