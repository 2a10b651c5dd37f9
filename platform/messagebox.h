// Modal message boxes.
#pragma once

#include "win32.h"

// The installer uses its one operation.

// The id of the button that closed the box; 0 when no box could be shown.
intptr_t ShowMessageBox(const WCHAR* caption, const WCHAR* text, uint32_t flags);
