// Unpacking the two benchmark scenes with the archiver the payload carries.
#pragma once

#include "../platform/win32.h"

void UnpackBenchmarkScenes(const WCHAR* installDir);
