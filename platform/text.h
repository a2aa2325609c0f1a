// text.h — text in the default font and the on-screen log.
//
// The default font is a 16-pixel Japanese monospaced font: half-width
// characters take 8 pixels, full-width 16. Texts are UTF-8.
#pragma once

#include <cstdint>

using Color = uint32_t;  // 0x00RRGGBB

Color make_color(int red, int green, int blue);
int draw_text(int x, int y, Color color, const char* format, ...)  // top-left anchored, clipped to the screen
    __attribute__((format(printf, 4, 5)));
int log_print(const char* format, ...)  // appends to the on-screen log, drawn at every present once it holds text
    __attribute__((format(printf, 1, 2)));
