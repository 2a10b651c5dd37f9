// The shim in front of every Win32 call of the fault test image
// (BrevmarkForMaxwell_faults; see cmake/FaultImage.cmake). Each call the
// installer and platform code make comes here first, by the name that
// fault_shim.h gives it, is numbered (from 1, over all calls of the run, in
// the order they are made), written to the record and then made, or, when the
// environment asks for it, not made but failed: the call returns its failure
// value and the thread's last error is the one a real failure gives
// (tests/faults/calls.tsv).
//
//   BREVMARK_RECORD=<file>          one line per call: its number and its
//                                  name, then, each after a tab, the texts
//                                  it was given for the arguments the table
//                                  names ("..." in UTF-8, as they are, or
//                                  NULL) and "failed" when the shim failed it
//   BREVMARK_FAIL=<n>:once          call n fails
//   BREVMARK_FAIL=<n>:always        call n fails, and every later call of
//                                  the same name
//
// The shim calls the system itself (this file is compiled without the
// renaming) and keeps the thread's last error as the caller left it. It needs
// no C runtime: its state is set up at the first call.
#include <windows.h>

#include <aclapi.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

// FormatMessageW's va_list* carries an attribute that a template argument
// cannot keep; the shim only passes the pointer on.
#pragma GCC diagnostic ignored "-Wignored-attributes"

namespace {

struct ShimState {
  bool ready;
  HANDLE record;  // INVALID_HANDLE_VALUE without a record
  LONG calls;     // calls so far
  LONG failAt;    // 0: none
  bool failAlways;
  int failingEntry;  // the table entry of the failed call, -1 before it
};
ShimState state;

struct ShimEntry {
  const char* name;
  bool canFail;
  DWORD error;
  unsigned texts;  // bit i: argument i + 1 is a text to record
};

#define SHIM(name, index, canFail, failure, error, texts) {#name, canFail != 0, error, texts},
#define SHIM_EXIT(name, index) {#name, false, NO_ERROR, 0},
const ShimEntry entries[] = {
#include "fault_calls.inc"
};
#undef SHIM
#undef SHIM_EXIT

LONG ParseNumber(const WCHAR** at) {
  LONG value = 0;
  while (**at >= L'0' && **at <= L'9') value = value * 10 + (*(*at)++ - L'0');
  return value;
}

bool Same(const WCHAR* a, const char* b) {
  for (; *b; ++a, ++b)
    if (*a != *b) return false;
  return *a == 0;
}

void Ready() {
  if (state.ready) return;
  state.ready = true;
  state.record = INVALID_HANDLE_VALUE;
  state.failingEntry = -1;
  static WCHAR value[1024];
  if (GetEnvironmentVariableW(L"BREVMARK_RECORD", value, 1024) - 1u < 1023u)
    state.record = CreateFileW(value, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (GetEnvironmentVariableW(L"BREVMARK_FAIL", value, 1024) - 1u < 1023u) {
    const WCHAR* at = value;
    state.failAt = ParseNumber(&at);
    if (*at == L':') ++at;
    state.failAlways = Same(at, "always");
    if (!state.failAlways && !Same(at, "once")) state.failAt = 0;  // a mode the campaign does not give
  }
}

// The record's line, built in one buffer and written at once.
struct Line {
  char bytes[2048];
  int length;
};

void Append(Line* line, const char* text) {
  while (*text && line->length < static_cast<int>(sizeof line->bytes) - 2)
    line->bytes[line->length++] = *text++;
}

void AppendNumber(Line* line, LONG value) {
  char digits[12];
  int count = 0;
  do digits[count++] = static_cast<char>('0' + value % 10);
  while ((value /= 10) != 0 && count < 11);
  while (count) {
    char one[2] = {digits[--count], 0};
    Append(line, one);
  }
}

void AppendText(Line* line, const WCHAR* text) {
  if (!text) {
    Append(line, "\tNULL");
    return;
  }
  Append(line, "\t\"");
  int room = static_cast<int>(sizeof line->bytes) - 3 - line->length;
  int length = 0;
  while (length < 512 && text[length]) ++length;  // only the first 512 characters
  if (room > 0 && length > 0)
    line->length +=
        WideCharToMultiByte(CP_UTF8, 0, text, length, line->bytes + line->length, room, nullptr, nullptr);
  Append(line, "\"");
}

// Numbers the call, records it and tells whether it is to fail.
bool Begin(int index, const WCHAR* const* texts, int count) {
  Ready();
  LONG number = InterlockedIncrement(&state.calls);
  const ShimEntry& entry = entries[index];
  bool fail = false;
  if (entry.canFail && state.failAt) {
    if (number == state.failAt) {
      fail = true;
      state.failingEntry = index;
    } else if (state.failAlways && state.failingEntry == index) {
      fail = true;
    }
  }
  if (state.record != INVALID_HANDLE_VALUE) {
    Line line;
    line.length = 0;
    AppendNumber(&line, number);
    Append(&line, " ");
    Append(&line, entry.name);
    for (int i = 0; i < count; ++i)
      if (entry.texts & (1u << i)) AppendText(&line, texts[i]);
    if (fail) Append(&line, "\tfailed");
    line.bytes[line.length++] = '\n';
    DWORD written;
    WriteFile(state.record, line.bytes, line.length, &written, nullptr);
  }
  return fail;
}

template <typename T>
const WCHAR* TextOf(T) {
  return nullptr;
}
const WCHAR* TextOf(const WCHAR* text) { return text; }
const WCHAR* TextOf(WCHAR* text) { return text; }

template <typename F>
struct Shim;
template <typename R, typename... A>
struct Shim<R(A...)> {
  template <R (*Real)(A...), int Index, bool CanFail, typename Failure>
  static R Call(A... arguments) {
    DWORD saved = GetLastError();
    const WCHAR* texts[sizeof...(A) + 1] = {TextOf(arguments)...};
    bool fail = Begin(Index, texts, static_cast<int>(sizeof...(A)));
    if constexpr (CanFail) {
      if (fail) {
        if (entries[Index].error != NO_ERROR) SetLastError(entries[Index].error);
        return (R)(INT_PTR)(Failure::Value());
      }
    }
    SetLastError(saved);
    return Real(arguments...);
  }
};

}  // namespace

#define SHIM(name, index, canFail, failure, error, texts) \
  namespace {                                             \
  struct Failure_##name {                                 \
    static auto Value() { return failure; }               \
  };                                                      \
  }                                                       \
  extern decltype(&::name) const BrevmarkShim_##name =    \
      &Shim<decltype(::name)>::Call<&::name, index, canFail != 0, Failure_##name>;
#define SHIM_EXIT(name, index)                     \
  extern "C" void BrevmarkShim_##name(UINT code) { \
    Begin(index, nullptr, 0);                      \
    name(code);                                    \
  }
#include "fault_calls.inc"
