// Directory and file-name operations: probing a folder by opening a listing
// of it, making one folder, deleting one file, changing the current folder.
#pragma once

#include "win32.h"

// Not used by the installer, there for the service's full interface (tests
// use them): RemoveFile with options, StepDirectory and the Entry...
// operations.

// Non-zero when the folder can be listed (an existing empty folder included).
// The listing stays open under id until FinishDirectory or shut-down.
intptr_t ProbeDirectory(intptr_t id, const WCHAR* path, const WCHAR* pattern);
void FinishDirectory(intptr_t id);
void FinishAllDirectories();  // shut-down: every listing still open
// Non-zero when the folder was made. Trailing blanks, slashes and backslashes
// are dropped; a path longer than MakeDirectoryLimit characters makes nothing.
// That is CreateDirectoryW's own limit: a folder's path must leave room for an
// 8.3 name within MAX_PATH (260 - 12).
const size_t MakeDirectoryLimit = 248;
intptr_t MakeDirectory(const WCHAR* path);
intptr_t RemoveFile(const WCHAR* path);
const uint32_t RemoveReadOnly = 0x2;  // clear the attributes first
// Inline, so that a program that never asks for options (the image) does not
// import SetFileAttributesW for it.
inline intptr_t RemoveFile(const WCHAR* path, uint32_t options) {
  if (path && (options & RemoveReadOnly)) SetFileAttributesW(path, FILE_ATTRIBUTE_NORMAL);
  return RemoveFile(path);
}
intptr_t ChangeCurrentDirectory(const WCHAR* path);

// For the uninstaller. Each gives non-zero on success and leaves the Windows
// error code in ServiceError on failure.
//
// Removes an empty folder; ServiceError ERROR_DIR_NOT_EMPTY when it holds
// anything.
intptr_t RemoveFolder(const WCHAR* path);
// Renames a file or folder within its drive, never over an existing one. A
// running program's file can be renamed, though not deleted.
intptr_t RenameFile(const WCHAR* from, const WCHAR* to);
// Asks Windows to delete a file, or an empty folder, when it next starts:
// the only way to delete a program's file after the program has ended. Only
// administrators may ask; for others it fails with ERROR_ACCESS_DENIED.
intptr_t RemoveAtRestart(const WCHAR* path);
// The user's folder for temporary files, as GetTempPathW gives it (with its
// trailing backslash), on the text heap; nullptr when there is none.
WCHAR* TemporaryFolderPath();

// A listing's entries. The first step yields the match that the probe found;
// 0 when there is no listing, no search or no further entry.
intptr_t StepDirectory(intptr_t id);
// The current entry of a listing: nothing (0, empty) for an id that names none.
uint32_t EntryAttributes(intptr_t id);
// The name lies in the listing itself, and listings move when a probe with a
// higher number grows their table: the text is good only until the next
// ProbeDirectory, StepDirectory, FinishDirectory or FinishAllDirectories.
// Copy it to keep it longer.
const WCHAR* EntryName(intptr_t id);
uint64_t EntrySize(intptr_t id);
const intptr_t EntryIsFile = 1;
const intptr_t EntryIsFolder = 2;
intptr_t EntryKind(intptr_t id);  // EntryIsFile, EntryIsFolder, or 0 for no listing
