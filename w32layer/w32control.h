// What tests and the host image's own start see of the layer beyond the Win32
// calls themselves: the record of calls, fault injection, swapping a call's
// implementation, and the layer's settings (drive C:, special folders, answers
// to message boxes). The installer never includes this header.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "w32api.h"

// One call as the layer saw it: its name, each argument formatted as text
// (wide texts as UTF-8 in double quotes, numbers in decimal or 0x-hex as the
// argument's kind suggests, pointers as 0x-hex or NULL), and the result.
struct W32CallRecord {
  std::string name;
  std::vector<std::string> args;
  std::string result;
  bool failedByInjection;
};

// The record: every call since the last W32ClearRecord, in order.
const std::vector<W32CallRecord>& W32Record();
void W32ClearRecord();
// Calls of one name, in order.
std::vector<W32CallRecord> W32CallsNamed(const char* name);
// "Name(arg, arg, ...)" for each recorded call whose name is in the list (all when
// the list is empty); easy to compare with an expected table.
std::vector<std::string> W32CallLines(const std::vector<std::string>& names = {});

// Fault injection. A fault makes the named call (or, with name empty, any call)
// return its failure value with the given error code instead of running.
// nth counts calls from now, 1 for the very next matching call. Once it has
// fired, a one-shot fault is spent; a persistent one fails every matching call
// from then on.
void W32FailCall(const char* name, int nth, DWORD error, bool persistent);
void W32FailNthCall(int nth, DWORD error, bool persistent);
void W32ClearFaults();

// Replace the implementation of one call by name; returns the previous one (as
// an untyped pointer) or nullptr for an unknown name. Pass nullptr to restore
// the layer's own.
void* W32SwapCall(const char* name, void* replacement);

// ExitProcess normally ends the host process. A test that runs a whole
// installer in its own process sets a catcher first: ExitProcess then records
// the code and jumps back into W32RunCatchingExit, which returns that code.
typedef void (*W32Body)(void);
int W32RunCatchingExit(W32Body body);

// Settings of the layer. Drive letters map to host folders; special folders
// (CSIDL numbers) map to Windows paths or are unset. The installer's own
// folder is the folder that the program search looks in first.
void W32MapDrive(char letter, const std::string& hostFolder);
std::string W32DriveFolder(char letter);
void W32SetSpecialFolder(int csidl, const std::u16string& windowsPath);  // empty: unset
void W32SetModuleFolder(const std::u16string& windowsPath);
// The program's own file, as GetModuleFileNameW(NULL) gives it: the module
// folder and the program's name. Setting it sets both; after a reset it is
// "<module folder>\BrevmarkForMaxwell.exe" (the drive root "C:\" while no
// module folder is set). While that file exists it is the running image:
// DeleteFileW refuses it and MoveFileExW renames it, the path following.
void W32SetModuleFileName(const std::u16string& windowsPath);
// The user's temporary folder, as GetTempPathW gives it (a trailing backslash
// is added when missing). After a reset "C:\users\<user>\Temp\", the user being
// $USER or "user", as the host image's start names the desktop's owner.
void W32SetTempFolder(const std::u16string& windowsPath);
// GetLocalTime gives this time instead of the host's clock; nullptr (as after
// a reset) gives the clock again.
void W32SetLocalTime(const SYSTEMTIME* fixed);
// Message boxes are answered from a script of button ids, one per box, in
// order; an empty script (or one used up) makes MessageBoxW fail with 0 unless
// interactive answers are on, when the box is asked on the terminal.
void W32ScriptAnswers(const std::vector<int>& answers);
void W32SetInteractiveBoxes(bool on);
// A hook, when set, answers every box instead: it is called with the box's
// window while the box is open (its owner disabled, the box in front) and
// returns the button that closes it.
typedef int (*W32BoxHook)(HWND box);
void W32SetBoxHook(W32BoxHook hook);
// Reset every setting, window, handle, fault and the record to a fresh state.
void W32ResetLayer();

// The command line that GetCommandLineW gives, as Windows would have it: the
// program's name and the arguments, quoted where needed. After a reset it is
// the program's name alone, "BrevmarkForMaxwell.exe".
void W32SetCommandLine(const std::u16string& commandLine);
// Each argument quoted as CommandLineToArgvW will split it again: within
// double quotes when it is empty or holds a blank, tab or double quote, with
// backslashes doubled before a quote and at the end. The program's name is
// always quoted.
std::u16string W32QuoteCommandLine(const std::vector<std::string>& arguments);

