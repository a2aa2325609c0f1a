// clock_windows.cpp — the millisecond count on the performance counter and
// absolute sleeps on Sleep with the system tick raised to 1 ms.
//
// A plain Sleep(1) lasts a whole system tick (15.6 ms by default), which would
// turn the pacer's 1 ms waits into 16 ms ones: process_setup raises the tick to
// 1 ms (timeBeginPeriod) for the run. Sleep then ends within about a
// millisecond of its time. Not a high-resolution waitable timer: under Wine 8
// a 1 ms wait on it takes 3.7 ms on average against 1.7 ms for Sleep(1), and a
// sleep to an absolute time only needs to end soon after it (docs/windows.md).
#include <windows.h>

#include <mutex>

#include "platform/clock.h"
#include "platform/os/monotonic_clock.h"

namespace {

std::once_flag started;
int64_t start_ns = 0;  // written once, under `started`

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

}  // namespace

void clock_start() {
  std::call_once(started, [] { start_ns = raw_ns(); });
}

int64_t monotonic_ns() {
  clock_start();
  return raw_ns() - start_ns;
}

int millis() { return static_cast<int>((monotonic_ns() / 1000000) & 0x7fffffff); }

void sleep_until_ns(int64_t t) {
  // Whole milliseconds, rounded up; Sleep may also end a little early, so wait again for what is left.
  for (int64_t left = t - monotonic_ns(); left > 0; left = t - monotonic_ns())
    Sleep(static_cast<DWORD>((left + 999999) / 1000000));
}

void sleep_ms(int ms) {
  if (ms > 0) sleep_until_ns(monotonic_ns() + static_cast<int64_t>(ms) * 1000000);
}

int64_t wall_clock_ns() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  const int64_t since_1601 = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  return (since_1601 - 116444736000000000LL) * 100;  // 100 ns units from 1601 to ns from 1970
}
