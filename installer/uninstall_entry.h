// The installation's entry in Apps & features (Programs and Features), and
// the uninstaller that it names. The entry is the user's: the installer runs
// as the invoking user without elevation, so it lives under
// HKEY_CURRENT_USER\<UninstallKey>, with the values that the conventions of
// these keys ask for:
//
//   DisplayName           "Brevmark for Maxwell Render"
//   DisplayVersion        the product's version (installer/product.h)
//   Publisher             the product's publisher
//   DisplayIcon           <InstallDir>\Brevmark_Maxwell.exe, the installed tool
//   InstallLocation       <InstallDir>
//   UninstallString       "<InstallDir>\Uninstall.exe", quoted
//   QuietUninstallString  the same, then /S
//   NoModify, NoRepair    1: the uninstaller neither changes nor repairs
//   EstimatedSize         KiB that the installation puts on disk
//   InstallDate           yyyymmdd, the local date of the installation
#pragma once

#include "../platform/win32.h"

#define UNINSTALL_KEY "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Brevmark_Maxwell"
extern const WCHAR UninstallKey[];

// How the entry is named in a list of what could not be written or removed.
const char UninstallEntryItem[] = "Brevmark for Maxwell Render in Apps & features (its uninstall entry)";

// The uninstaller's place, joined to InstallDir.
#define UNINSTALLER_DESTINATION "\\Uninstall.exe"

// Writes the entry: every value, over those of an earlier installation, so
// that installing again leaves one entry with this installation's values.
// (The key is not removed first: that takes RegDeleteTreeW, which would keep
// the installer from starting on the systems before Vista that its header
// admits.) False when any value could not be written; ServiceError then tells
// why.
bool WriteUninstallEntry(const WCHAR* installDir, uint32_t estimatedKiB);

// Whether the entry is there (its DisplayName can be read).
bool UninstallEntryPresent();
// Removes the entry: true when it is gone, or was never there; ServiceError
// tells why not.
bool RemoveUninstallEntry();
