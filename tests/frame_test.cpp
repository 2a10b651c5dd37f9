// The process frame: the ObjectTable shared by the services, and start-up and
// shut-down as the call record shows them.
#include "../platform/frame.h"

#include "../platform/launcher.h"
#include "check.h"
#ifndef _WIN32
#include "w32control.h"
#endif

namespace {

struct Thing {
  HANDLE handle;  // present while non-zero
  int value;
};

ObjectTable* table;
std::vector<intptr_t> released;

void ReleaseThing(intptr_t id) {
  released.push_back(id);
  ReleaseObject(table, id);
}

Thing* Open(intptr_t* id, int value) {
  Thing* thing = static_cast<Thing*>(ObtainObject(table, id));
  if (thing) {
    thing->handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x100 + value));
    thing->value = value;
  }
  return thing;
}

void FreshTable(intptr_t slots, intptr_t growth) {
  if (ProcessHeap) HeapDestroy(ProcessHeap);
  ProcessHeap = HeapCreate(0, 0x1000, 0);
  table = CreateObjectTable(sizeof(Thing), slots, growth, ReleaseThing);
  released.clear();
}

}  // namespace

TEST(NumbersAreSlotsAndGrowByTheTablesStep) {
  struct Case {
    intptr_t slots, growth, number, expectedCount;
  } cases[] = {
      {16, 16, 0, 16}, {16, 16, 15, 16}, {16, 16, 16, 32}, {16, 16, 40, 56}, {4, 4, 4, 8}, {4, 4, 9, 13},
  };
  for (const Case& c : cases) {
    FreshTable(c.slots, c.growth);
    CHECK_EQ(table->slotCount, c.slots);
    intptr_t id = c.number;
    Thing* thing = Open(&id, 7);
    CHECK(thing != nullptr);
    CHECK_EQ(id, c.number);
    CHECK_EQ(table->slotCount, c.expectedCount);
    CHECK(FindObject(table, c.number) == thing);
    // The slots that growth added are empty.
    for (intptr_t n = 0; n < table->slotCount; ++n)
      if (n != c.number) CHECK(FindObject(table, n) == nullptr);
  }
}

TEST(GrowthKeepsEarlierObjects) {
  FreshTable(16, 16);
  intptr_t first = 3, distant = 100;
  Open(&first, 3);
  Open(&distant, 100);
  CHECK_EQ(table->slotCount, 116);
  Thing* kept = static_cast<Thing*>(FindObject(table, 3));
  CHECK(kept != nullptr && kept->value == 3);
}

TEST(ReusingANumberReleasesItsObjectFirst) {
  FreshTable(16, 16);
  intptr_t id = 5;
  Open(&id, 1);
  CHECK(released.empty());
  Thing* again = Open(&id, 2);
  CHECK_EQ(released, std::vector<intptr_t>{5});
  CHECK(again != nullptr && again->value == 2);
  // A number that holds nothing is taken without any release.
  intptr_t other = 6;
  Open(&other, 3);
  CHECK_EQ(released.size(), 1u);
}

TEST(NewObjectIdGivesFreshIdsThatEqualNoNumber) {
  FreshTable(16, 16);
  std::vector<intptr_t> ids;
  for (int i = 0; i < 3; ++i) {
    intptr_t id = NewObjectId;
    Thing* thing = Open(&id, 10 + i);
    CHECK(thing != nullptr);
    CHECK(id != 0 && id != NewObjectId && id < 0);
    for (intptr_t earlier : ids) CHECK(id != earlier);
    ids.push_back(id);
  }
  for (int i = 0; i < 3; ++i) {
    Thing* thing = static_cast<Thing*>(FindObject(table, ids[i]));
    CHECK(thing != nullptr && thing->value == 10 + i);
  }
  ReleaseObject(table, ids[1]);
  CHECK(FindObject(table, ids[1]) == nullptr);
  CHECK(FindObject(table, ids[0]) != nullptr);
  CHECK(FindObject(table, ids[2]) != nullptr);
}

TEST(ReleaseAllGoesByAscendingNumberThenNewestFreshObject) {
  FreshTable(16, 16);
  intptr_t nine = 9, two = 2, twenty = 20;
  Open(&nine, 9);
  intptr_t a = NewObjectId, b = NewObjectId;
  Open(&a, 1);
  Open(&two, 2);
  Open(&b, 3);
  Open(&twenty, 20);
  ReleaseAllObjects(table);
  CHECK_EQ(released, (std::vector<intptr_t>{2, 9, 20, b, a}));
  CHECK(FindObject(table, 2) == nullptr);
  CHECK(FindObject(table, a) == nullptr);
  CHECK(table->newest == nullptr);
}

