// The call gate of the layer: the record of calls, injected faults, swapped
// implementations, the per-thread error code and the formatting of arguments.
#include <setjmp.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "w32internal.h"

namespace {

struct Fault {
  std::string name;  // empty: any call
  int countdown;     // matching calls still to pass before it fires
  DWORD error;
  bool persistent;
  bool fired;
};

std::recursive_mutex gateLock;
std::vector<W32CallRecord> record;
std::vector<Fault> faults;
std::map<std::string, void*> swaps;
thread_local DWORD lastError = 0;

jmp_buf* exitCatcher = nullptr;
int caughtExitCode = 0;

}  // namespace

void W32SetError(DWORD error) { lastError = error; }
DWORD W32Error() { return lastError; }

// ---- text

std::u16string W32Text(const WCHAR* text) { return text ? std::u16string(text) : std::u16string(); }

std::u16string W32Utf16(const std::string& utf8) {
  std::u16string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = c;
    int extra = 0;
    if (c >= 0xF0) {
      cp = c & 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      cp = c & 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      cp = c & 0x1F;
      extra = 1;
    }
    ++i;
    for (int k = 0; k < extra && i < utf8.size(); ++k, ++i)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i]) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string W32Utf8(const std::u16string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t cp = text[i];
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

std::string W32Utf8(const WCHAR* text) { return W32Utf8(W32Text(text)); }

// ---- formatting

static std::string Printed(const char* format, unsigned long long value) {
  char buffer[40];
  snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string W32Format(const WCHAR* text) { return text ? "\"" + W32Utf8(text) + "\"" : "NULL"; }
std::string W32Format(const char* text) { return text ? "\"" + std::string(text) + "\"" : "NULL"; }
std::string W32Format(const void* pointer) {
  if (!pointer) return "NULL";
  return Printed("0x%llx", reinterpret_cast<uintptr_t>(pointer));
}
std::string W32Format(FARPROC procedure) {
  return procedure ? std::string("<procedure>") : std::string("NULL");
}
std::string W32Format(int value) { return std::to_string(value); }
std::string W32Format(long value) { return std::to_string(value); }
std::string W32Format(long long value) { return std::to_string(value); }
std::string W32Format(unsigned int value) { return Printed("0x%llx", value); }
std::string W32Format(unsigned long value) { return Printed("0x%llx", value); }
std::string W32Format(unsigned long long value) { return Printed("0x%llx", value); }

std::string W32Format(const SECURITY_ATTRIBUTES* a) {
  if (!a) return "NULL";
  return "{nLength=" + std::to_string(a->nLength) +
         ", lpSecurityDescriptor=" + W32Format(static_cast<const void*>(a->lpSecurityDescriptor)) +
         ", bInheritHandle=" + std::to_string(a->bInheritHandle) + "}";
}
std::string W32Format(SECURITY_ATTRIBUTES* a) {
  return W32Format(static_cast<const SECURITY_ATTRIBUTES*>(a));
}

std::string W32Format(const STARTUPINFOW* s) {
  if (!s) return "NULL";
  return "{cb=" + std::to_string(s->cb) + ", dwFlags=" + W32Format(s->dwFlags) +
         ", wShowWindow=" + std::to_string(s->wShowWindow) +
         ", hStdInput=" + W32Format(static_cast<const void*>(s->hStdInput)) +
         ", hStdOutput=" + W32Format(static_cast<const void*>(s->hStdOutput)) +
         ", hStdError=" + W32Format(static_cast<const void*>(s->hStdError)) + "}";
}
std::string W32Format(STARTUPINFOW* s) { return W32Format(static_cast<const STARTUPINFOW*>(s)); }

std::string W32Format(const SHELLEXECUTEINFOW* e) {
  if (!e) return "NULL";
  return "{cbSize=" + std::to_string(e->cbSize) + ", fMask=" + W32Format(e->fMask) +
         ", hwnd=" + W32Format(static_cast<const void*>(e->hwnd)) + ", lpVerb=" + W32Format(e->lpVerb) +
         ", lpFile=" + W32Format(e->lpFile) + ", lpParameters=" + W32Format(e->lpParameters) +
         ", lpDirectory=" + W32Format(e->lpDirectory) + ", nShow=" + std::to_string(e->nShow) + "}";
}
std::string W32Format(SHELLEXECUTEINFOW* e) { return W32Format(static_cast<const SHELLEXECUTEINFOW*>(e)); }

std::string W32Format(const INITCOMMONCONTROLSEX* i) {
  if (!i) return "NULL";
  return "{dwSize=" + std::to_string(i->dwSize) + ", dwICC=" + W32Format(i->dwICC) + "}";
}

// ---- the record

size_t W32BeginCall(const char* name, std::vector<std::string>&& args) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  record.push_back(W32CallRecord{name, std::move(args), std::string(), false});
  return record.size() - 1;
}

void W32EndCall(size_t index, std::string&& result, bool injected) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  if (index < record.size()) {
    record[index].result = std::move(result);
    record[index].failedByInjection = injected;
  }
}

