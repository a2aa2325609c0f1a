// clock.cpp — the millisecond count on CLOCK_MONOTONIC and absolute sleeps.
//
// The count starts once per process: at platform start, or at the first
// reading if something (a test, the audio thread) reads it before. The start
// is set under std::call_once, so the audio and main threads never both set it.
#include <time.h>

#include <cerrno>
#include <mutex>

#include "platform/clock.h"
#include "platform/os/monotonic_clock.h"

namespace {

std::once_flag started;
int64_t start_ns = 0;  // written once, under `started`

int64_t raw_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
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
  clock_start();
  const int64_t absolute = start_ns + t;
  timespec until{static_cast<time_t>(absolute / 1000000000), static_cast<long>(absolute % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

void sleep_ms(int ms) {
  if (ms > 0) sleep_until_ns(monotonic_ns() + static_cast<int64_t>(ms) * 1000000);
}

int64_t wall_clock_ns() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}
