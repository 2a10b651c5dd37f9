#include "uninstall_entry.h"

#include "../platform/frame.h"
#include "../platform/registry.h"
#include "../platform/text.h"

const WCHAR UninstallKey[] = WIDE(UNINSTALL_KEY);

bool UninstallEntryPresent() {
  WCHAR name[2];
  // A name longer than the buffer fails to fit but is there: only a missing
  // key or value leaves ERROR_FILE_NOT_FOUND.
  ServiceError = 0;
  return ReadRegistryText(UninstallKey, WIDE("DisplayName"), name, 2) || ServiceError == ERROR_MORE_DATA;
}

bool RemoveUninstallEntry() {
  ServiceError = 0;
  return RemoveRegistryKey(UninstallKey) || ServiceError == ERROR_FILE_NOT_FOUND;
}
