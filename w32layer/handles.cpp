// One handle table for every kernel object of the layer (files, searches,
// pipes, processes, threads). A handle is a small multiple of four, as on
// Windows; several handles may name one object, which ends with the last.
#include <mutex>

#include "w32internal.h"

namespace {

struct Entry {
  W32Object* object;
  bool inheritable;
};

std::recursive_mutex tableLock;
std::vector<Entry> table;  // handle value = (index + 1) * 4

size_t IndexOf(HANDLE handle) {
  uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  if (value == 0 || value % 4 != 0) return SIZE_MAX;
  size_t index = value / 4 - 1;
  return index < table.size() && table[index].object ? index : SIZE_MAX;
}

void Release(W32Object* object) {
  if (--object->references == 0 && object->destroy) object->destroy(object);
}

BOOL CloseHandleImpl(HANDLE handle) {
  if (!W32CloseHandleEntry(handle)) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandleImpl(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target, DWORD,
                         BOOL inherit, DWORD options) {
  // Only the current process (its pseudo handle) takes part here.
  if (sourceProcess != INVALID_HANDLE_VALUE || targetProcess != INVALID_HANDLE_VALUE) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  size_t index = IndexOf(source);
  if (index == SIZE_MAX || !target) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  W32Object* object = table[index].object;
  object->references++;
  *target = W32NewHandle(object, inherit != 0);
  if (options & DUPLICATE_CLOSE_SOURCE) W32CloseHandleEntry(source);
  return TRUE;
}

BOOL GetHandleInformationImpl(HANDLE handle, LPDWORD flags) {
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  size_t index = IndexOf(handle);
  if (index == SIZE_MAX || !flags) {
    W32SetError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *flags = table[index].inheritable ? 1u : 0u;  // HANDLE_FLAG_INHERIT
  return TRUE;
}

HANDLE GetCurrentProcessImpl() { return INVALID_HANDLE_VALUE; }

}  // namespace

void W32InitObject(W32Object* object, int kind, void (*destroy)(W32Object*),
                   BOOL (*read)(W32Object*, void*, DWORD, DWORD*),
                   BOOL (*write)(W32Object*, const void*, DWORD, DWORD*)) {
  object->kind = kind;
  object->references = 1;
  object->destroy = destroy;
  object->read = read;
  object->write = write;
}

HANDLE W32NewHandle(W32Object* object, bool inheritable) {
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  for (size_t i = 0; i < table.size(); ++i) {
    if (!table[i].object) {
      table[i] = Entry{object, inheritable};
      return reinterpret_cast<HANDLE>((i + 1) * 4);
    }
  }
  table.push_back(Entry{object, inheritable});
  return reinterpret_cast<HANDLE>(table.size() * 4);
}

W32Object* W32LookupHandle(HANDLE handle, int kind) {
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  size_t index = IndexOf(handle);
  if (index == SIZE_MAX || table[index].object->kind != kind) return nullptr;
  return table[index].object;
}

bool W32HandleInheritable(HANDLE handle) {
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  size_t index = IndexOf(handle);
  return index != SIZE_MAX && table[index].inheritable;
}

void W32SetHandleInheritable(HANDLE handle, bool inheritable) {
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  size_t index = IndexOf(handle);
  if (index != SIZE_MAX) table[index].inheritable = inheritable;
}

bool W32CloseHandleEntry(HANDLE handle) {
  W32Object* object;
  {
    std::lock_guard<std::recursive_mutex> hold(tableLock);
    size_t index = IndexOf(handle);
    if (index == SIZE_MAX) return false;
    object = table[index].object;
    table[index].object = nullptr;
  }
  Release(object);
  return true;
}

std::vector<HANDLE> W32OpenHandles() {
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  std::vector<HANDLE> open;
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].object) open.push_back(reinterpret_cast<HANDLE>((i + 1) * 4));
  return open;
}

void W32ResetHandles() {
  for (HANDLE handle : W32OpenHandles()) W32CloseHandleEntry(handle);
  std::lock_guard<std::recursive_mutex> hold(tableLock);
  table.clear();
}

BOOL WINAPI CloseHandle(HANDLE handle) { return W32Invoke("CloseHandle", CloseHandleImpl, FALSE, handle); }

BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, LPHANDLE target,
                            DWORD access, BOOL inherit, DWORD options) {
  return W32Invoke("DuplicateHandle", DuplicateHandleImpl, FALSE, sourceProcess, source, targetProcess,
                   target, access, inherit, options);
}

BOOL WINAPI GetHandleInformation(HANDLE handle, LPDWORD flags) {
  return W32Invoke("GetHandleInformation", GetHandleInformationImpl, FALSE, handle, flags);
}

HANDLE WINAPI GetCurrentProcess(void) {
  return W32Invoke("GetCurrentProcess", GetCurrentProcessImpl, INVALID_HANDLE_VALUE);
}
