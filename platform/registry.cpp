#include "registry.h"

#include "frame.h"
#include "text.h"

namespace {

// The registry's calls give their error as their result, not through
// GetLastError: a failure's is kept in ServiceError here.
bool Succeeded(LSTATUS status) {
  if (status != ERROR_SUCCESS) ServiceError = static_cast<DWORD>(status);
  return status == ERROR_SUCCESS;
}

// The key with the rights for its values (made when writing); nullptr when it
// cannot be had.
HKEY OpenValues(const WCHAR* key, bool writing) {
  if (!key) key = WIDE("");
  HKEY handle = nullptr;
  LSTATUS status = writing ? RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                             KEY_SET_VALUE, nullptr, &handle, nullptr)
                           : RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_QUERY_VALUE, &handle);
  return Succeeded(status) ? handle : nullptr;
}

intptr_t WriteValue(const WCHAR* key, const WCHAR* name, DWORD type, const void* data, DWORD bytes) {
  HKEY handle = OpenValues(key, true);
  if (!handle) return 0;
  bool written = Succeeded(RegSetValueExW(handle, name, 0, type, static_cast<const BYTE*>(data), bytes));
  RegCloseKey(handle);
  return written;
}

// The value's type and bytes into buffer, which holds *bytes of them.
bool ReadValue(const WCHAR* key, const WCHAR* name, DWORD* type, void* buffer, DWORD* bytes) {
  HKEY handle = OpenValues(key, false);
  if (!handle) return false;
  bool read = Succeeded(RegQueryValueExW(handle, name, nullptr, type, static_cast<BYTE*>(buffer), bytes));
  RegCloseKey(handle);
  return read;
}

}  // namespace

intptr_t WriteRegistryText(const WCHAR* key, const WCHAR* name, const WCHAR* text) {
  if (!text) text = WIDE("");
  return WriteValue(key, name, REG_SZ, text, static_cast<DWORD>((TextLength(text) + 1) * sizeof(WCHAR)));
}

intptr_t WriteRegistryNumber(const WCHAR* key, const WCHAR* name, uint32_t number) {
  DWORD value = number;
  return WriteValue(key, name, REG_DWORD, &value, sizeof value);
}

intptr_t ReadRegistryText(const WCHAR* key, const WCHAR* name, WCHAR* buffer, size_t capacity) {
  if (!buffer || capacity == 0) return 0;
  const size_t mostCharacters = 0x7FFFFFFF / sizeof(WCHAR);
  DWORD type = REG_NONE;
  DWORD bytes = static_cast<DWORD>((capacity < mostCharacters ? capacity : mostCharacters) * sizeof(WCHAR));
  bool read = ReadValue(key, name, &type, buffer, &bytes) && (type == REG_SZ || type == REG_EXPAND_SZ);
  size_t length = read ? bytes / sizeof(WCHAR) : 0;
  if (length > 0 && buffer[length - 1] == 0) --length;  // stored with its end, as it should be
  if (length >= capacity) read = false;                 // no room left for the end
  buffer[read ? length : 0] = 0;
  return read;
}

intptr_t ReadRegistryNumber(const WCHAR* key, const WCHAR* name, uint32_t* number) {
  DWORD type = REG_NONE, value = 0, bytes = sizeof value;
  if (!number || !ReadValue(key, name, &type, &value, &bytes) || type != REG_DWORD || bytes != sizeof value)
    return 0;
  *number = value;
  return 1;
}

intptr_t RemoveRegistryKey(const WCHAR* key) {
  if (TextIsEmpty(key)) return 0;
  return Succeeded(RegDeleteTreeW(HKEY_CURRENT_USER, key));
}
