// window_suite.h — a test suite on one real window over SDL's dummy display, opened with the text
// overlay once for the suite and closed after it.
#pragma once

#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>

#include "platform/sdl/text_overlay.h"
#include "platform/sdl/video.h"

class WindowSuite : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(window_open(), 0);
    ASSERT_EQ(text_start(), 0);
  }
  static void TearDownTestSuite() {
    text_end();
    window_close();
    SDL_Quit();
  }
};