// The flags that SetDefaultDllDirectories last received (0: never called).
DWORD W32LibrarySearchFlags();

// Host path of a Windows path ("C:\a\b" under the folder mapped to C:), or ""
// when the drive is not mapped. Follows existing components case-insensitively.
std::string W32HostPath(const std::u16string& windowsPath);

// Top-level windows for the message box's tests: each has the thread and
// process that own it, visibility, enabled state and the topmost style. A new
// window opens at the top of its band (topmost windows above all others).
struct W32WindowSetup {
  DWORD thread;
  DWORD process;
  bool visible;
  bool enabled;
  bool topmost;
};
struct W32WindowState {
  bool exists;
  bool visible;
  bool enabled;
  bool topmost;
};
HWND W32CreateWindow(const W32WindowSetup& setup);
void W32SetForegroundWindow(HWND window);  // nullptr: no foreground window
std::vector<HWND> W32WindowZOrder();       // top first, read without a record
W32WindowState W32DescribeWindow(HWND window);

// Processes. The PATH of the program search: Windows folders separated by ";"
// (empty by default). Children that the layer started and that have not been
// waited for yet can be awaited at the end of a test.
void W32SetSearchPath(const std::u16string& windowsFolders);
void W32AwaitChildren();
// A GUI program (the installer is one) has no standard handles unless its
// parent gave it some (STARTF_USESTDHANDLES); GetStdHandle then gives NULL.
// The layer tells its own children in W32LAYER_STD_HANDLES whether they were
// given some. Off (a console program) by default.
void W32SetGuiProgram(bool gui);

// The shell. Every ShellExecuteExW that opened its target, in order; a test
// may put a hook in place that decides instead of the layer (return FALSE and
// set the error to fail). Item-ID lists from SHGetSpecialFolderLocation that
// are not yet released by CoTaskMemFree.
struct W32ShellOpen {
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
  std::u16string directory;
  int show;
};
std::vector<W32ShellOpen> W32ShellOpens();
typedef BOOL (*W32ShellHook)(SHELLEXECUTEINFOW* info);
void W32SetShellHook(W32ShellHook hook);
size_t W32OutstandingItemLists();

// The registry: HKEY_CURRENT_USER and its keys, in memory; empty after a
// reset. Its text is the format of the registry file (see registry.cpp). When
// a file is in use, it is read once (a missing file leaves the registry as it
// is) and written again after every change; "" stops that. Setting a text
// or a file that is not a registry's leaves the registry unchanged and gives
// false.
void W32ClearRegistry();
std::string W32RegistryText();
bool W32SetRegistryText(const std::string& text);
bool W32UseRegistryFile(const std::string& hostFile);

// Security of files and folders (see security.cpp). SIDs are texts
// ("S-1-5-32-544"). The layer's process runs as the installing user;
// W32OtherUser is another account of the same machine. W32ActAs makes the
// layer act as another user ("" for the installing user again, as after a
// reset): its token then names that user and the file calls check that
// user's rights. W32SetOwner gives an existing item an owner;
// W32MayAccess tells whether a token of `sid` (a user's holds Users,
// Authenticated Users and Everyone as well) is granted all of `rights` by the
// item's DACL; W32SecurityText is the item's descriptor in SDDL, owner and
// DACL, "" when the item is missing. LocalFree releases what the security
// calls hand out; W32OutstandingLocalBlocks counts what is not yet released.
extern const char W32InstallingUser[];
extern const char W32OtherUser[];
void W32ActAs(const std::string& sid);
bool W32SetOwner(const std::u16string& windowsPath, const std::string& sid);
bool W32MayAccess(const std::u16string& windowsPath, const std::string& sid, DWORD rights);
std::string W32SecurityText(const std::u16string& windowsPath);
size_t W32OutstandingLocalBlocks();

// UTF-16 <-> UTF-8 for tests and the layer.
std::u16string W32Utf16(const std::string& utf8);
std::string W32Utf8(const WCHAR* text);
std::string W32Utf8(const std::u16string& text);
