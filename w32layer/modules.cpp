// Modules: the installer only looks up calls of KERNEL32 that older systems
// lack, and asks for its own file. The layer knows KERNEL32 by name and
// SetDefaultDllDirectories in it; of file names it knows only the program's
// own (module NULL), which the settings keep.
#include "w32internal.h"

namespace {

HMODULE const kernel32 = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7ff00000));
DWORD librarySearch = 0;  // what SetDefaultDllDirectories was last given

bool NamesKernel32(const std::u16string& name) {
  std::u16string upper;
  for (char16_t c : name) upper.push_back(W32UpperCase(c));
  return upper == u"KERNEL32.DLL" || upper == u"KERNEL32";
}

HMODULE GetModuleHandleWImpl(LPCWSTR name) {
  if (name && NamesKernel32(name)) return kernel32;
  W32SetError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

// Windows copies what fits: a path too long for the buffer is cut to size - 1
// characters and ended, and the size itself comes back with
// ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameWImpl(HMODULE module, LPWSTR buffer, DWORD size) {
  if (module) {
    W32SetError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  std::u16string path = W32ModuleFileName();
  if (size == 0 || !buffer) {
    W32SetError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  DWORD length = static_cast<DWORD>(path.size());
  DWORD copied = length < size ? length : size - 1;
  for (DWORD i = 0; i < copied; ++i) buffer[i] = path[i];
  buffer[copied] = 0;
  if (copied < length) {
    W32SetError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  return length;
}

BOOL SetDefaultDllDirectoriesImpl(DWORD flags) {
  if (flags == 0) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  librarySearch = flags;
  return TRUE;
}

BOOL WINAPI SetDefaultDllDirectoriesCall(DWORD flags) {
  return W32Invoke("SetDefaultDllDirectories", SetDefaultDllDirectoriesImpl, FALSE, flags);
}

FARPROC GetProcAddressImpl(HMODULE module, const char* name) {
  if (module == kernel32 && name && std::string(name) == "SetDefaultDllDirectories")
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(SetDefaultDllDirectoriesCall));
  W32SetError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

void Forget() { librarySearch = 0; }
int registered = W32OnReset(Forget);

}  // namespace

DWORD W32LibrarySearchFlags() { return librarySearch; }

HMODULE WINAPI GetModuleHandleW(LPCWSTR name) {
  return W32Invoke("GetModuleHandleW", GetModuleHandleWImpl, static_cast<HMODULE>(nullptr), name);
}

DWORD WINAPI GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  return W32Invoke("GetModuleFileNameW", GetModuleFileNameWImpl, 0u, module, buffer, size);
}

FARPROC WINAPI GetProcAddress(HMODULE module, const char* name) {
  return W32Invoke("GetProcAddress", GetProcAddressImpl, static_cast<FARPROC>(nullptr), module, name);
}
