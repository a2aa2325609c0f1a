// internal.h — what the SDL services share behind the platform headers.
//
// Only files in platform/sdl include this (and SDL).
#pragma once

#include <SDL.h>

#include <cstdint>

// Clock (clock.cpp).
void clock_start();               // the millisecond count starts at 0 here, once per process
int64_t monotonic_ns();           // nanoseconds since clock_start
void sleep_until_ns(int64_t t);   // absolute, on the same clock

// Random (random.cpp).
void random_seed(unsigned seed);

// Window and back buffer (window.cpp).
SDL_Renderer* video_renderer();   // null before platform_start / after platform_end
void hold_while_inactive();       // returns at once when active or closed; else handles events 1 ms per pass
bool window_was_closed();
SDL_Window* video_window();
void handle_pending_events();     // dispatches every queued event; sets the closed / active state

// Input (input.cpp): sees every event first-hand so quick taps are not lost.
void input_handle_event(const SDL_Event& event);
void input_reset();
bool everything_released();       // no key, mouse button or joystick button held right now

// Text (text.cpp): start-up finds and opens the fonts; present draws the log.
int text_start();                 // -1 with one stderr line when no usable font
void text_draw_log();             // draws the log onto the current target if it holds text
void text_end();

// Sounds (sound.cpp) and movies (movie.cpp) released at platform end.
void sound_end_all();
void movie_end_all();
void movie_set_window_active(bool active);  // pauses / resumes every playing movie

// Movies hook themselves into the window when one opens, so a program that
// plays none links no movie code. The window reports the focus at once and
// at every change, and calls on_end at platform end.
void window_hook_movies(void (*on_focus)(bool active), void (*on_end)());
