#include "directory.h"

#include "frame.h"
#include "text.h"

namespace {

// One probe's listing, an object of the listing table.
struct DirectoryListing {
  HANDLE search;      // INVALID_HANDLE_VALUE: the folder exists, nothing matched
  int32_t delivered;  // 1 once the first match has been stepped to (or there was none)
  WIN32_FIND_DATAW entry;
};

// Made by the first probe; shut-down forgets it with the heap that holds it.
ObjectTable* listings;

DirectoryListing* ListingOf(intptr_t id) { return static_cast<DirectoryListing*>(FindObject(listings, id)); }

bool Trimmed(WCHAR c) { return c == WIDE(' ') || c == WIDE('/') || c == WIDE('\\'); }

}  // namespace

intptr_t ProbeDirectory(intptr_t id, const WCHAR* path, const WCHAR* pattern) {
  if (!listings) listings = CreateObjectTable(sizeof(DirectoryListing), 16, 16, FinishDirectory);
  if (!listings) return 0;
  intptr_t asked = id;
  DirectoryListing* listing = static_cast<DirectoryListing*>(ObtainObject(listings, &id));
  if (!listing) return 0;

  if (!path) path = WIDE("");
  if (TextIsEmpty(pattern)) pattern = WIDE("*.*");
  size_t pathLength = TextLength(path), patternLength = TextLength(pattern);
  WCHAR* search = static_cast<WCHAR*>(AllocateMemory((pathLength + patternLength + 2) * sizeof(WCHAR)));
  bool listed = false;
  if (search) {
    size_t at = 0;
    for (size_t i = 0; i < pathLength; ++i) search[at++] = path[i];
    if (pathLength > 0 && path[pathLength - 1] != WIDE('\\')) search[at++] = WIDE('\\');
    for (size_t i = 0; i < patternLength; ++i) search[at++] = pattern[i];
    search[at] = 0;
    listing->search = FindFirstFileW(search, &listing->entry);
    if (listing->search != INVALID_HANDLE_VALUE) {
      listing->delivered = 0;
      listed = true;
    } else if (GetLastError() == ERROR_FILE_NOT_FOUND) {
      listing->delivered = 1;  // the folder exists and holds nothing that matches
      listed = true;
    } else {
      NoteServiceError();
    }
    FreeMemory(search);
  }
  if (!listed) {
    ReleaseObject(listings, id);
    return 0;
  }
  return asked == NewObjectId ? id : 1;
}

void FinishDirectory(intptr_t id) {
  DirectoryListing* listing = ListingOf(id);
  if (!listing) return;
  if (listing->search != INVALID_HANDLE_VALUE) FindClose(listing->search);
  ReleaseObject(listings, id);
}

void FinishAllDirectories() {
  if (!listings) return;
  ReleaseAllObjects(listings);
  FreeMemory(listings->slots);
  FreeMemory(listings);
  listings = nullptr;
}

intptr_t StepDirectory(intptr_t id) {
  DirectoryListing* listing = ListingOf(id);
  if (!listing || listing->search == INVALID_HANDLE_VALUE) return 0;
  if (!listing->delivered) {
    listing->delivered = 1;
    return 1;
  }
  return FindNextFileW(listing->search, &listing->entry);
}

uint32_t EntryAttributes(intptr_t id) {
  DirectoryListing* listing = ListingOf(id);
  return listing ? listing->entry.dwFileAttributes : 0;
}

const WCHAR* EntryName(intptr_t id) {
  DirectoryListing* listing = ListingOf(id);
  return listing ? listing->entry.cFileName : WIDE("");
}

uint64_t EntrySize(intptr_t id) {
  DirectoryListing* listing = ListingOf(id);
  if (!listing) return 0;
  return (static_cast<uint64_t>(listing->entry.nFileSizeHigh) << 32) | listing->entry.nFileSizeLow;
}

intptr_t EntryKind(intptr_t id) {
  DirectoryListing* listing = ListingOf(id);
  if (!listing) return 0;
  return listing->entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY ? EntryIsFolder : EntryIsFile;
}

intptr_t MakeDirectory(const WCHAR* path) {
  if (!path) return 0;
  size_t length = TextLength(path);
  while (length > 0 && Trimmed(path[length - 1])) --length;
  // More than a path may hold: a shortened path would name another folder
  // than the caller's, so none is made. (Nothing left at all goes to Windows
  // as the empty text, which it refuses.)
  if (length > MakeDirectoryLimit) return 0;
  WCHAR working[MakeDirectoryLimit + 1];
  for (size_t i = 0; i < length; ++i) working[i] = path[i];
  working[length] = 0;
  BOOL made = CreateDirectoryW(working, nullptr);
  if (!made) NoteServiceError();
  return made;
}

intptr_t RemoveFile(const WCHAR* path) {
  if (!path) return 0;
  BOOL removed = DeleteFileW(path);
  if (!removed) NoteServiceError();
  return removed;
}

intptr_t ChangeCurrentDirectory(const WCHAR* path) {
  if (!path) return 0;
  return SetCurrentDirectoryW(path);
}

intptr_t RemoveFolder(const WCHAR* path) {
  if (!path) return 0;
  BOOL removed = RemoveDirectoryW(path);
  if (!removed) NoteServiceError();
  return removed;
}

intptr_t RenameFile(const WCHAR* from, const WCHAR* to) {
  if (!from || !to) return 0;
  BOOL renamed = MoveFileExW(from, to, 0);
  if (!renamed) NoteServiceError();
  return renamed;
}

intptr_t RemoveAtRestart(const WCHAR* path) {
  if (!path) return 0;
  BOOL asked = MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
  if (!asked) NoteServiceError();
  return asked;
}

WCHAR* TemporaryFolderPath() {
  WCHAR buffer[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) {
    if (length) ServiceError = ERROR_INSUFFICIENT_BUFFER;
    else NoteServiceError();
    return nullptr;
  }
  return JoinText(buffer);
}
