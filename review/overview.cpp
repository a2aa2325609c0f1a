/*
 * Draws the song as a strip one column per pixel and converts between song times and x positions
 * in it. draw_overview paints back to front: background, waveform, note density, tempo marks, the
 * frame around what the lanes show, and last the cursor, so that nothing covers it. Its marks,
 * frame and cursor are all placed by overview_x, while the density comes through a cache that the
 * caller keeps between frames.
 */
#include "review/overview.h"

#include <algorithm>
#include <cmath>

#include "review/hits.h"

namespace {
constexpr int kDensityRows = 6;  // the strip's bottom rows: the notes' density
constexpr int kTempoRows = 3;    // its top rows: a mark where the tempo map changes
}  // namespace

int overview_x(const Area& strip, double song_ms, double ms) {
  if (song_ms <= 0) return strip.x1;
  // The last column is x2 - 1, hence the extra 1: in a strip from 160 to 536 the song's end lands
  // on 535. Times outside the song are held at the ends.
  const double across = std::clamp(ms / song_ms, 0.0, 1.0) * (strip.x2 - strip.x1 - 1);
  return strip.x1 + static_cast<int>(std::lround(across));
}

double overview_ms(const Area& strip, double song_ms, int x) {
  // At least 1, so a strip one column wide does not divide by zero.
  const int width = std::max(1, strip.x2 - strip.x1 - 1);
  return std::clamp(static_cast<double>(x - strip.x1) / width, 0.0, 1.0) * song_ms;
}

// The right and bottom edges are outside, so areas that share an edge never both claim a click.
bool inside(const Area& area, int x, int y) { return x >= area.x1 && x < area.x2 && y >= area.y1 && y < area.y2; }

std::vector<int> note_density(const std::vector<TakeNote>& notes, double song_ms, int columns) {
  std::vector<int> counts(static_cast<size_t>(std::max(0, columns)), 0);
  if (counts.empty() || song_ms <= 0) return counts;
  for (const TakeNote& n : notes) {
    const double ms = note_ms(n.frame);
    if (ms < 0 || ms > song_ms) continue;
    // A note exactly at song_ms would compute the index `columns`, one past the end; it counts in
    // the last column.
    const size_t c = std::min(counts.size() - 1, static_cast<size_t>(ms / song_ms * columns));
    ++counts[c];
  }
  return counts;
}

const std::vector<int>& cached_density(DensityCache& cache, const std::vector<TakeNote>& notes, uint64_t revision,
                                       double song_ms, int columns) {
  // The notes themselves are not compared: a change to them without a new revision would keep
  // showing the old counts. The reference returned points into the cache, and the next rebuild
  // changes what it shows.
  if (cache.revision != revision || cache.song_ms != song_ms || cache.columns != columns) {
    cache.counts = note_density(notes, song_ms, columns);
    cache.revision = revision;
    cache.song_ms = song_ms;
    cache.columns = columns;
  }
  return cache.counts;
}

void draw_overview(const Area& strip, double song_ms, double now_ms, const Waveform* waveform,
                   const std::vector<TakeNote>& notes, uint64_t revision, DensityCache& cache,
                   const TempoMap& map, const LaneView& lanes) {
  const int columns = strip.x2 - strip.x1;
  // Below 13 rows (6 + 3 + 4) the waveform would have too little room, so nothing is drawn.
  if (columns <= 0 || strip.y2 - strip.y1 < kDensityRows + kTempoRows + 4 || song_ms <= 0) return;
  draw_box(strip.x1, strip.y1, strip.x2, strip.y2, make_color(24, 24, 32), 1);
  const int wave_top = strip.y1 + kTempoRows, wave_bottom = strip.y2 - kDensityRows;
  const int center = (wave_top + wave_bottom) / 2;
  const double half = (wave_bottom - wave_top) / 2.0;
  // Divided by one less than the columns, to match overview_x: column 0 stands for time 0 and the
  // last column for song_ms.
  const double ms_per_column = song_ms / std::max(1, columns - 1);
  if (waveform) {  // the signal's extremes, in one colour: the song's shape, loud and quiet parts
    // Starting half a column before 0 centres each column on the time it stands for.
    const std::vector<WaveBin> bins = waveform_columns(*waveform, -ms_per_column / 2, ms_per_column, columns);
    std::vector<Area> bars;
    for (int c = 0; c < columns; ++c) {
      const WaveBin& bin = bins[static_cast<size_t>(c)];
      const int up = static_cast<int>(std::lround(bin.max * half / waveform->loudest_signal));
      const int down = static_cast<int>(std::lround(-bin.min * half / waveform->loudest_signal));
      if (up + down > 0) bars.push_back(Area{strip.x1 + c, center - up, strip.x1 + c + 1, center + down + 1});
    }
    draw_boxes(bars.data(), bars.size(), kOverviewWaveColor);
  }
  // The notes' density, each column as tall as its share of the busiest.
  const std::vector<int>& density = cached_density(cache, notes, revision, song_ms + ms_per_column / 2, columns);
  // At least 1, so a take without notes does not divide by zero below.
  const int busiest = std::max(1, *std::max_element(density.begin(), density.end()));
  std::vector<Area> bars;
  for (int c = 0; c < columns; ++c) {
    const int count = density[static_cast<size_t>(c)];
    if (count == 0) continue;
    // A single note stays visible: with 20 in the busiest column, 1 * 6 / 20 rounds down to 0 and
    // is raised to one row, while 10 notes give 3.
    const int tall = std::max(1, count * kDensityRows / busiest);
    bars.push_back(Area{strip.x1 + c, strip.y2 - tall, strip.x1 + c + 1, strip.y2});
  }
  draw_boxes(bars.data(), bars.size(), make_color(200, 100, 0));
  // Where a tempo segment starts.
  for (const TempoSegment& segment : map) {
    // Skipped here because overview_x would otherwise pile such segments up at the strip's ends.
    if (segment.start_ms < 0 || segment.start_ms > song_ms) continue;
    const int x = overview_x(strip, song_ms, segment.start_ms);
    draw_box(x, strip.y1, x + 1, strip.y1 + kTempoRows, make_color(255, 255, 0), 1);
  }
  // The part the lanes show, and the cursor over it.
  const int shown_from = overview_x(strip, song_ms, time_at_y(lanes.bottom, now_ms, lanes));
  // Later times lie higher in the lanes, so their top gives the frame's right edge.
  const int shown_to = overview_x(strip, song_ms, time_at_y(lanes.top, now_ms, lanes));
  draw_box(shown_from, strip.y1, shown_to + 1, strip.y2, make_color(96, 96, 96), 0);
  const int cursor = overview_x(strip, song_ms, now_ms);
  draw_box(cursor, strip.y1, cursor + 1, strip.y2, kOverviewCursorColor, 1);
}
