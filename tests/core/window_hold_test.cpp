// The inactive window's hold on SDL's dummy display: the message pump and the key read always
// look at the window's messages, a drawing call whenever the last look is not fresh; each of
// them, finding the window inactive, waits until it is active again.
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/draw.h"
#include "platform/input.h"
#include "platform/sdl/text_overlay.h"
#include "platform/sdl/video.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/core/window_suite.h"

namespace {

constexpr int kInactiveMs = 60;

void push_focus(Uint8 change) {
  SDL_Event event{};
  event.type = SDL_WINDOWEVENT;
  event.window.event = change;
  event.window.windowID = SDL_GetWindowID(video_window());
  SDL_PushEvent(&event);
}

class InactiveHold : public WindowSuite {};

struct HoldCase {
  const char* name;
  int after_ms;  // since the last look at the window's messages
  void (*call)();
};

TEST_F(InactiveHold, EveryCallWaitsForTheWindowToBeActiveAgain) {
  const HoldCase cases[] = {
      {"message pump at once", 0, [] { pump_messages(); }},
      {"key read at once", 0, [] {
         uint8_t keys[kKeyCount];
         read_keyboard(keys);
       }},
      {"clear", 5, [] { clear_screen(); }},
      {"box", 5, [] { draw_box(0, 0, 10, 10, 0xFF0000, 1); }},
      {"readout", 5, [] { draw_text(540, 450, 0x00FFFF, "%5d", 1); }},
      {"present", 5, [] { present(); }},
  };
  for (const HoldCase& c : cases) {
    SCOPED_TRACE(c.name);
    handle_pending_events();
    push_focus(SDL_WINDOWEVENT_FOCUS_LOST);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.after_ms));
    const long held_before = held_inactive_ms();
    std::thread back([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(kInactiveMs));
      push_focus(SDL_WINDOWEVENT_FOCUS_GAINED);
    });
    const auto start = std::chrono::steady_clock::now();
    c.call();
    const auto waited = std::chrono::steady_clock::now() - start;
    back.join();
    EXPECT_GE(waited, std::chrono::milliseconds(kInactiveMs - 10)) << "returned while the window was inactive";
    EXPECT_GE(held_inactive_ms() - held_before, kInactiveMs - 10);
  }
}

}  // namespace
