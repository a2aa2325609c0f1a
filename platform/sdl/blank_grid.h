// blank_grid.h — when each iteration of the loop is shown: our own 60 Hz blank, on the monotonic
// clock. Kept apart from SDL so the loop's timing can be tested with the core.
//
// Blank k falls k sixtieths of a second after the loop's first message pump, moved on by the time
// the window was held inactive (which the loop's own schedule leaves out too). Iteration n (the n-th
// message pump) presents for blank n, and the next iteration reads the keys right after it, n frames
// after the loop began, so a note is set against the music heard at the frame it is recorded with.
// A present that comes after its own blank (the loop stalled, and is catching up) is shown at the
// next blank, never at an earlier one than its own: the next blank after a catch-up that ends up to
// 6.7 ms before an iteration's own blank would run the loop a whole frame ahead from then on, every
// later note recorded a frame late, under what the drift check sees (docs/audio-timing.md).
#pragma once

#include <cstdint>

struct BlankGrid {
  int64_t epoch_ns = -1;   // blank 0; -1 before the first message pump
  int64_t iterations = 0;  // message pumps so far
};

constexpr int64_t kBlanksPerSecond = 60;

inline int64_t blank_at_ns(const BlankGrid& grid, int64_t k) {
  return grid.epoch_ns + k * 1000000000 / kBlanksPerSecond;
}

// A new iteration: its message pump. The first one places blank 0.
inline void blank_grid_pump(BlankGrid& grid, int64_t now_ns) {
  if (grid.epoch_ns < 0) grid.epoch_ns = now_ns;
  ++grid.iterations;
}

// The loop stood still that long with the window inactive: its blanks move on with it.
inline void blank_grid_hold(BlankGrid& grid, int64_t held_ns) {
  if (grid.epoch_ns >= 0) grid.epoch_ns += held_ns;
}

// When the current iteration's present is shown: its own blank, or the next one once that has passed.
// A present before the loop's first pump (a message at start-up) is shown at once.
inline int64_t blank_grid_show_ns(const BlankGrid& grid, int64_t now_ns) {
  if (grid.epoch_ns < 0) return now_ns;
  int64_t k = grid.iterations;
  if (blank_at_ns(grid, k) <= now_ns) k = (now_ns - grid.epoch_ns) * kBlanksPerSecond / 1000000000 + 1;
  return blank_at_ns(grid, k);
}
