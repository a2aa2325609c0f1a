// layout.h — where take_review's parts sit in a window of any size, and the lanes' zoom.
//
// The panels keep the places they have in the 640 x 480 window; the lanes stay where they are
// across and take the window's height, 40 pixels of it under the judgement line as at 640 x 480,
// so a taller window shows more time at the same scale. The song's overview runs along the
// bottom, under the lanes, as far right as the readouts at the bottom right leave room for; the
// readouts and the panels at the lower left follow the window's corners.
// The zoom is the lanes' scale in pixels per millisecond, kept between kFewestMsInView and
// kMostMsInView of music in sight; it stays the same through a resize.
#pragma once

#include "platform/draw.h"
#include "review/lanes.h"

constexpr double kFewestMsInView = 250, kMostMsInView = 20000;

struct ReviewLayout {
  LaneView lanes;
  Area overview;
  // How far the panels under the lanes' top (tempo, division, file name) and the readouts at the
  // bottom right lie from their places in the 640 x 480 window: they follow the window's bottom,
  // the readouts its right edge too.
  int panels_dx = 0, panels_dy = 0;
};

ReviewLayout review_layout(int width, int height, double pixels_per_ms);
// steps > 0 closer (less time in sight), < 0 further; each a factor of the square root of 2.
double zoom_pixels_per_ms(double pixels_per_ms, int steps, const LaneView& lanes);
// "1280x720": true with the sizes; anything else false.
bool parse_window_size(const char* text, int& width, int& height);
