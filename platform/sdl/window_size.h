// window_size.h — the size a window that can grow opens at, kept apart from SDL so it can be tested alone.
//
// "Comfortably" is nine tenths of the room the desktop leaves for windows each way: the title bar,
// the frame and a little of the desktop still show. Never below the 640 x 480 the layout is made
// for, even on a screen too small for it.
#pragma once

#include <algorithm>

constexpr int kMinimumWindowWidth = 640, kMinimumWindowHeight = 480;

struct WindowSize {
  int width = kMinimumWindowWidth, height = kMinimumWindowHeight;
};

// usable_*: the display's room for windows (0 when unknown); asked_*: a size asked for (0: none).
inline WindowSize opening_window_size(int usable_width, int usable_height, int asked_width, int asked_height) {
  WindowSize size;
  if (asked_width > 0 && asked_height > 0) {
    size.width = asked_width;
    size.height = asked_height;
  } else {
    size.width = usable_width * 9 / 10;
    size.height = usable_height * 9 / 10;
  }
  size.width = std::max(size.width, kMinimumWindowWidth);
  size.height = std::max(size.height, kMinimumWindowHeight);
  return size;
}
