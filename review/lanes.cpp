/*
 * Draws one moment of the take as falling notes. Times become heights through note_center_y, for
 * beats and notes alike, so both move together. draw_lanes paints from back to front: borders,
 * beat lines, judgement line, then the notes found by visible_notes.
 */
#include "review/lanes.h"

#include <algorithm>
#include <cmath>

#include "platform/draw.h"
#include "review/hits.h"

namespace {
// How long a note stays in sight under the judgement line.
constexpr double kTrailMs = (kLanesBottom - kJudgementY) / kPixelsPerMs;
}  // namespace

int lane_left(int position) { return kLanesLeft + (position - 1) * kLaneWidth; }

// At 0.4 pixels per ms, a note 500 ms ahead sits 200 pixels above the judgement line, at y 200; a
// past note has a larger y.
int note_center_y(double note_time_ms, double now_ms) {
  return kJudgementY - static_cast<int>(std::lround((note_time_ms - now_ms) * kPixelsPerMs));
}

void visible_notes(const std::vector<TakeNote>& notes, double now_ms, size_t& first, size_t& last) {
  // A margin of half a note each way so a note slides in and out rather than popping.
  const double margin_ms = kNoteHeight / 2.0 / kPixelsPerMs;
  // The margin is 10 ms and the trail 100 ms, so at 5000 ms the range runs from 4890 to 6010 ms.
  // Both searches rely on the notes being sorted by frame.
  const auto earliest = std::lower_bound(notes.begin(), notes.end(), now_ms - kTrailMs - margin_ms,
                                         [](const TakeNote& n, double ms) { return note_ms(n.frame) < ms; });
  const auto after = std::upper_bound(earliest, notes.end(), now_ms + kLeadMs + margin_ms,
                                      [](double ms, const TakeNote& n) { return ms < note_ms(n.frame); });
  first = static_cast<size_t>(earliest - notes.begin());
  last = static_cast<size_t>(after - notes.begin());
}

// Needs a positive beat length, or the loop would not advance; draw_lanes checks bpm first.
void draw_beat_lines(const Grid& grid, double now_ms) {
  const double beat = grid.beat_ms();
  const Color line = make_color(72, 72, 136);
  // First beat still in sight: with first_beat_ms 200, a beat of 500 and now 1000, 1.4 rounds up
  // to beat 2, at 1200 ms. It may be negative, which draws beats before the first one.
  const long first = std::lround(std::ceil((now_ms - kTrailMs - grid.first_beat_ms) / beat));
  for (long k = first;; ++k) {
    const double at = grid.first_beat_ms + k * beat;
    if (at > now_ms + kLeadMs) break;
    const int y = note_center_y(at, now_ms);
    if (y < kLanesTop || y >= kLanesBottom) continue;
    draw_box(kLanesLeft + 1, y, kLanesLeft + kLaneCount * kLaneWidth, y + 1, line, 1);
  }
}

void draw_lanes(const std::vector<TakeNote>& notes, double now_ms, const Grid& grid, const std::vector<int>& divisions) {
  const Color border = make_color(64, 64, 64);
  for (int lane = 0; lane <= kLaneCount; ++lane) {
    const int x = kLanesLeft + lane * kLaneWidth;
    draw_box(x, kLanesTop, x + 1, kLanesBottom, border, 1);
  }
  if (grid.bpm > 0) draw_beat_lines(grid, now_ms);
  draw_box(kLanesLeft, kJudgementY, kLanesLeft + kLaneCount * kLaneWidth + 1, kJudgementY + 2,
           make_color(255, 255, 0), 1);
  size_t first = 0, last = 0;
  visible_notes(notes, now_ms, first, last);
  const Color note_color = make_color(255, 128, 0), misfit_color = make_color(255, 0, 160);
  for (size_t i = first; i < last; ++i) {
    const int y = note_center_y(note_ms(notes[i].frame), now_ms);
    const int top = std::max(kLanesTop, y - kNoteHeight / 2);
    const int bottom = std::min(kLanesBottom, y + kNoteHeight / 2);
    const int x = lane_left(notes[i].position);
    draw_box(x + 3, top, x + kLaneWidth - 2, bottom, note_color, 1);
    // Indexed by the note's place in the whole take, not among the visible ones.
    if (grid.bpm > 0 && i < divisions.size() && divisions[i] == 0) draw_box(x + 1, top, x + 3, bottom, misfit_color, 1);
  }
}
