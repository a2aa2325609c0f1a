/*
 * Takes a tapped take and the song's onsets through tempo, lateness and snapping, and keeps every
 * result in one Correction. What does not depend on the grid is worked out once; choose_grid
 * redoes the snap and the summary that follows from it, so it can be called again with another
 * grid number. The result can then be written out as key=value text, with "none" or a zero where
 * there is no figure.
 */
#include "review/correction.h"

#include <cstdio>

#include "review/hits.h"

namespace {

OffsetSummary summary_of(const std::vector<TakeNote>& notes, const std::vector<double>& onsets_ms) {
  std::vector<double> times;
  for (const TakeNote& note : notes) times.push_back(note_ms(note.frame));
  return summarize_offsets(note_offsets_ms(times, onsets_ms), static_cast<int>(times.size()));
}

// Lives as long as the program, so chosen_grid can return a reference even when the tempo has no
// grids.
const Grid kNoGrid{};

}  // namespace

Correction make_correction(const std::vector<TakeNote>& notes, const std::vector<Onset>& onsets) {
  Correction c;
  c.notes = notes;
  c.onsets = onsets;
  c.tempo = find_tempo(onsets);
  std::vector<double> times;
  for (const TakeNote& note : notes) times.push_back(note_ms(note.frame));
  c.lateness = find_lateness(times, onsets);
  c.before = summary_of(notes, onset_times_ms(onsets));
  // Has to come last: it reads the notes, onsets, tempo and lateness stored above.
  choose_grid(c, 0);
  return c;
}

void choose_grid(Correction& c, size_t grid) {
  // Grid numbers wrap: with 3 grids, 4 becomes 4 % 3 = 1. No grids is handled apart, as a modulo
  // by zero is undefined.
  c.grid = c.tempo.grids.empty() ? 0 : grid % c.tempo.grids.size();
  c.snapped = snap_take(c.notes, chosen_grid(c), c.lateness, c.onsets);
  c.after = summary_of(c.snapped.notes, onset_times_ms(c.onsets));
}

const Grid& chosen_grid(const Correction& c) { return c.tempo.grids.empty() ? kNoGrid : c.tempo.grids[c.grid]; }

bool changes_take(const Correction& c) { return c.snapped.moved > 0 || c.snapped.dropped > 0; }

std::string correction_fields(const Correction& c) {
  char text[256];
  std::string out;
  const Grid& grid = chosen_grid(c);
  if (!grid.map.empty()) {
    std::snprintf(text, sizeof text, " bpm=%.2f first_beat_ms=%.1f confidence=%.2f tempo_map=", grid.bpm(),
                  grid.first_beat_ms(), c.tempo.confidence);
    out += text;
    const TempoMap& map = grid.map;
    for (size_t i = 0; i < map.size(); ++i) {
      std::snprintf(text, sizeof text, "%s%.0f:%.2f", i ? "," : "", map[i].start_ms, map[i].bpm);
      out += text;
    }
  } else {
    std::snprintf(text, sizeof text, " bpm=none first_beat_ms=none confidence=%.2f tempo_map=none", c.tempo.confidence);
    out += text;
  }
  // Both candidate values are printed here, and lateness_frames is a fixed 0 instead of the stored
  // figure.
  if (c.lateness.found && c.lateness.ambiguous) {
    std::snprintf(text, sizeof text, " lateness_ms=ambiguous lateness_either_ms=%+.1f,%+.1f spread_ms=%.1f lateness_frames=0",
                  c.lateness.ms, c.lateness.other_ms, c.lateness.spread_ms);
  } else if (c.lateness.found) {
    std::snprintf(text, sizeof text, " lateness_ms=%+.1f spread_ms=%.1f lateness_frames=%d", c.lateness.ms,
                  c.lateness.spread_ms, c.lateness.frames);
  } else {
    std::snprintf(text, sizeof text, " lateness_ms=none spread_ms=none lateness_frames=0");
  }
  out += text;
  std::snprintf(text, sizeof text, " moved=%d misfits=%d moved_by=", c.snapped.moved, c.snapped.misfits);
  out += text;
  bool first = true;
  for (const auto& [frames, count] : c.snapped.moved_by) {
    std::snprintf(text, sizeof text, "%s%+d:%d", first ? "" : ",", frames, count);
    out += text;
    first = false;
  }
  // The flag is still set only if moved_by had no entries.
  if (first) out += "none";
  return out;
}

std::string unanalysed_fields() {
  return " bpm=none first_beat_ms=none confidence=none tempo_map=none lateness_ms=none spread_ms=none lateness_frames=0 moved=0"
         " misfits=0 moved_by=none";
}
