// The window's close button against a quit: a close can be taken back so a program can ask before it
// ends; a quit (a signal, the console's Ctrl+C) cannot.
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/sdl/video.h"
#include "platform/window.h"
#include "tests/core/window_suite.h"

namespace {

class WindowClose : public WindowSuite {};

void push_close() {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = SDL_WINDOWEVENT_CLOSE;
  event.window.windowID = SDL_GetWindowID(video_window());
  SDL_PushEvent(&event);
}

void push_quit() {
  SDL_Event event{};
  event.type = SDL_QUIT;
  SDL_PushEvent(&event);
}

// One test: the quit at its end cannot be taken back, so nothing may run after it on this window.
TEST_F(WindowClose, ACloseCanBeTakenBackAQuitCannot) {
  ASSERT_EQ(pump_messages(), 0);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    push_close();
    EXPECT_NE(pump_messages(), 0) << "the close is reported";
    EXPECT_NE(pump_messages(), 0) << "and stays reported until taken back";
    EXPECT_EQ(keep_window_open(), 0);
    EXPECT_EQ(pump_messages(), 0) << "the window runs on";
  }
  push_quit();
  EXPECT_NE(pump_messages(), 0);
  EXPECT_EQ(keep_window_open(), -1);
  EXPECT_NE(pump_messages(), 0) << "a quit stays";
}

}  // namespace
