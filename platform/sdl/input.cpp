// input.cpp — the keyboard by DirectInput codes, and the wait for a key.
//
// Key state comes from SDL's key events rather than a snapshot: a key that
// went down since the last read counts as down in that read even if it is
// already up again, so a tap shorter than one frame still makes a note.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/os/monotonic_clock.h"
#include "platform/sdl/input_events.h"
#include "platform/sdl/video.h"

namespace {

// SDL scancode -> DirectInput keyboard code (PC set-1 scan codes; extended keys have bit 7 set).
struct KeyMapping {
  SDL_Scancode scancode;
  uint8_t code;
};

constexpr KeyMapping kKeyTable[] = {
    {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04},
    {SDL_SCANCODE_4, 0x05}, {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08},
    {SDL_SCANCODE_8, 0x09}, {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B}, {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_BACKSPACE, 0x0E}, {SDL_SCANCODE_TAB, 0x0F},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_R, 0x13},
    {SDL_SCANCODE_T, 0x14}, {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_I, 0x17},
    {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19}, {SDL_SCANCODE_LEFTBRACKET, 0x1A},
    {SDL_SCANCODE_RIGHTBRACKET, 0x1B}, {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_LCTRL, 0x1D},
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_D, 0x20}, {SDL_SCANCODE_F, 0x21},
    {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25},
    {SDL_SCANCODE_L, 0x26}, {SDL_SCANCODE_SEMICOLON, 0x27}, {SDL_SCANCODE_APOSTROPHE, 0x28},
    {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_BACKSLASH, 0x2B},
    {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_Z, 0x2C}, {SDL_SCANCODE_X, 0x2D}, {SDL_SCANCODE_C, 0x2E},
    {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_M, 0x32},
    {SDL_SCANCODE_COMMA, 0x33}, {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35},
    {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B},
    {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E}, {SDL_SCANCODE_F5, 0x3F},
    {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42}, {SDL_SCANCODE_F9, 0x43},
    {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45}, {SDL_SCANCODE_SCROLLLOCK, 0x46},
    {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48}, {SDL_SCANCODE_KP_9, 0x49},
    {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_PLUS, 0x4E}, {SDL_SCANCODE_KP_1, 0x4F},
    {SDL_SCANCODE_KP_2, 0x50}, {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_0, 0x52},
    {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_F11, 0x57},
    {SDL_SCANCODE_F12, 0x58}, {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65}, {SDL_SCANCODE_F15, 0x66},
    {SDL_SCANCODE_INTERNATIONAL2, 0x70},  // カタカナ/ひらがな (Kana)
    {SDL_SCANCODE_LANG3, 0x70},           // Kana on some layouts
    {SDL_SCANCODE_INTERNATIONAL1, 0x73},  // ろ (\ _)
    {SDL_SCANCODE_INTERNATIONAL4, 0x79},  // 変換 (Convert)
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},  // 無変換 (NoConvert)
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D},  // ¥
    {SDL_SCANCODE_KP_EQUALS, 0x8D}, {SDL_SCANCODE_LANG5, 0x94},  // 半角/全角 (Kanji)
    {SDL_SCANCODE_AUDIOSTOP, 0xA4}, {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D},
    {SDL_SCANCODE_MUTE, 0xA0}, {SDL_SCANCODE_VOLUMEDOWN, 0xAE}, {SDL_SCANCODE_VOLUMEUP, 0xB0},
    {SDL_SCANCODE_KP_COMMA, 0xB3}, {SDL_SCANCODE_KP_DIVIDE, 0xB5}, {SDL_SCANCODE_PRINTSCREEN, 0xB7},
    {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5}, {SDL_SCANCODE_HOME, 0xC7},
    {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9}, {SDL_SCANCODE_LEFT, 0xCB},
    {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF}, {SDL_SCANCODE_DOWN, 0xD0},
    {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2}, {SDL_SCANCODE_DELETE, 0xD3},
    {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC}, {SDL_SCANCODE_APPLICATION, 0xDD},
    {SDL_SCANCODE_POWER, 0xDE}, {SDL_SCANCODE_SLEEP, 0xDF},
};

constexpr uint8_t kCodeCapsLock = 0x3A, kCodeKana = 0x70, kCodeKanji = 0x94;

struct ModifierCode {
  Uint16 mod;  // SDL's bit for the key in a key event's modifier state
  uint8_t code;
};
constexpr ModifierCode kModifierCodes[] = {{KMOD_LSHIFT, 0x2A}, {KMOD_RSHIFT, 0x36}, {KMOD_LCTRL, 0x1D},
                                           {KMOD_RCTRL, 0x9D},  {KMOD_LALT, 0x38},   {KMOD_RALT, 0xB8}};

uint8_t scancode_to_code[SDL_NUM_SCANCODES];
bool table_ready = false;
bool pressed_since_read[kKeyCount];  // latches a key-down until the next read
bool answer_seen = false;            // a press that answers the wait for a key
MouseState mouse_since_read;         // presses, releases and wheel steps until the next read

void build_table() {
  if (table_ready) return;
  std::memset(scancode_to_code, 0, sizeof scancode_to_code);
  for (const KeyMapping& mapping : kKeyTable) scancode_to_code[mapping.scancode] = mapping.code;
  table_ready = true;
}

