#include "frame.h"

#include "directory.h"
#include "filewriter.h"
#include "text.h"

ProgramVariables Program;
HANDLE ProcessHeap;
HANDLE TextHeap;

DWORD ServiceError;

void NoteServiceError() { ServiceError = GetLastError(); }

// HeapAlloc sets no error code: a refused block is a lack of memory.
void* AllocateMemory(size_t bytes) {
  void* memory = HeapAlloc(ProcessHeap, 0, bytes);
  if (!memory) ServiceError = ERROR_NOT_ENOUGH_MEMORY;
  return memory;
}

void FreeMemory(void* memory) {
  if (memory) HeapFree(ProcessHeap, 0, memory);
}

// The installer usually runs from a download folder, where anyone may have put
// a library of a system name. Before anything may load a library, restrict the
// search to the system folder. Looked up at run time: a system that lacks the
// call runs the installer all the same.
static void RestrictLibrarySearch() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesCall)(DWORD);
  HMODULE kernel = GetModuleHandleW(WIDE("kernel32.dll"));
  if (!kernel) return;
  FARPROC found = GetProcAddress(kernel, "SetDefaultDllDirectories");
  if (!found) return;
  SetDefaultDllDirectoriesCall restrict =
      reinterpret_cast<SetDefaultDllDirectoriesCall>(reinterpret_cast<void (*)(void)>(found));
  restrict(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

void StartUp(ServiceStartup launcher) {
  RestrictLibrarySearch();
  Program.InstallDir = nullptr;
  Program.Answer = 0;
  Program.ExitCode = 0;
  // Without either heap no service can work, and the first block asked of
  // it would end the process by an access violation (HeapAlloc on no heap):
  // end at once with 1, nothing made or written, the heap that was made
  // released. No box: one cannot be shown reliably without memory. No log
  // either: its file writer needs memory to be opened at all.
  ProcessHeap = HeapCreate(0, 0x1000, 0);
  if (!ProcessHeap) ExitProcess(1);
  TextHeap = HeapCreate(0, 0x1000, 0);
  if (!TextHeap) {
    HeapDestroy(ProcessHeap);
    ProcessHeap = nullptr;
    ExitProcess(1);
  }
  FileWriterStartup();
  if (launcher) launcher();
  INITCOMMONCONTROLSEX controls;
  controls.dwSize = sizeof controls;
  controls.dwICC =
      ICC_TAB_CLASSES | ICC_HOTKEY_CLASS | ICC_DATE_CLASSES | ICC_USEREX_CLASSES | ICC_INTERNET_CLASSES;
  InitCommonControlsEx(&controls);
  CoInitialize(nullptr);
}

WCHAR* ProgramFilePath() {
  // Longer paths than MAX_PATH exist, but a program started from one is
  // rare: a cut path names another file, so it counts as none.
  WCHAR buffer[MAX_PATH + 1];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    NoteServiceError();
    return nullptr;
  }
  return JoinText(buffer);
}

void ShutDown() {
  FinishAllDirectories();
  CloseAllFileWriters();
  HeapDestroy(TextHeap);
  TextHeap = nullptr;
  HeapDestroy(ProcessHeap);
  ProcessHeap = nullptr;
  ExitProcess(Program.ExitCode);
}

// ---- ObjectTable

struct ObjectNode {
  ObjectNode* next;
  intptr_t id;
  // the object follows, 16-byte aligned
};

static const size_t nodeHeader = (sizeof(ObjectNode) + 15) & ~size_t(15);

void ClearBytes(void* memory, size_t bytes) {
  char* at = static_cast<char*>(memory);
  for (size_t i = 0; i < bytes; ++i) at[i] = 0;
}

void CopyBytes(void* to, const void* from, size_t bytes) {
  char* at = static_cast<char*>(to);
  const char* source = static_cast<const char*>(from);
  for (size_t i = 0; i < bytes; ++i) at[i] = source[i];
}

