// input.h — keyboard state and waiting for a key.
//
// Key codes are DirectInput keyboard codes (PC set-1 scan codes).
#pragma once

#include <cstdint>

constexpr int kKeyEscape = 1;
constexpr int kKeySpace = 57;
constexpr int kKeyCount = 256;

struct MouseState {
  int x = -1, y = -1;        // the pointer in drawing coordinates; -1 while it is outside the window
  bool left_down = false;    // the left button held now
  int left_presses = 0;      // left presses since the last read: a click shorter than a frame still counts
  int press_x = -1, press_y = -1;  // where the first of them happened
  int left_releases = 0;     // left releases since the last read
  int wheel = 0;             // wheel steps since the last read, positive away from the user
};

void read_keyboard(uint8_t state[kKeyCount]);  // 1 = down, 0 = up; only while the window has focus
void read_mouse(MouseState& mouse);            // like read_keyboard: only while the window has focus
void wait_for_key();                           // release of everything, then a new press or click; returns at once if closed
