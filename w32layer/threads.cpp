// What threads share besides critical sections: the interlocked exchange, on
// which a lock that needs no set-up can spin, Sleep, by which a thread gives
// up the rest of its time while it waits, and the clock that GetLocalTime
// reads (the host's local time, or a time that a test pinned).
#include <time.h>

#include <mutex>

#include "w32internal.h"

namespace {

LONG InterlockedExchangeImpl(LONG volatile* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}

void SleepImpl(DWORD milliseconds) {
  timespec pause = {static_cast<time_t>(milliseconds / 1000),
                    static_cast<long>(milliseconds % 1000) * 1000000L};
  if (milliseconds == 0) pause.tv_nsec = 1000;  // Sleep(0): let another thread run
  nanosleep(&pause, nullptr);
}

std::mutex clockLock;
bool pinned = false;
SYSTEMTIME pinnedTime;

void GetLocalTimeImpl(LPSYSTEMTIME time) {
  {
    std::lock_guard<std::mutex> hold(clockLock);
    if (pinned) {
      *time = pinnedTime;
      return;
    }
  }
  timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  tm local;
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<WORD>(local.tm_year + 1900);
  time->wMonth = static_cast<WORD>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<WORD>(local.tm_wday);  // 0 is Sunday, as on Windows
  time->wDay = static_cast<WORD>(local.tm_mday);
  time->wHour = static_cast<WORD>(local.tm_hour);
  time->wMinute = static_cast<WORD>(local.tm_min);
  time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);  // no leap second on Windows
  time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void Forget() { W32SetLocalTime(nullptr); }
int registered = W32OnReset(Forget);

}  // namespace

void W32SetLocalTime(const SYSTEMTIME* fixed) {
  std::lock_guard<std::mutex> hold(clockLock);
  pinned = fixed != nullptr;
  if (fixed) pinnedTime = *fixed;
}

// The exchange cannot fail: it is recorded and can be swapped, like the
// critical sections.
LONG WINAPI InterlockedExchange(LONG volatile* target, LONG value) {
  size_t index =
      W32BeginCall("InterlockedExchange", {W32Format(const_cast<LONG*>(target)), W32Format(value)});
  LONG (*impl)(LONG volatile*, LONG) = InterlockedExchangeImpl;
  if (void* swapped = W32Swapped("InterlockedExchange"))
    impl = reinterpret_cast<LONG (*)(LONG volatile*, LONG)>(swapped);
  LONG previous = impl(target, value);
  W32EndCall(index, W32Format(previous), false);
  return previous;
}

void WINAPI Sleep(DWORD milliseconds) { W32InvokeVoid("Sleep", SleepImpl, milliseconds); }

// The time cannot fail either: recorded and swappable only.
void WINAPI GetLocalTime(LPSYSTEMTIME time) { W32InvokeVoid("GetLocalTime", GetLocalTimeImpl, time); }
