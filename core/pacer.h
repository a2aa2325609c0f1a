// pacer.h — holds the loop to 60 iterations per second and measures the rate.
//
// Iterations run in windows of 60: iteration 0 of a window starts its clock,
// iterations 1..59 each sleep until their slot t0 + k * 1000/60 ms. A late
// iteration does not sleep, and lateness is not carried into later windows.
// The measured rate is 60 iterations over the last whole window; it reads
// 0 until the first whole window has been measured.
#pragma once

struct PacerState {
  int index = 0;              // position inside the current window, 0..59
  int window_start_ms = 0;    // millisecond count at which the window began
  bool window_started = false;
  float measured_fps = 0.0f;
};

void pace(PacerState& pacer);  // sleeps at most one slot, so a close or a quit is seen soon whatever the clock says

// The millisecond count is 31 bits and wraps to 0 after 2^31 ms (24.8 days of one run):
// times are kept modulo 2^31 and differences read as signed 31-bit values, so that
// arithmetic on them stays right across the wrap.
int wrap_millis(long long ms);          // ms modulo 2^31: 0 .. 2^31 - 1
int millis_between(int from, int to);   // to - from modulo 2^31, as -2^30 .. 2^30 - 1
void draw_fps_readout(const PacerState& pacer, int x, int y);
