/*
 * Fits the lanes, the overview strip and the panels to a window of at least 640 x 480. The lanes'
 * height is settled first, because the zoom is clamped against it. Window sizes given as text are
 * parsed here too.
 */
#include "review/layout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {
constexpr int kUnderJudgement = kLanesBottom - kJudgementY;   // 40
constexpr int kBelowLanes = 480 - kLanesBottom;                // 40: the overview's room
constexpr int kOverviewTopGap = 6, kOverviewBottomGap = 6;
constexpr int kBottomReadoutsLeft = 540;
}  // namespace

ReviewLayout review_layout(int width, int height, double pixels_per_ms) {
  ReviewLayout layout;
  LaneView& lanes = layout.lanes;
  height = std::max(height, 480);
  width = std::max(width, 640);
  lanes.bottom = height - kBelowLanes;
  lanes.judgement_y = lanes.bottom - kUnderJudgement;
  // Zero steps leave the scale as it is and only clamp it: lanes 440 pixels tall allow 0.022 to
  // 1.76 pixels per ms.
  lanes.pixels_per_ms = zoom_pixels_per_ms(pixels_per_ms, 0, lanes);
  Area& strip = layout.overview;
  strip.x1 = lanes.left;
  strip.y1 = lanes.bottom + kOverviewTopGap;
  strip.y2 = height - kOverviewBottomGap;
  layout.panels_dx = width - 640;
  layout.panels_dy = height - 480;
  strip.x2 = kBottomReadoutsLeft + layout.panels_dx - 4;  // the readouts sit at the right of the strip
  return layout;
}

double zoom_pixels_per_ms(double pixels_per_ms, int steps, const LaneView& lanes) {
  const double tall = std::max(1, lanes.bottom - lanes.top);
  const double zoomed = pixels_per_ms * std::pow(std::sqrt(2.0), steps);
  return std::clamp(zoomed, tall / kMostMsInView, tall / kFewestMsInView);
}

bool parse_window_size(const char* text, int& width, int& height) {
  if (!text) return false;
  int w = 0, h = 0, used = 0;
  // %n is not counted in sscanf's result; it marks where reading stopped, so "1280x720p" fails on
  // its last letter.
  if (std::sscanf(text, "%dx%d%n", &w, &h, &used) != 2 || text[used] != '\0' || w <= 0 || h <= 0) return false;
  width = w;
  height = h;
  return true;
}
