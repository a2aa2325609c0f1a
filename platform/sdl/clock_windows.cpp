// clock_windows.cpp — the millisecond count on the performance counter and
// absolute sleeps on a high-resolution waitable timer.
//
// A plain Sleep(1) lasts a whole system tick (15.6 ms by default), which would
// turn the pacer's 1 ms waits into 16 ms ones. system_start raises the tick to
// 1 ms for the run; the sleeps themselves use a waitable timer created with
// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION where Windows has it (10 1803 and later),
// else an ordinary one that then follows the raised tick.
#include <windows.h>

#include "platform/clock.h"
#include "platform/sdl/internal.h"

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

int64_t start_ns = -1;
thread_local HANDLE timer = nullptr;  // one per thread: a waitable timer serves one waiter

int64_t raw_ns() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  const int64_t c = counter.QuadPart;
  // Split so that the product cannot overflow on a machine that has been up for long.
  return c / frequency * 1000000000 + c % frequency * 1000000000 / frequency;
}

HANDLE sleep_timer() {
  if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (!timer) timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  return timer;
}

}  // namespace

void clock_start() { start_ns = raw_ns(); }

int64_t monotonic_ns() {
  if (start_ns < 0) clock_start();
  return raw_ns() - start_ns;
}

int millis() { return static_cast<int>((monotonic_ns() / 1000000) & 0x7fffffff); }

void sleep_until_ns(int64_t t) {
  // A timer may fire a little early; wait again for what is left.
  for (int64_t left = t - monotonic_ns(); left > 0; left = t - monotonic_ns()) {
    HANDLE h = sleep_timer();
    LARGE_INTEGER due;
    due.QuadPart = -((left + 99) / 100);  // relative, in 100 ns units
    if (h && SetWaitableTimer(h, &due, 0, nullptr, nullptr, FALSE)) {
      WaitForSingleObject(h, INFINITE);
    } else {
      Sleep(static_cast<DWORD>((left + 999999) / 1000000));
    }
  }
}

void sleep_ms(int ms) {
  if (ms > 0) sleep_until_ns(monotonic_ns() + static_cast<int64_t>(ms) * 1000000);
}