static void* ObjectOf(ObjectNode* node) { return reinterpret_cast<char*>(node) + nodeHeader; }

static bool Present(void* object) { return *static_cast<HANDLE*>(object) != nullptr; }

ObjectTable* CreateObjectTable(size_t objectSize, intptr_t slots, intptr_t growth, ReleaseRoutine release) {
  ObjectTable* table = static_cast<ObjectTable*>(AllocateMemory(sizeof(ObjectTable)));
  if (!table) return nullptr;
  table->slots = static_cast<char*>(HeapAlloc(ProcessHeap, HEAP_ZERO_MEMORY, objectSize * slots));
  table->slotCount = table->slots ? slots : 0;
  table->growth = growth;
  table->objectSize = objectSize;
  table->newest = nullptr;
  table->lastFreshId = NewObjectId;
  table->release = release;
  return table;
}

static ObjectNode* NodeFor(ObjectTable* table, intptr_t id) {
  for (ObjectNode* node = table->newest; node; node = node->next)
    if (node->id == id) return node;
  return nullptr;
}

void* FindObject(ObjectTable* table, intptr_t id) {
  if (!table) return nullptr;
  void* object = nullptr;
  if (id >= 0) {
    if (id < table->slotCount) object = table->slots + id * table->objectSize;
  } else if (ObjectNode* node = NodeFor(table, id)) {
    object = ObjectOf(node);
  }
  return object && Present(object) ? object : nullptr;
}

void* ObtainObject(ObjectTable* table, intptr_t* id) {
  if (!table) return nullptr;
  if (*id == NewObjectId) {
    ObjectNode* node = static_cast<ObjectNode*>(AllocateMemory(nodeHeader + table->objectSize));
    if (!node) return nullptr;
    ClearBytes(ObjectOf(node), table->objectSize);
    node->id = --table->lastFreshId;
    node->next = table->newest;
    table->newest = node;
    *id = node->id;
    return ObjectOf(node);
  }
  if (*id < 0) return nullptr;
  if (*id >= table->slotCount) {
    // A number so large that the grown table's slot count or byte size would
    // not fit its type gets nothing, and the table stays as it was: a wrapped
    // size would make a small block that the slot's address lies far beyond.
    intptr_t count;
    size_t bytes;
    if (__builtin_add_overflow(*id, table->growth, &count) ||
        __builtin_mul_overflow(count, table->objectSize, &bytes))
      return nullptr;
    void* grown = table->slots ? HeapReAlloc(ProcessHeap, HEAP_ZERO_MEMORY, table->slots, bytes)
                               : HeapAlloc(ProcessHeap, HEAP_ZERO_MEMORY, bytes);
    if (!grown) return nullptr;
    table->slots = static_cast<char*>(grown);
    table->slotCount = count;
  }
  if (Present(table->slots + *id * table->objectSize)) table->release(*id);
  void* object = table->slots + *id * table->objectSize;
  ClearBytes(object, table->objectSize);
  return object;
}

void ReleaseObject(ObjectTable* table, intptr_t id) {
  if (!table) return;
  if (id >= 0) {
    if (id < table->slotCount) ClearBytes(table->slots + id * table->objectSize, table->objectSize);
    return;
  }
  for (ObjectNode** link = &table->newest; *link; link = &(*link)->next) {
    if ((*link)->id == id) {
      ObjectNode* node = *link;
      *link = node->next;
      FreeMemory(node);
      return;
    }
  }
}

void ReleaseAllObjects(ObjectTable* table) {
  if (!table) return;
  for (intptr_t number = 0; number < table->slotCount; ++number)
    if (Present(table->slots + number * table->objectSize)) table->release(number);
  while (ObjectNode* node = table->newest) {
    intptr_t id = node->id;
    table->release(id);
    if (table->newest == node) ReleaseObject(table, id);  // a routine that left it behind
  }
}
