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
  const TempoMap map = grid_map(grid);
  for (const TakeNote& note : notes) {
    TakeNote moved = note;
    moved.frame = note.frame - late_frames;
    int explained_by = 0;
    if (grid.bpm > 0) {
      const double t = note_ms(note.frame) - late_ms;
      double nearest = 0, best_fit = 0;
      for (int division : kDivisions) {
        // The points and their spacing in the segment of the map the note falls in.
        const double spacing = map[segment_at(map, t)].beat_ms() / division;
        const double point = nearest_point_ms(map, t, division);
        const double fit = std::fabs(t - point) / std::min(kSnapToleranceMs, kSnapToleranceShare * spacing);
        if (fit > 1) continue;
        if (explained_by == 0 || fit < best_fit) {
          explained_by = division;
          nearest = point;
          best_fit = fit;
        }
      }
      if (explained_by != 0) moved.frame = std::max(kFirstRecordedFrame, nearest_frame(nearest));
      if (explained_by == 0) ++out.misfits;
    }
    out.divisions.push_back(explained_by);
    if (moved.frame != note.frame) {
      ++out.moved;
      ++out.moved_by[moved.frame - note.frame];
    }
    out.notes.push_back(moved);
  }
  std::stable_sort(out.notes.begin(), out.notes.end(), [](const TakeNote& a, const TakeNote& b) { return a.frame < b.frame; });
  return out;
}
