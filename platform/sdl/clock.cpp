// clock.cpp — the millisecond count on CLOCK_MONOTONIC and absolute sleeps.
#include <time.h>

#include <cerrno>

#include "platform/clock.h"
#include "platform/sdl/internal.h"

namespace {

// Readings and sleeps count from start_ns, which the first of them sets when clock_start has not
// run; -1 means unset.
int64_t start_ns = -1;

int64_t raw_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

void clock_start() { start_ns = raw_ns(); }

int64_t monotonic_ns() {
  if (start_ns < 0) clock_start();
  return raw_ns() - start_ns;
}

// The mask wraps the count to 0 after 2147483647 ms, about 24.8 days, so it never turns negative.
int millis() { return static_cast<int>((monotonic_ns() / 1000000) & 0x7fffffff); }

void sleep_until_ns(int64_t t) {
  if (start_ns < 0) clock_start();
  const int64_t absolute = start_ns + t;
  timespec until{static_cast<time_t>(absolute / 1000000000), static_cast<long>(absolute % 1000000000)};
  // The deadline is absolute, so a sleep resumed after a signal still ends on time.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void sleep_ms(int ms) {
  if (ms > 0) sleep_until_ns(monotonic_ns() + static_cast<int64_t>(ms) * 1000000);
}