bool click_inside_window(const SDL_MouseButtonEvent& button) {
  SDL_Window* window = video_window();
  if (!window || SDL_GetWindowID(window) != button.windowID) return false;
  int width = 0, height = 0;
  SDL_GetWindowSize(window, &width, &height);
  return button.x >= 0 && button.y >= 0 && button.x < width && button.y < height;
}

bool any_key_down() {
  int count = 0;
  const Uint8* keys = SDL_GetKeyboardState(&count);
  for (int i = 0; i < count; ++i)
    if (keys[i]) return true;
  return false;
}

bool any_joystick_button_down() {
  if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return false;
  for (int device = 0; device < SDL_NumJoysticks(); ++device) {
    SDL_Joystick* joystick = SDL_JoystickFromInstanceID(SDL_JoystickGetDeviceInstanceID(device));
    if (!joystick) continue;  // not opened: its presses never reach us either
    for (int button = 0; button < SDL_JoystickNumButtons(joystick); ++button)
      if (SDL_JoystickGetButton(joystick, button)) return true;
  }
  return false;
}

// For the timing benchmark: when a read found Space newly down (the read that makes a note), on the
// wall clock, so the program's clock can be set against the music heard at that moment with no input
// delay in between.
void trace_space_read(bool down) {
  static const bool tracing = std::getenv("RECORDER_TRACE") != nullptr;
  static bool was_down = false;
  if (tracing && down && !was_down) {
    const int64_t now = wall_clock_ns();
    std::fprintf(stderr, "trace: space read at %lld.%09lld\n", static_cast<long long>(now / 1000000000),
                 static_cast<long long>(now % 1000000000));
  }
  was_down = down;
}

}  // namespace

// Read from what is held now rather than counted from events: a button-up that never
// comes (a pad pulled out mid-press, a release the window did not see) cannot hold the wait.
bool everything_released() {
  const bool mouse_down = SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetGlobalMouseState(nullptr, nullptr) != 0;
  return !any_key_down() && !mouse_down && !any_joystick_button_down();
}

void input_reset() {
  build_table();
  std::memset(pressed_since_read, 0, sizeof pressed_since_read);
  answer_seen = false;
  mouse_since_read = MouseState{};
}

void input_handle_event(const SDL_Event& event) {
  build_table();
  switch (event.type) {
    case SDL_KEYDOWN: {
      if (event.key.repeat) break;
      const uint8_t code = scancode_to_code[event.key.keysym.scancode];
      if (code != 0) pressed_since_read[code] = true;
      // A chord tapped between two reads (Shift down, Up down and up, Shift up) must read as one:
      // the modifiers held at the press count as down in the read that sees the press.
      for (const ModifierCode& modifier : kModifierCodes)
        if ((event.key.keysym.mod & modifier.mod) != 0) pressed_since_read[modifier.code] = true;
      if (code != kCodeCapsLock && code != kCodeKana && code != kCodeKanji) answer_seen = true;
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
      if (click_inside_window(event.button)) answer_seen = true;
      if (event.button.button == SDL_BUTTON_LEFT && mouse_since_read.left_presses++ == 0) {
        mouse_since_read.press_x = event.button.x;
        mouse_since_read.press_y = event.button.y;
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT) ++mouse_since_read.left_releases;
      break;
    case SDL_MOUSEWHEEL:
      mouse_since_read.wheel += event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
      break;
    case SDL_JOYBUTTONDOWN: answer_seen = true; break;
    default: break;
  }
}

void read_keyboard(uint8_t state[kKeyCount]) {
  handle_pending_events();  // the keys as they are now, however recently a drawing call looked
  hold_while_inactive();
  std::memset(state, 0, kKeyCount);
  SDL_Window* window = video_window();
  const bool focused = window && SDL_GetKeyboardFocus() == window;
  if (focused) {
    int count = 0;
    const Uint8* keys = SDL_GetKeyboardState(&count);
    for (int scancode = 0; scancode < count && scancode < SDL_NUM_SCANCODES; ++scancode)
      if (keys[scancode] && scancode_to_code[scancode]) state[scancode_to_code[scancode]] = 1;
    for (int code = 1; code < kKeyCount; ++code)
      if (pressed_since_read[code]) state[code] = 1;
  }
  std::memset(pressed_since_read, 0, sizeof pressed_since_read);
  trace_space_read(state[kKeySpace] != 0);
}

void read_mouse(MouseState& mouse) {
  handle_pending_events();
  hold_while_inactive();
  mouse = MouseState{};
  SDL_Window* window = video_window();
  if (window && SDL_GetKeyboardFocus() == window) {
    mouse = mouse_since_read;
    int x = 0, y = 0;
    const Uint32 buttons = SDL_GetMouseState(&x, &y);
    mouse.left_down = (buttons & SDL_BUTTON_LMASK) != 0;
    if (SDL_GetMouseFocus() == window) {
      mouse.x = x;
      mouse.y = y;
    }
  }
  mouse_since_read = MouseState{};
}

void wait_for_key() {
  build_table();
  // First everything must be let go, so the press that ended the run or the
  // message itself is not taken as the answer.
  for (;;) {
    handle_pending_events();
    if (window_was_closed()) return;
    if (everything_released()) break;
    sleep_ms(1);
  }
  answer_seen = false;
  for (;;) {
    handle_pending_events();
    if (window_was_closed() || answer_seen) return;
    sleep_ms(1);
  }
}