const std::vector<W32CallRecord>& W32Record() { return record; }

void W32ClearRecord() {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  record.clear();
}

std::vector<W32CallRecord> W32CallsNamed(const char* name) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  std::vector<W32CallRecord> out;
  for (const W32CallRecord& call : record)
    if (call.name == name) out.push_back(call);
  return out;
}

std::vector<std::string> W32CallLines(const std::vector<std::string>& names) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  std::vector<std::string> out;
  for (const W32CallRecord& call : record) {
    bool wanted = names.empty();
    for (const std::string& name : names) wanted = wanted || name == call.name;
    if (!wanted) continue;
    std::string line = call.name + "(";
    for (size_t i = 0; i < call.args.size(); ++i) line += (i ? ", " : "") + call.args[i];
    out.push_back(line + ")");
  }
  return out;
}

// ---- faults and swaps

void W32FailCall(const char* name, int nth, DWORD error, bool persistent) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  faults.push_back(Fault{name ? name : "", nth > 0 ? nth - 1 : 0, error, persistent, false});
}

void W32FailNthCall(int nth, DWORD error, bool persistent) { W32FailCall("", nth, error, persistent); }

void W32ClearFaults() {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  faults.clear();
}

bool W32ShouldFail(const char* name, DWORD* error) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  bool fail = false;
  for (Fault& fault : faults) {
    if (!fault.name.empty() && fault.name != name) continue;
    if (fault.fired && !fault.persistent) continue;
    if (!fault.fired && fault.countdown > 0) {
      --fault.countdown;
      continue;
    }
    if (!fail) *error = fault.error;
    fault.fired = true;
    fail = true;
  }
  return fail;
}

void* W32SwapCall(const char* name, void* replacement) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  void* previous = swaps.count(name) ? swaps[name] : nullptr;
  if (replacement)
    swaps[name] = replacement;
  else
    swaps.erase(name);
  return previous;
}

void* W32Swapped(const char* name) {
  std::lock_guard<std::recursive_mutex> hold(gateLock);
  auto found = swaps.find(name);
  return found == swaps.end() ? nullptr : found->second;
}

// ---- the end of the process

int W32RunCatchingExit(W32Body body) {
  jmp_buf catcher;
  jmp_buf* outer = exitCatcher;
  exitCatcher = &catcher;
  caughtExitCode = -1;
  if (setjmp(catcher) == 0) body();
  exitCatcher = outer;
  return caughtExitCode;
}

static void ExitProcessImpl(UINT code) {
  if (exitCatcher) {
    caughtExitCode = static_cast<int>(code);
    longjmp(*exitCatcher, 1);
  }
  fflush(nullptr);
  _exit(static_cast<int>(code));
}

