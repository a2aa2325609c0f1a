// lanes.h — the eight lanes, the judgement line and the falling notes.
//
// Positions 1..8 are lanes left to right in the middle of the window. A note
// comes in at the top kLeadMs before its time, reaches the judgement line at
// its time and leaves below it a little later.
#pragma once

#include <vector>

#include "review/take.h"
#include "review/tempo.h"

constexpr int kLaneCount = 8;
constexpr int kLaneWidth = 40;
constexpr int kLanesLeft = 160;
constexpr int kLanesTop = 0;
constexpr int kLanesBottom = 440;
constexpr int kJudgementY = 400;
constexpr int kNoteHeight = 8;
constexpr double kLeadMs = 1000.0;
constexpr double kPixelsPerMs = (kJudgementY - kLanesTop) / kLeadMs;

int lane_left(int position);                 // x of the lane's left edge
int note_center_y(double note_time_ms, double now_ms);  // may lie outside the lanes
// The notes to draw at now_ms: [first, last) in a take sorted by frame.
void visible_notes(const std::vector<TakeNote>& notes, double now_ms, size_t& first, size_t& last);
// The lanes, the grid's beats as lines across them (grid.bpm 0: none) and the
// notes; a note whose division is 0 (no division of the beat explains it) is
// marked at its left. `divisions` is empty or one per note.
void draw_lanes(const std::vector<TakeNote>& notes, double now_ms, const Grid& grid, const std::vector<int>& divisions);
