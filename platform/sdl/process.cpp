// process.cpp — the Linux side of process.h.
#include "platform/sdl/process.h"

#include <SDL.h>

#include <csignal>

void process_setup() {
  signal(SIGXFSZ, SIG_IGN);  // a note file past the size limit is a failed write, not a dead recorder
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "0");  // SIGINT / SIGTERM arrive as a quit
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11,wayland");  // else SDL falls back to its windowless offscreen driver
}

void process_teardown() {}
