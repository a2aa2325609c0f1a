// video.h — the window and its back buffer as the other SDL services see them
// (window.cpp).
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

int window_open();                // -1, with one stderr line, when there is no display or renderer
void window_show();               // black, shown and raised: the window appears
void window_close();              // safe when not open
SDL_Renderer* video_renderer();   // null before window_open / after window_close
SDL_Window* video_window();
// Returns at once when active or closed, having handled pending events unless that was done less
// than a millisecond ago; else handles events 1 ms per pass until active or closed.
void hold_while_inactive();
bool window_was_closed();
void handle_pending_events();     // dispatches every queued event; sets the closed / active state
// Every drawing call tells the window where it drew: clear_screen clears only that, as everything
// else in the back buffer is still black.
void video_note_drawn(const SDL_Rect& area);
// For a drawing that paints every pixel of area opaquely (a movie), before it paints: returns the
// part of area to paint. That is all of it unless the back buffer still holds the same content
// painted over the same area by the last such drawing; then only what was drawn or cleared over it
// since (empty when nothing was). A clear still due inside area is dropped, and while such covers
// come, clear_screen leaves its clear to the next drawing call (the first to draw or present does
// it, unless it is such a cover). `content` names what the drawing paints: a number from
// video_new_content, taken anew whenever that changes.
SDL_Rect video_begin_cover(const SDL_Rect& area, uint64_t content);
uint64_t video_new_content();
// The areas of the back buffer the last present or full show pushed to the screen: what changed
// since the one before (for tests).
std::vector<SDL_Rect> video_last_shown();

// Movies hook themselves into the window when one opens, so a program that
// plays none links no movie code. The window reports the focus at once and
// at every change, and calls on_end from window_end_movies.
void window_hook_movies(void (*on_focus)(bool active), void (*on_end)());
void window_end_movies();         // before the mixer closes: a movie's sound is one of its voices
