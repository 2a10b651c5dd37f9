// Writing the entry: the installer's part of uninstall_entry.h, in a file of
// its own so that the uninstaller, which only reads and removes the entry,
// takes in none of its code and calls.
#include "../platform/frame.h"
#include "../platform/registry.h"
#include "../platform/text.h"
#include "product.h"
#include "uninstall_entry.h"

namespace {

void PutDigits(WCHAR* at, uint32_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i, value /= 10) at[i] = static_cast<WCHAR>('0' + value % 10);
}

// "yyyymmdd" of the local date.
WCHAR* DateText(WCHAR (&text)[9]) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  PutDigits(text, now.wYear, 4);
  PutDigits(text + 4, now.wMonth, 2);
  PutDigits(text + 6, now.wDay, 2);
  text[8] = 0;
  return text;
}

}  // namespace

bool WriteUninstallEntry(const WCHAR* installDir, uint32_t estimatedKiB) {
  static const char Name[] = PRODUCT_NAME, Version[] = PRODUCT_VERSION, Publisher[] = PRODUCT_PUBLISHER;
  WCHAR name[sizeof Name], version[sizeof Version], publisher[sizeof Publisher], date[9];
  WCHAR* icon = JoinText(installDir, WIDE("\\Brevmark_Maxwell.exe"));
  WCHAR* uninstall = JoinText(WIDE("\""), installDir, WIDE(UNINSTALLER_DESTINATION "\""));
  WCHAR* quiet = JoinText(uninstall, WIDE(" /S"));
  // Each step runs only when the ones before it succeeded: the first failure
  // is the one whose reason ServiceError keeps.
  bool written = icon && uninstall && quiet;
  if (!written) ServiceError = ERROR_NOT_ENOUGH_MEMORY;
  written = written && WriteRegistryText(UninstallKey, WIDE("DisplayName"), WidenText(name, Name)) &&
            WriteRegistryText(UninstallKey, WIDE("DisplayVersion"), WidenText(version, Version)) &&
            WriteRegistryText(UninstallKey, WIDE("Publisher"), WidenText(publisher, Publisher)) &&
            WriteRegistryText(UninstallKey, WIDE("DisplayIcon"), icon) &&
            WriteRegistryText(UninstallKey, WIDE("InstallLocation"), installDir) &&
            WriteRegistryText(UninstallKey, WIDE("UninstallString"), uninstall) &&
            WriteRegistryText(UninstallKey, WIDE("QuietUninstallString"), quiet) &&
            WriteRegistryNumber(UninstallKey, WIDE("NoModify"), 1) &&
            WriteRegistryNumber(UninstallKey, WIDE("NoRepair"), 1) &&
            WriteRegistryNumber(UninstallKey, WIDE("EstimatedSize"), estimatedKiB) &&
            WriteRegistryText(UninstallKey, WIDE("InstallDate"), DateText(date));
  FreeText(icon);
  FreeText(uninstall);
  FreeText(quiet);
  return written;
}
