/*
 * Maps music time to screen rows and back, and draws the scrolling lanes from that mapping. Time
 * runs upwards: the moment being heard sits on the judgement line, later notes lie above it and
 * past ones below. The drawing first narrows notes, grid points and tempo changes to the time span
 * in view, then converts each to a row, so its cost follows the view and not the length of the
 * take. The notes must be sorted by frame, and pixels_per_ms must be above zero because the
 * inverse mapping divides by it.
 */
#include "review/lanes.h"

#include <algorithm>
#include <cmath>

#include "platform/draw.h"
#include "platform/text.h"
#include "review/hits.h"

namespace {
// How long a note stays in sight under the judgement line.
double trail_ms(const LaneView& view) { return (view.bottom - view.judgement_y) / view.pixels_per_ms; }
double lead_ms(const LaneView& view) { return (view.judgement_y - view.top) / view.pixels_per_ms; }
}  // namespace

int lane_left(int position, const LaneView& view) { return view.left + (position - 1) * view.lane_width; }

// At 0.5 pixels per ms with the judgement line at 400, a note 100 ms ahead is drawn at 400 - 50 =
// 350.
int note_center_y(double note_time_ms, double now_ms, const LaneView& view) {
  return view.judgement_y - static_cast<int>(std::lround((note_time_ms - now_ms) * view.pixels_per_ms));
}

// The inverse of note_center_y, except that rows are whole pixels: a time sent there and back can
// differ by up to half a pixel's worth of ms.
double time_at_y(int y, double now_ms, const LaneView& view) {
  return now_ms + (view.judgement_y - y) / view.pixels_per_ms;
}

// Gives 0 for a point outside the lanes, which callers must test before using it as a lane. The
// right edge itself is already outside.
int position_at_x(int x, const LaneView& view) {
  if (x < view.left || x >= view.right()) return 0;
  return (x - view.left) / view.lane_width + 1;
}

void visible_notes(const std::vector<TakeNote>& notes, double now_ms, size_t& first, size_t& last,
                   const LaneView& view) {
  // A margin of half a note each way so a note slides in and out rather than popping.
  const double margin_ms = kNoteHeight / 2.0 / view.pixels_per_ms;
  // Two binary searches yield the half-open range [first, last); when nothing is in view both are
  // equal and a loop over them does nothing.
  const auto earliest = std::lower_bound(notes.begin(), notes.end(), now_ms - trail_ms(view) - margin_ms,
                                         [](const TakeNote& n, double ms) { return note_ms(n.frame) < ms; });
  const auto after = std::upper_bound(earliest, notes.end(), now_ms + lead_ms(view) + margin_ms,
                                      [](double ms, const TakeNote& n) { return ms < note_ms(n.frame); });
  first = static_cast<size_t>(earliest - notes.begin());
  last = static_cast<size_t>(after - notes.begin());
}

