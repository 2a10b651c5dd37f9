// The one way in which platform and installer code reach Win32. The Windows
// image gets the system's own headers; the host image gets our layer, which
// declares the same calls over POSIX. Text is UTF-16 on both: WIDE("...")
// makes a UTF-16 literal of the WCHAR type that each side's calls take.
// It has no operations of its own.
#pragma once

#ifdef _WIN32
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#define WIDE_LITERAL(text) L##text
#else
#include "w32api.h"
#define WIDE_LITERAL(text) u##text
#endif
// A UTF-16 literal; a macro that stands for an ASCII literal is expanded first.
#define WIDE(text) WIDE_LITERAL(text)

#include <stddef.h>
#include <stdint.h>