void WINAPI ExitProcess(UINT code) {
  W32BeginCall("ExitProcess", {W32Format(code)});
  ExitProcessImpl(code);
  abort();  // not reached: the line above ends the process or jumps out
}

static DWORD GetLastErrorImpl() { return lastError; }
DWORD WINAPI GetLastError(void) { return W32Invoke("GetLastError", GetLastErrorImpl, 0u); }

static void SetLastErrorImpl(DWORD error) { lastError = error; }
void WINAPI SetLastError(DWORD error) { W32InvokeVoid("SetLastError", SetLastErrorImpl, error); }

// ---- system messages

namespace {

// The system's text for each error code that the layer gives, in words of
// our own (the well-known short ones as Windows has them).
struct SystemMessage {
  DWORD code;
  const char* text;
};
const SystemMessage systemMessages[] = {
    {ERROR_SUCCESS, "The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, "The file was not found."},
    {ERROR_PATH_NOT_FOUND, "The path was not found."},
    {ERROR_ACCESS_DENIED, "Access is denied."},
    {ERROR_INVALID_HANDLE, "The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, "Not enough memory for this operation."},
    {ERROR_NO_MORE_FILES, "No more files match."},
    {ERROR_WRITE_FAULT, "The device could not be written to."},
    {ERROR_SHARING_VIOLATION, "The file is in use by another process."},
    {ERROR_HANDLE_DISK_FULL, "The disk is full."},
    {ERROR_FILE_EXISTS, "The file already exists."},
    {ERROR_INVALID_PARAMETER, "A parameter is not valid."},
    {ERROR_BROKEN_PIPE, "The pipe has been closed at its other end."},
    {ERROR_DISK_FULL, "There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, "The buffer is too small for the data."},
    {ERROR_INVALID_NAME, "The file name, folder name or volume label is not valid."},
    {126, "The module was not found."},  // ERROR_MOD_NOT_FOUND
    {ERROR_PROC_NOT_FOUND, "The procedure was not found."},
    {ERROR_DIR_NOT_EMPTY, "The folder is not empty."},
    {ERROR_ALREADY_EXISTS, "A file of that name already exists."},
    {ERROR_BAD_EXE_FORMAT, "The file is not a program that this system can run."},
    {ERROR_FILENAME_EXCED_RANGE, "The file name or extension is too long."},
    {ERROR_DIRECTORY, "The folder name is not valid."},
    {ERROR_NO_ASSOCIATION, "No program is associated with this file."},
    {ERROR_CANCELLED, "The operation was cancelled by the user."},
    {1400, "The window handle is not valid."},  // ERROR_INVALID_WINDOW_HANDLE
    {1413, "The index is not valid."},          // ERROR_INVALID_INDEX
};

// Only what the platform code asks for: a system message (inserts left as
// they are) into a buffer of nSize characters, ended by CR LF and a zero, as
// Windows ends its messages. The count of characters written, without the
// zero; 0 and an error code when the code has no message or the buffer is
// too small.
DWORD FormatMessageWImpl(DWORD flags, LPCVOID, DWORD code, DWORD, LPWSTR buffer, DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer) {
    W32SetError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const SystemMessage& message : systemMessages) {
    if (message.code != code) continue;
    std::u16string text = W32Utf16(message.text) + u"\r\n";
    if (text.size() + 1 > size) {
      W32SetError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    for (size_t i = 0; i < text.size(); ++i) buffer[i] = text[i];
    buffer[text.size()] = 0;
    return static_cast<DWORD>(text.size());
  }
  W32SetError(ERROR_MR_MID_NOT_FOUND);
  return 0;
}

}  // namespace

DWORD WINAPI FormatMessageW(DWORD flags, LPCVOID source, DWORD code, DWORD language, LPWSTR buffer,
                            DWORD size, void* arguments) {
  return W32Invoke("FormatMessageW", FormatMessageWImpl, 0u, flags, source, code, language, buffer, size,
                   arguments);
}
