// input.h — keyboard state and waiting for a key.
//
// Key codes are DirectInput keyboard codes (PC set-1 scan codes).
#pragma once

#include <cstdint>

constexpr int kKeyEscape = 1;
constexpr int kKeySpace = 57;
constexpr int kKeyCount = 256;

void read_keyboard(uint8_t state[kKeyCount]);  // 1 = down, 0 = up; only while the window has focus
void wait_for_key();                           // release of everything, then a new press or click; returns at once if closed
