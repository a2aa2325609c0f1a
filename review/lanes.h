// lanes.h — the eight lanes, the judgement line and the falling notes.
//
// Positions 1..8 are lanes left to right in the middle of the window. A note
// comes in at the top kLeadMs before its time, reaches the judgement line at
// its time and leaves below it a little later.
#pragma once

#include <functional>
#include <vector>

#include "review/take.h"
#include "review/tempo_map.h"

constexpr int kLaneCount = 8;
constexpr int kLaneWidth = 40;
constexpr int kLanesLeft = 160;
constexpr int kLanesTop = 0;
constexpr int kLanesBottom = 440;
constexpr int kJudgementY = 400;
constexpr int kNoteHeight = 8;
constexpr double kLeadMs = 1000.0;
constexpr double kPixelsPerMs = (kJudgementY - kLanesTop) / kLeadMs;

// Where the lanes sit on the screen and how much time they show. The defaults are
// the 640 x 480 layout; a larger window or a zoom changes the fields, and every
// function below draws and hit-tests through them.
struct LaneView {
  int left = kLanesLeft;        // x of lane 1's left edge
  int lane_width = kLaneWidth;
  int top = kLanesTop, bottom = kLanesBottom;
  int judgement_y = kJudgementY;  // now_ms is drawn here; later times lie above it
  double pixels_per_ms = kPixelsPerMs;
  int right() const { return left + kLaneCount * lane_width; }
};

int lane_left(int position, const LaneView& view = {});                 // x of the lane's left edge
int note_center_y(double note_time_ms, double now_ms, const LaneView& view = {});  // may lie outside the lanes
double time_at_y(int y, double now_ms, const LaneView& view = {});       // the inverse of note_center_y
int position_at_x(int x, const LaneView& view = {});                     // 1..8, or 0 outside the lanes
// The notes to draw at now_ms: [first, last) in a take sorted by frame.
void visible_notes(const std::vector<TakeNote>& notes, double now_ms, size_t& first, size_t& last,
                   const LaneView& view = {});
// The lanes, the grid's lines across them (an empty map: none) and the notes; a
// note whose division is 0 (no division of the beat explains it) is marked at
// its left. `divisions` is empty or one per note. Bar lines (every fourth beat
// from a segment's start) are the brightest, numbered left of the lanes, then
// the beats, then, faintest, the other points of `division` (2: half beats, ...).
// `over_the_lines` draws between the lines and the notes (the music's waveform).
void draw_lanes(const std::vector<TakeNote>& notes, double now_ms, const TempoMap& map, const std::vector<int>& divisions,
                const LaneView& view = {}, int division = 1, const std::function<void()>& over_the_lines = {});
