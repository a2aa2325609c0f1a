// font_lookup.h — the default font: fontconfig on Linux (font_lookup.cpp), the
// fonts folders on Windows (font_lookup_windows.cpp).
#pragma once

#include <string>

struct FontChoice {
  std::string file;  // UTF-8 path, as SDL_ttf takes it
  long face = 0;     // face index inside a font collection (.ttc)
};
bool find_default_font(FontChoice& choice);  // false when no usable Japanese font is installed
