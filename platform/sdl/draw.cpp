// draw.cpp — boxes through the software renderer.
#include <SDL.h>

#include <vector>

#include "platform/draw.h"
#include "platform/sdl/video.h"

// The right and bottom edges are exclusive: x1 = 10, x2 = 14 covers columns 10 to 13. An empty or
// reversed box returns -1 here, whereas draw_boxes skips it.
int draw_box(int x1, int y1, int x2, int y2, Color color, int fill) {
  SDL_Renderer* renderer = video_renderer();
  if (!renderer || x2 <= x1 || y2 <= y1) return -1;
  hold_while_inactive();
  // Color is packed as 0xRRGGBB; bits above the low 24 are ignored and alpha is fixed at 255.
  SDL_SetRenderDrawColor(renderer, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, 255);
  const SDL_Rect box{x1, y1, x2 - x1, y2 - y1};
  video_note_drawn(box);
  return (fill ? SDL_RenderFillRect(renderer, &box) : SDL_RenderDrawRect(renderer, &box)) == 0 ? 0 : -1;
}

// Fills all boxes in one renderer call; having nothing to draw counts as success.
int draw_boxes(const Area* boxes, size_t count, Color color) {
  SDL_Renderer* renderer = video_renderer();
  if (!renderer) return -1;
  if (count == 0) return 0;
  hold_while_inactive();
  std::vector<SDL_Rect> rects;
  rects.reserve(count);
  SDL_Rect bounds{};
  for (size_t i = 0; i < count; ++i) {
    const Area& a = boxes[i];
    if (a.x2 <= a.x1 || a.y2 <= a.y1) continue;
    rects.push_back(SDL_Rect{a.x1, a.y1, a.x2 - a.x1, a.y2 - a.y1});
    // The first kept box seeds the bounds and later ones widen them, gaps included: x spans 0–10
    // and 20–30 give 0–30.
    if (SDL_RectEmpty(&bounds)) bounds = rects.back();
    else SDL_UnionRect(&bounds, &rects.back(), &bounds);
  }
  if (rects.empty()) return 0;
  SDL_SetRenderDrawColor(renderer, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF, 255);
  video_note_drawn(bounds);
  return SDL_RenderFillRects(renderer, rects.data(), static_cast<int>(rects.size())) == 0 ? 0 : -1;
}
