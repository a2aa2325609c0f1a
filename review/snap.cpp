#include "review/snap.h"

#include <algorithm>
#include <cmath>

#include "review/hits.h"

namespace {

int nearest_frame(double ms) { return static_cast<int>(std::lround(ms * 60 / 1000)); }

}  // namespace

Snapped snap_take(const std::vector<TakeNote>& notes, const Grid& grid, const Lateness& lateness) {
  Snapped out;
  const double late_ms = lateness.offered ? lateness.ms : 0;
  const int late_frames = lateness.offered ? lateness.frames : 0;
  std::vector<int> frames;  // per note as given: where the change puts it
  for (const TakeNote& note : notes) {
    int frame = note.frame - late_frames;
    int explained_by = 0;
    if (grid.bpm > 0) {
      const double t = note_ms(note.frame) - late_ms;
      double nearest = 0, best_fit = 0;
      for (int division : kDivisions) {
        const double spacing = grid.beat_ms() / division;
        const double point = grid.first_beat_ms + std::round((t - grid.first_beat_ms) / spacing) * spacing;
        const double fit = std::fabs(t - point) / std::min(kSnapToleranceMs, kSnapToleranceShare * spacing);
        if (fit > 1) continue;
        if (explained_by == 0 || fit < best_fit) {
          explained_by = division;
          nearest = point;
          best_fit = fit;
        }
      }
      if (explained_by != 0) frame = nearest_frame(nearest);
      if (explained_by == 0) ++out.misfits;
    }
    out.divisions.push_back(explained_by);
    frames.push_back(std::clamp(frame, kFirstRecordedFrame, kLastSensibleFrame));
  }
  // The game reads one note a frame, in order: by the new frame, ties in the take's own order,
  // and of notes that meet on one frame (a double tap snapped to one point, early notes held at
  // the first frame) the earliest in the take stays, as the editor's edits keep it.
  std::vector<size_t> order(notes.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    return frames[a] != frames[b] ? frames[a] < frames[b] : notes[a].frame < notes[b].frame;
  });
  for (size_t i : order) {
    if (!out.notes.empty() && out.notes.back().frame == frames[i]) {
      ++out.dropped;
      continue;
    }
    TakeNote moved = notes[i];
    moved.frame = frames[i];
    if (moved.frame != notes[i].frame) {
      ++out.moved;
      ++out.moved_by[moved.frame - notes[i].frame];
    }
    out.notes.push_back(moved);
  }
  return out;
}
