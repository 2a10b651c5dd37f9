// What threads share besides critical sections: the interlocked exchange, on
// which a lock that needs no set-up can spin, and Sleep, by which a thread
// gives up the rest of its time while it waits.
#include <time.h>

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

}  // namespace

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
