// input_events.h — the keyboard state's feed from the window's events (input.cpp):
// it sees every event first-hand so quick taps are not lost.
#pragma once

#include <SDL.h>

void input_handle_event(const SDL_Event& event);
void input_reset();
bool everything_released();       // no key, mouse button or joystick button held right now
