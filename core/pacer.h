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

void pace(PacerState& pacer);
void draw_fps_readout(const PacerState& pacer, int x, int y);
