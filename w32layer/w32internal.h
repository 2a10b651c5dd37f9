// Shared machinery of the layer's own source files: every public Win32 call
// passes through W32Invoke, which records it, applies an injected fault or a
// swapped implementation, and records the result. Implementations never call
// the public functions of the layer (that would record twice); they call each
// other's W32... helpers instead.
#pragma once

#include <stdio.h>

#include <string>
#include <vector>

#include "w32control.h"

// ---- error codes (per thread, as GetLastError keeps them)
void W32SetError(DWORD error);
DWORD W32Error();

// ---- argument formatting for the record
std::string W32Format(const WCHAR* text);
std::string W32Format(const char* text);
std::string W32Format(const void* pointer);
std::string W32Format(int value);
std::string W32Format(long value);
std::string W32Format(long long value);
std::string W32Format(unsigned int value);
std::string W32Format(unsigned long value);
std::string W32Format(unsigned long long value);
std::string W32Format(FARPROC procedure);
// Input records that tests want to read field by field. The non-const forms
// are there so that the pointer template below does not win over them.
std::string W32Format(const SECURITY_ATTRIBUTES* attributes);
std::string W32Format(SECURITY_ATTRIBUTES* attributes);
std::string W32Format(const STARTUPINFOW* info);
std::string W32Format(STARTUPINFOW* info);
std::string W32Format(const SHELLEXECUTEINFOW* info);
std::string W32Format(SHELLEXECUTEINFOW* info);
std::string W32Format(const INITCOMMONCONTROLSEX* info);
// Output-only or opaque pointers are recorded by address.
template <class T>
std::string W32Format(T* pointer) {
  return W32Format(static_cast<const void*>(pointer));
}

// ---- the call gate
size_t W32BeginCall(const char* name, std::vector<std::string>&& args);
void W32EndCall(size_t index, std::string&& result, bool injected);
bool W32ShouldFail(const char* name, DWORD* error);
void* W32Swapped(const char* name);

template <class R, class... A>
R W32Invoke(const char* name, R (*impl)(A...), R failValue, A... args) {
  size_t index = W32BeginCall(name, std::vector<std::string>{W32Format(args)...});
  DWORD error = 0;
  if (W32ShouldFail(name, &error)) {
    W32SetError(error);
    W32EndCall(index, W32Format(failValue), true);
    return failValue;
  }
  if (void* swapped = W32Swapped(name)) impl = reinterpret_cast<R (*)(A...)>(swapped);
  R result = impl(args...);
  W32EndCall(index, W32Format(result), false);
  return result;
}

// Calls that cannot fail (no result): recorded and swappable only.
template <class... A>
void W32InvokeVoid(const char* name, void (*impl)(A...), A... args) {
  size_t index = W32BeginCall(name, std::vector<std::string>{W32Format(args)...});
  if (void* swapped = W32Swapped(name)) impl = reinterpret_cast<void (*)(A...)>(swapped);
  impl(args...);
  W32EndCall(index, std::string(), false);
}

// ---- handles: one table for every kind of kernel object the layer makes
enum W32ObjectKind { W32KindFile = 1, W32KindFind, W32KindPipe, W32KindProcess, W32KindThread, W32KindJob };

struct W32Object {
  int kind;
  int references;
  void (*destroy)(W32Object* self);  // frees the object when its last handle closes
  // ReadFile and WriteFile on the handle (files, pipes); nullptr where the kind
  // has none. They set the error code and return FALSE on failure.
  BOOL (*read)(W32Object* self, void* buffer, DWORD bytes, DWORD* done);
  BOOL (*write)(W32Object* self, const void* buffer, DWORD bytes, DWORD* done);
};

// The header of a new object: one reference, its kind and its routines.
void W32InitObject(W32Object* object, int kind, void (*destroy)(W32Object*),
                   BOOL (*read)(W32Object*, void*, DWORD, DWORD*),
                   BOOL (*write)(W32Object*, const void*, DWORD, DWORD*));
HANDLE W32NewHandle(W32Object* object, bool inheritable);
W32Object* W32LookupHandle(HANDLE handle, int kind);  // nullptr when no such handle or kind
bool W32HandleInheritable(HANDLE handle);
void W32SetHandleInheritable(HANDLE handle, bool inheritable);
bool W32CloseHandleEntry(HANDLE handle);
// Every open handle, for inheritance by a child and for checks in tests.
std::vector<HANDLE> W32OpenHandles();
void W32ResetHandles();

// ---- paths
// The current folder as a Windows path ("C:\..."), without a trailing backslash
// except at a drive root.
std::u16string W32CurrentDirectory();
void W32SetCurrentDirectoryPath(const std::u16string& windowsFolder);
// A Windows path made absolute against the current folder, with "." and ".."
// resolved and "/" read as "\". Empty when it names no drive.
std::u16string W32FullPath(const std::u16string& windowsPath);
// The host path of a path that W32FullPath gave, not made full again.
std::string W32HostPathOfFull(const std::u16string& fullPath);
std::u16string W32ModuleFolder();
std::u16string W32ModuleFileName();
std::u16string W32TempFolder();  // with its trailing backslash
// The name of the program on a default command line and in its own file.
extern const char16_t W32DefaultProgramName[];
bool W32SpecialFolder(int csidl, std::u16string* windowsPath);

// The host descriptor of an open file, -1 for any other object.
int W32FileDescriptor(W32Object* object);

// ---- processes
// Starts a program whose full Windows path is known, as CreateProcessW does
// (a host program directly, a Windows image under Wine), with the given
// command line and working folder and the host process's standard streams;
// false with the error code set when it could not start.
bool W32StartFoundProgram(const std::u16string& program, const std::u16string& commandLine,
                          const std::u16string& folder, PROCESS_INFORMATION* information);
// Whether a file's contents can be started as a program.
bool W32IsStartable(const std::u16string& program);
// Whether the host file (device, inode) is the image of a running program:
// the layer's own (the file that W32ModuleFileName names) or a child that the
// layer started and that has not ended yet. Windows deletes no such file.
bool W32IsRunningImage(uint64_t device, uint64_t node);

// ---- message boxes
bool W32NextScriptedAnswer(int* answer);
bool W32InteractiveBoxes();
W32BoxHook W32CurrentBoxHook();
bool W32IsWindow(HWND window);
// The box's own window while it is open.
struct W32OpenBox {
  HWND window;
  HWND owner;
  bool ownerDisabled;       // the box disabled its owner, and enables it again
  HWND previousForeground;  // active again after a box without an owner
};
W32OpenBox W32OpenBoxWindow(HWND owner);
void W32CloseBoxWindow(const W32OpenBox& box);

std::u16string W32Text(const WCHAR* text);  // nullptr gives ""
// Unicode simple upper case, by which Windows compares names.
char16_t W32UpperCase(char16_t c);

// ---- security (security.cpp): what the user that the layer acts as may do
// to an item at a host path (always allowed while it acts as the installing
// user), and the descriptor of a new item from its creation's attributes:
// checked before the item is made (0 or the error), given once it is.
bool W32MayCreate(const std::string& host, bool folder);
bool W32MayWrite(const std::string& host);
bool W32MayDelete(const std::string& host);
DWORD W32CheckNewItemSecurity(const SECURITY_ATTRIBUTES* attributes);
bool W32GiveNewItemSecurity(const std::string& host, const SECURITY_ATTRIBUTES* attributes, bool folder);

// ---- reset: each part of the layer that keeps state registers how to forget it
int W32OnReset(void (*hook)());
