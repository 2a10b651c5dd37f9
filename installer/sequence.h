// The installer's entry point: the whole installation, from start-up to the
// end of the process. On Windows the image starts here, with no C runtime
// start-up before it; the host image's main calls it.
#pragma once

extern "C" [[noreturn]] void InstallerEntry(void);