TEST(AClearedHandleMeansNoObject) {
  FreshTable(16, 16);
  intptr_t id = 1;
  Thing* thing = Open(&id, 1);
  thing->handle = nullptr;
  CHECK(FindObject(table, 1) == nullptr);
  CHECK(FindObject(table, -5) == nullptr);
  CHECK(FindObject(table, 1000) == nullptr);
}

#ifndef _WIN32
namespace {
void StartAndStop() {
  StartUp(LauncherStartup);
  ShutDown();
}
}  // namespace

TEST(StartUpAndShutDownCallsInOrder) {
  if (ProcessHeap) HeapDestroy(ProcessHeap);
  FreshTestFolder();
  int code = W32RunCatchingExit(StartAndStop);
  CHECK_EQ(code, 0);
  std::vector<std::string> frame =
      W32CallLines({"GetModuleHandleW", "GetProcAddress", "SetDefaultDllDirectories", "HeapCreate",
                    "HeapDestroy", "InitializeCriticalSection", "InitCommonControlsEx", "CoInitialize",
                    "FindClose", "CloseHandle", "ExitProcess"});
  std::vector<W32CallRecord> creates = W32CallsNamed("HeapCreate");
  CHECK_EQ(creates.size(), 2u);
  if (creates.size() != 2) return;
  const std::string processHeap = creates[0].result, textHeap = creates[1].result;
  std::vector<W32CallRecord> locks = W32CallsNamed("InitializeCriticalSection");
  CHECK_EQ(locks.size(), 1u);
  if (locks.size() != 1) return;
  const std::string launcherLock = locks[0].args.at(0);
  // The library's handle is whatever the system gave: the look-up uses it.
  std::vector<W32CallRecord> modules = W32CallsNamed("GetModuleHandleW");
  CHECK_EQ(modules.size(), 1u);
  if (modules.size() != 1) return;
  const std::string kernel = modules[0].result;
  CHECK(kernel != "0x0" && kernel != "NULL");
  CHECK_EQ(frame, (std::vector<std::string>{
                      "GetModuleHandleW(\"kernel32.dll\")",
                      "GetProcAddress(" + kernel + ", \"SetDefaultDllDirectories\")",
                      "SetDefaultDllDirectories(0x800)",
                      "HeapCreate(0x0, 0x1000, 0x0)",
                      "HeapCreate(0x0, 0x1000, 0x0)",
                      "InitializeCriticalSection(" + launcherLock + ")",
                      "InitCommonControlsEx({dwSize=8, dwICC=0xb48})",
                      "CoInitialize(NULL)",
                      "HeapDestroy(" + textHeap + ")",
                      "HeapDestroy(" + processHeap + ")",
                      "ExitProcess(0x0)",
                  }));
  CHECK_EQ(W32LibrarySearchFlags(), 0x800u);
}

TEST(ASystemWithoutTheLibrarySearchCallStillStarts) {
  // Older systems lack SetDefaultDllDirectories: the look-up fails and start-up
  // goes on; when the call itself fails, start-up goes on as well.
  for (const char* failing : {"GetModuleHandleW", "GetProcAddress", "SetDefaultDllDirectories"}) {
    FreshTestFolder();
    W32FailCall(failing, 1, ERROR_PROC_NOT_FOUND, false);
    int code = W32RunCatchingExit(StartAndStop);
    CHECK_EQ(code, 0);
    CHECK_EQ(W32CallsNamed("HeapCreate").size(), 2u);
    CHECK_EQ(W32CallsNamed("CoInitialize").size(), 1u);
    CHECK_EQ(W32LibrarySearchFlags(), 0u);
  }
}
#endif

TEST(ANumberWhoseTableWouldNotFitGetsNothing) {
  // Numbers whose grown slot count, or that count times the object's size,
  // would wrap: the table must not be grown to a few bytes and then written
  // far beyond them.
  const intptr_t wrapsTheSize = static_cast<intptr_t>(1) << 60;  // 2^60 objects of 16 bytes: 2^64
  const intptr_t huge[] = {wrapsTheSize, wrapsTheSize - 16, INTPTR_MAX, INTPTR_MAX - 15};
  for (intptr_t number : huge) {
    FreshTable(16, 16);
    intptr_t kept = 3;
    Open(&kept, 3);
    char* slots = table->slots;
    intptr_t id = number;
    CHECK(Open(&id, 9) == nullptr);
    CHECK_EQ(table->slotCount, 16);
    CHECK(table->slots == slots);
    Thing* three = static_cast<Thing*>(FindObject(table, 3));
    CHECK(three != nullptr && three->value == 3);
    CHECK(FindObject(table, number) == nullptr);
  }
  // The next number that fits still grows the table.
  intptr_t id = 20;
  CHECK(Open(&id, 20) != nullptr);
  CHECK_EQ(table->slotCount, 36);
}
