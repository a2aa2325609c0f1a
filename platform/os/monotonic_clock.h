// monotonic_clock.h — the platform's own time base, behind platform/clock.h.
//
// Every timing in the platform (the 60 Hz blank, the audio outputs' reports, the
// follower) is in nanoseconds on one monotonic clock that starts once per
// process; the wall clock serves traces only. clock.cpp on Linux,
// clock_windows.cpp on Windows.
#pragma once

#include <cstdint>

void clock_start();               // the millisecond count starts at 0 here, once per process
int64_t monotonic_ns();           // nanoseconds since clock_start (which it calls when nothing did)
void sleep_until_ns(int64_t t);   // absolute, on the same clock
int64_t wall_clock_ns();          // nanoseconds since 1970 (traces only)