namespace {

// Bars counted from 1 at the first segment's start, on across segments: a segment that ends
// inside a bar has that bar counted whole, and the next segment starts bar one further.
int bar_number(const TempoMap& map, size_t segment, long beat_in_segment) {
  int bars = 0;
  for (size_t s = 0; s < segment; ++s) {
    const double beats = (map[s + 1].start_ms - map[s].start_ms) / map[s].beat_ms();
    // Rounding up counts a cut-off bar as whole: with four beats a bar, 10 beats make 3 bars. The
    // small subtraction keeps 8.0000001 beats, a rounding error, from becoming 3 bars instead of
    // 2.
    bars += static_cast<int>(std::ceil(beats / kBeatsPerBar - 1e-6));
  }
  // Integer division truncates towards zero, so beats before the segment's start are rounded down
  // by hand: with four beats a bar, beats -1 to -4 fall in bar -1 and beat -5 in bar -2. In the
  // first segment that yields numbers of 0 or less, which draw_beat_lines does not print.
  const long bar_in_segment = beat_in_segment >= 0 ? beat_in_segment / kBeatsPerBar
                                                   : -((-beat_in_segment + kBeatsPerBar - 1) / kBeatsPerBar);
  return bars + static_cast<int>(bar_in_segment) + 1;
}

// Bar lines brightest, with their numbers left of the lanes; beat lines as before; the division's
// other lines faintest.
void draw_beat_lines(const TempoMap& map, double now_ms, const LaneView& view, int division) {
  const Color bar_line = make_color(150, 150, 255), beat_line = make_color(72, 72, 136);
  const Color division_line = make_color(44, 44, 76), bar_text = make_color(170, 170, 255);
  division = std::max(1, division);
  for (const double at : points_between(map, now_ms - trail_ms(view), now_ms + lead_ms(view), division)) {
    const int y = note_center_y(at, now_ms, view);
    if (y < view.top || y >= view.bottom) continue;
    const size_t segment = segment_at(map, at);
    // The point's index is recovered from its time by rounding, since the division rarely comes
    // out exact. With division 4, index 16 is beat 4, while 17 is only a division line.
    const long point = std::lround((at - map[segment].start_ms) / map[segment].beat_ms() * division);
    const bool beat = point % division == 0;
    // Truncation is harmless here, as the value is used only when the point falls exactly on a
    // beat.
    const long beat_in_segment = point / division;
    const bool bar = beat && beat_in_segment % kBeatsPerBar == 0;
    draw_box(view.left + 1, y, view.right(), y + 1, bar ? bar_line : beat ? beat_line : division_line, 1);
    const int number = bar ? bar_number(map, segment, beat_in_segment) : 0;
    // A number is drawn only when its full 16 pixels of height fit in the view, so it vanishes at
    // the edges without spilling over them.
    if (number > 0 && y - 8 >= view.top && y + 8 <= view.bottom) {
      const int digits = number < 10 ? 1 : number < 100 ? 2 : number < 1000 ? 3 : 4;
      // Right-aligned at 8 pixels a digit: 12 starts 20 pixels left of the lanes and ends 4 pixels
      // short of them.
      draw_text(view.left - 4 - 8 * digits, y - 8, bar_text, "%d", number);
    }
  }
}

// "BPM x" at the right of the lanes beside the beat line where a segment of the map starts.
void draw_tempo_changes(const TempoMap& map, double now_ms, const LaneView& view) {
  const Color label = make_color(160, 160, 255);
  for (const TempoSegment& change : changes_between(map, now_ms - trail_ms(view), now_ms + lead_ms(view))) {
    const int y = note_center_y(change.start_ms, now_ms, view);
    if (y < view.top || y >= view.bottom) continue;
    draw_text(view.right() + 4, y - 8, label, "BPM %.2f", change.bpm);
  }
}

}  // namespace

void draw_lanes(const std::vector<TakeNote>& notes, double now_ms, const TempoMap& map, const std::vector<int>& divisions,
                const LaneView& view, int division, const std::function<void()>& over_the_lines) {
  const Color border = make_color(64, 64, 64);
  // Runs one past the lane count because the last lane needs a right border too.
  for (int lane = 0; lane <= kLaneCount; ++lane) {
    const int x = view.left + lane * view.lane_width;
    draw_box(x, view.top, x + 1, view.bottom, border, 1);
  }
  if (!map.empty()) draw_beat_lines(map, now_ms, view, division);
  // The order of drawing is the layering: the caller's extra drawing covers the grid lines but
  // stays beneath the tempo labels, the judgement line and the notes.
  if (over_the_lines) over_the_lines();
  if (!map.empty()) draw_tempo_changes(map, now_ms, view);
  draw_box(view.left, view.judgement_y, view.right() + 1, view.judgement_y + 2, make_color(255, 255, 0), 1);
  size_t first = 0, last = 0;
  visible_notes(notes, now_ms, first, last, view);
  const Color note_color = make_color(255, 128, 0), misfit_color = make_color(255, 0, 160);
  for (size_t i = first; i < last; ++i) {
    const int y = note_center_y(note_ms(notes[i].frame), now_ms, view);
    const int top = std::max(view.top, y - kNoteHeight / 2);
    const int bottom = std::min(view.bottom, y + kNoteHeight / 2);
    const int x = lane_left(notes[i].position, view);
    draw_box(x + 3, top, x + view.lane_width - 2, bottom, note_color, 1);
    // divisions runs parallel to notes, and an entry of 0 marks a note as a misfit. The size check
    // lets the list be shorter than the notes, or empty, in which case the notes beyond it get no
    // mark.
    if (!map.empty() && i < divisions.size() && divisions[i] == 0) draw_box(x + 1, top, x + 3, bottom, misfit_color, 1);
  }
}
