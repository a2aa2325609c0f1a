// fake_window.cpp — the window, text and key services replaced by an offscreen surface and a record.
#include <SDL.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/audio/mixer.h"
#include "platform/input.h"
#include "platform/sdl/movie/movie_player.h"
#include "platform/sdl/video.h"
#include "platform/text.h"
#include "platform/window.h"
#include "tests/movie/movie_test_support.h"

namespace {

// The renderer draws straight into this surface's memory, which is how pixel() can read back what
// was drawn. Both are null until open() and again after close().
SDL_Surface* surface = nullptr;
SDL_Renderer* renderer = nullptr;
int hold_count = 0;
// While this is false, repaint_part is ignored, so open() resets only the flag and may leave an
// old rectangle behind.
bool repaint_part_only = false;
SDL_Rect repaint_part{};
std::vector<std::string> recorded;

}  // namespace

// What movie_player.cpp asks of the window.
SDL_Renderer* video_renderer() { return renderer; }
// Counts the call and returns at once, so a test never blocks here.
void hold_while_inactive() { ++hold_count; }
void window_hook_movies(void (*)(bool), void (*)()) {}  // the tests call movie_set_window_active themselves
void video_note_drawn(const SDL_Rect&) {}  // the tests fill the surface themselves
// Nothing is kept from frame to frame here: every cover is painted whole, unless a test asks for a part.
SDL_Rect video_begin_cover(const SDL_Rect& area, uint64_t) {
  SDL_Rect part{};
  if (!repaint_part_only) return area;
  // With no overlap the result is an empty rectangle. An area of 0,0,100,100 and a part of
  // 50,50,100,100 give 50,50,50,50.
  return SDL_IntersectRect(&area, &repaint_part, &part) ? part : SDL_Rect{};
}
uint64_t video_new_content() { return 0; }

// What the movie track asks of the window, text and keys.
int log_print(const char* format, ...) {
  // vsnprintf cuts longer text to 255 bytes plus the terminator.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  recorded.push_back(std::string("log:") + text);
  return 0;
}
void present() { recorded.push_back("present"); }
void wait_for_key() { recorded.push_back("wait_key"); }

namespace fake_window {

void open() {
  // The 0 keeps a driver already set in the environment. This has to come before mixer_open() to
  // affect it.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  surface = SDL_CreateRGBSurfaceWithFormat(0, kScreenWidth, kScreenHeight, 32, SDL_PIXELFORMAT_RGB888);
  renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
  if (!renderer) std::fprintf(stderr, "fake window: %s\n", SDL_GetError());
  mixer_open();
  hold_count = 0;
  repaint_part_only = false;
  recorded.clear();
}

void close() {
  // Movies end while the mixer and renderer still exist, and the renderer goes before the surface
  // it draws into.
  movie_end_all();
  mixer_close();
  if (renderer) SDL_DestroyRenderer(renderer);
  if (surface) SDL_FreeSurface(surface);
  renderer = nullptr;
  surface = nullptr;
}

void fill(uint32_t rgb) {
  SDL_SetRenderDrawColor(renderer, rgb >> 16 & 0xff, rgb >> 8 & 0xff, rgb & 0xff, 255);
  SDL_RenderClear(renderer);
}

uint32_t pixel(int x, int y) {
  // The pitch counts bytes, so the row is found before the cast to 32-bit pixels. There is no
  // bounds check: x and y must lie on the surface, and open() must have succeeded.
  const auto* row = static_cast<const uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
  return reinterpret_cast<const uint32_t*>(row)[x] & 0xffffff;
}

void repaint_only(const SDL_Rect* part) {
  // Null brings back whole covers. The rectangle is copied, so the caller's need not outlive the
  // call.
  repaint_part_only = part != nullptr;
  if (part) repaint_part = *part;
}

int holds() { return hold_count; }
// This is the live record, so a caller can clear it between steps.
std::vector<std::string>& events() { return recorded; }

}  // namespace fake_window

std::string hue_name(Hue hue) {
  switch (hue) {
    case Hue::kBlack: return "black";
    case Hue::kRed: return "red";
    case Hue::kGreen: return "green";
    case Hue::kBlue: return "blue";
    default: return "other";
  }
}

Hue hue_of_rgb(uint32_t rgb) {
  const int r = rgb >> 16 & 0xff, g = rgb >> 8 & 0xff, b = rgb & 0xff;
  // The ranges don't overlap, and whatever falls between them is kOther. Green starts lower:
  // 0x008000 (0,128,0) is green, while 0x800000 (128,0,0) is other.
  if (r < 40 && g < 40 && b < 40) return Hue::kBlack;
  if (r > 200 && g < 60 && b < 60) return Hue::kRed;
  if (g > 100 && r < 60 && b < 60) return Hue::kGreen;
  if (b > 200 && r < 60 && g < 60) return Hue::kBlue;
  return Hue::kOther;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, the same as an empty file.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
