// The process frame: start-up and shut-down, the two private heaps, the
// program's variables, and the ObjectTable in which every service keeps the
// objects it hands out (file writers, directory listings, launcher entries).
#pragma once

#include "win32.h"

// The installer uses every operation here, directly or through the services.

// The installer's own variables, zero or empty until the sequence sets them.
struct ProgramVariables {
  const WCHAR* InstallDir;  // fixed: the image's own text, which needs no memory
  intptr_t Answer;
  uint32_t ExitCode;
};
extern ProgramVariables Program;

extern HANDLE ProcessHeap;  // every object, buffer and record of the services
extern HANDLE TextHeap;     // every text value and the texts joined for a call

void* AllocateMemory(size_t bytes);  // from the process-wide heap, not zeroed
void FreeMemory(void* memory);
// Plain loops rather than the C library's memset and memcpy, which the image
// does not link.
void ClearBytes(void* memory, size_t bytes);
void CopyBytes(void* to, const void* from, size_t bytes);

// Why a service last failed, for a log to tell: the Windows error code of
// the call that failed it, read with GetLastError right after that call
// (ERROR_NOT_ENOUGH_MEMORY when a heap refused a block). Only failures set
// it, and calls that succeed afterwards (a clean-up) leave it, so a caller
// clears it to 0 before a step and reads it once the step has failed; 0 then
// means that no Windows call gave a reason (a write reported complete but
// short). RemoveFile and ChangeCurrentDirectory never set it: the installer
// reports neither, and the deletion of a half-written file must not hide why
// it was half written.
extern DWORD ServiceError;
void NoteServiceError();  // ServiceError = GetLastError(), right after a call failed

// The program's own file, as GetModuleFileNameW gives it, on the text heap;
// nullptr when it cannot be had in full.
WCHAR* ProgramFilePath();

// The frame's start-up: the library search, the heaps, the file writers,
// the common controls and COM. A program that starts programs passes
// LauncherStartup (launcher.h), which then runs after the file writers': a
// program that does not (the uninstaller) then takes in none of the
// launcher's code or imports.
typedef void (*ServiceStartup)();
void StartUp(ServiceStartup launcher = nullptr);
[[noreturn]] void ShutDown();

// ---- ObjectTable
//
// An object is named by a pointer-sized signed id: a number chosen by the
// caller, from 0 up, or NewObjectId, for which the table makes a new object
// and gives back a fresh id. Fresh ids are negative (from -2 down), so they
// never equal a number. Every object begins with its system handle; an
// object is present while that handle is non-zero.
const intptr_t NewObjectId = -1;

typedef void (*ReleaseRoutine)(intptr_t id);

struct ObjectNode;

struct ObjectTable {
  char* slots;  // slotCount objects of objectSize bytes, numbered from 0
  intptr_t slotCount;
  intptr_t growth;  // a number at or beyond the end grows the table to number + growth
  size_t objectSize;
  ObjectNode* newest;  // objects made for NewObjectId, newest first
  intptr_t lastFreshId;
  ReleaseRoutine release;
};

ObjectTable* CreateObjectTable(size_t objectSize, intptr_t slots, intptr_t growth, ReleaseRoutine release);
// The present object named by id, or nullptr.
void* FindObject(ObjectTable* table, intptr_t id);
// A cleared object for *id. A number that is in use is released first (by the
// table's release routine) and its slot reused; for NewObjectId a new object
// is made and *id becomes its fresh id. nullptr when no memory could be had,
// or when a number is so large that its table would not fit in memory; the
// table is then left as it was.
void* ObtainObject(ObjectTable* table, intptr_t* id);
// Forget the object: a numbered slot is cleared for reuse, a fresh one freed.
void ReleaseObject(ObjectTable* table, intptr_t id);
// Run the release routine on every present object: numbers in ascending
// order, then fresh objects newest first.
void ReleaseAllObjects(ObjectTable* table);
