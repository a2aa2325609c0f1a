// movie_test_support.h — fixtures, colour checks and the offscreen window the movie tests share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/temp_folder.h"

struct SDL_Rect;

// The folder make_fixtures.sh filled (set by CMake).
inline std::string fixture(const std::string& name) { return std::string(MOVIE_FIXTURES) + "/" + name; }

// A test name from a case's name or file: letters, digits and '_' only.
inline std::string test_name(const std::string& text) {
  std::string name = text;
  for (char& c : name)
    if (!(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && !(c >= '0' && c <= '9')) c = '_';
  return name;
}

enum class Hue { kBlack, kRed, kGreen, kBlue, kOther };
std::string hue_name(Hue hue);
Hue hue_of_rgb(uint32_t rgb);          // 0x00RRGGBB

void write_file(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> read_file(const std::string& path);

// The window the movie code draws into: a 640 x 480 software renderer on a
// memory surface (video_renderer() returns it). The audio runs on SDL's
// dummy driver. The text and window calls the movie track makes are recorded.
namespace fake_window {
void open();   // also opens the mixer
void close();  // ends every movie, closes the mixer and the renderer
void fill(uint32_t rgb);
uint32_t pixel(int x, int y);
// From now on, a cover is asked to paint only `part` of itself (as the window asks of a picture
// it still shows); null: all of it again.
void repaint_only(const SDL_Rect* part);
int holds();                              // calls of hold_while_inactive so far
std::vector<std::string>& events();       // "log:<text>", "present", "wait_key"
}  // namespace fake_window
