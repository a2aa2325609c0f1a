// The wait for a key's release phase asks whether everything is let go. A gamepad
// pulled out mid-press never sends its button-up: the answer must come from what is
// held now, not from counting events. SDL's virtual joystick stands in for the pad.
#include <gtest/gtest.h>

#include <SDL.h>

#include "platform/sdl/input_events.h"

namespace {

class HeldInputs : public ::testing::Test {
 protected:
  void SetUp() override {
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    ASSERT_EQ(SDL_Init(SDL_INIT_JOYSTICK), 0) << SDL_GetError();
    input_reset();
  }
  void TearDown() override { SDL_Quit(); }

  // Hands every queued event to the input service, as the window's pump does.
  static void pump() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      input_handle_event(event);
      if (event.type == SDL_JOYDEVICEADDED) SDL_JoystickOpen(event.jdevice.which);
    }
  }
  static SDL_Joystick* attach_pad() {
    const int index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 2, 4, 0);
    EXPECT_GE(index, 0) << SDL_GetError();
    pump();  // the device-added event opens it
    return SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(index));
  }
  static void set_button(SDL_Joystick* pad, int button, bool down) {
    SDL_JoystickSetVirtualButton(pad, button, down ? SDL_PRESSED : SDL_RELEASED);
    SDL_JoystickUpdate();
    pump();
  }
};

TEST_F(HeldInputs, ReleasedOnlyWhenNothingIsHeldNow) {
  EXPECT_TRUE(everything_released());
  SDL_Joystick* pad = attach_pad();
  ASSERT_NE(pad, nullptr);
  EXPECT_TRUE(everything_released());
  set_button(pad, 3, true);
  EXPECT_FALSE(everything_released());
  set_button(pad, 3, false);
  EXPECT_TRUE(everything_released());
}

TEST_F(HeldInputs, PadPulledOutMidPressCountsAsReleased) {
  SDL_Joystick* pad = attach_pad();
  ASSERT_NE(pad, nullptr);
  set_button(pad, 0, true);
  ASSERT_FALSE(everything_released());
  const SDL_JoystickID id = SDL_JoystickInstanceID(pad);
  SDL_JoystickClose(pad);
  for (int i = 0; i < SDL_NumJoysticks(); ++i)
    if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
  SDL_JoystickUpdate();
  pump();  // a device-removed event, and no button-up ever
  EXPECT_TRUE(everything_released());
}

}  // namespace
