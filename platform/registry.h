// The per-user registry, as an installer's uninstall entry needs it. A key
// is a path under HKEY_CURRENT_USER, such as
// "Software\Microsoft\Windows\CurrentVersion\Uninstall\<name>", found in
// any letter case; a value is a text (REG_SZ) or a number (REG_DWORD), an
// empty or missing name meaning the key's default value. Each call opens the
// key, does its one thing and closes it again, and gives non-zero on
// success, 0 otherwise. A missing text counts as empty.
//
// RegDeleteTreeW came with Windows Vista: an image that calls
// RemoveRegistryKey no longer starts on the 64-bit Windows XP and Server 2003
// that its header (subsystem 5.2) still admits.
#pragma once

#include "win32.h"

// The installer writes its Apps & features entry with these, and the
// uninstaller removes it; a failure's Windows error code is left in
// ServiceError (frame.h).

// Sets the value, making the key and every missing key above it first.
intptr_t WriteRegistryText(const WCHAR* key, const WCHAR* name, const WCHAR* text);
intptr_t WriteRegistryNumber(const WCHAR* key, const WCHAR* name, uint32_t number);
// Reads a REG_SZ or REG_EXPAND_SZ value (not expanded) into buffer, which
// holds capacity characters: non-zero when the text and its end fit. A text
// stored without its terminator is read as well. On failure buffer holds an
// empty text (when capacity > 0).
intptr_t ReadRegistryText(const WCHAR* key, const WCHAR* name, WCHAR* buffer, size_t capacity);
// Reads a REG_DWORD value; number is left alone on failure.
intptr_t ReadRegistryNumber(const WCHAR* key, const WCHAR* name, uint32_t* number);
// Deletes the key with its values and every key under it: non-zero when it was
// there and is gone. An empty key (HKEY_CURRENT_USER itself) is never deleted.
intptr_t RemoveRegistryKey(const WCHAR* key);
