// Placeholder until the folder operations land: each gives its failure value.
#include "directory.h"

intptr_t ProbeDirectory(intptr_t, const WCHAR*, const WCHAR*) { return 0; }
void FinishDirectory(intptr_t) {}
void FinishAllDirectories() {}
intptr_t MakeDirectory(const WCHAR*) { return 0; }
intptr_t RemoveFile(const WCHAR* path) { return RemoveFile(path, 0); }
intptr_t RemoveFile(const WCHAR*, uint32_t) { return 0; }
intptr_t ChangeCurrentDirectory(const WCHAR*) { return 0; }
