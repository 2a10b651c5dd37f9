// Directory and file-name operations: probing a folder by opening a listing
// of it, making one folder, deleting one file, changing the current folder.
#pragma once

#include "win32.h"

// Non-zero when the folder can be listed (an existing empty folder included).
// The listing stays open under id until FinishDirectory or shut-down.
intptr_t ProbeDirectory(intptr_t id, const WCHAR* path, const WCHAR* pattern);
void FinishDirectory(intptr_t id);
void FinishAllDirectories();  // shut-down: every listing still open
intptr_t MakeDirectory(const WCHAR* path);
intptr_t RemoveFile(const WCHAR* path);
const uint32_t RemoveReadOnly = 0x2;  // clear the attributes first
intptr_t RemoveFile(const WCHAR* path, uint32_t options);
intptr_t ChangeCurrentDirectory(const WCHAR* path);
