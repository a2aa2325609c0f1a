// draw.cpp — boxes through the software renderer.
#include <SDL.h>

#include "platform/draw.h"
#include "platform/sdl/video.h"

// Draws a filled or outlined box with x2 and y2 exclusive: x from 10 to 20 covers pixels 10
// through 19. An empty box returns -1 with nothing noted.
int draw_box(int x1, int y1, int x2, int y2, Color color, int fill) {
  SDL_Renderer* renderer = video_renderer();
  if (!renderer || x2 <= x1 || y2 <= y1) return -1;
  hold_while_inactive();
  SDL_SetRenderDrawColor(renderer, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, 255);
  const SDL_Rect box{x1, y1, x2 - x1, y2 - y1};
  video_note_drawn(box);
  return (fill ? SDL_RenderFillRect(renderer, &box) : SDL_RenderDrawRect(renderer, &box)) == 0 ? 0 : -1;
}
