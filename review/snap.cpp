#include "review/snap.h"

#include <algorithm>
#include <cmath>

#include "review/hits.h"

namespace {

// Triplet points need evidence: the music's onsets on them, or a take whose
// notes keep to them. A straight song's sixteenths and its triplets lie closer
// than a player's jitter at fast tempos, so distance alone would turn a late
// sixteenth into a triplet.
constexpr double kHeardMs = 8;             // an onset this close to a point (and within a third of a twelfth) is on it
constexpr double kHeardWidening = 1.5;     // a point the music has explains notes this much further off
constexpr double kHeardShare = 0.45;       // but never further than this share of its division's spacing
constexpr int kFewestTakeTriplets = 4;     // notes on triplet points before the take alone counts
constexpr double kTakeTripletShare = 0.25; // of the notes on straight points
constexpr double kSeparatedSpreads = 3;    // the take counts only where a twelfth is this many spreads wide
constexpr long kFeelBeats = 2;             // a beat's feel is read with this many beats each side

// A time's nearest twelfth of a beat, in the map's segment it falls in.
struct Place {
  size_t segment = 0;
  long beat = 0;      // within the segment
  int twelfth = 0;    // 0..11; 0, 3, 6, 9 are straight points
  double off_ms = 0;  // from that twelfth
  double twelfth_ms = 0;
};

Place place_of(const TempoMap& map, double ms) {
  Place p;
  p.segment = segment_at(map, ms);
  const double beat = map[p.segment].beat_ms();
  p.twelfth_ms = beat / 12;
  const double x = (ms - map[p.segment].start_ms) / p.twelfth_ms;
  const long k = std::lround(x);
  p.beat = static_cast<long>(std::floor(static_cast<double>(k) / 12));
  p.twelfth = static_cast<int>(k - 12 * p.beat);
  p.off_ms = std::fabs(x - static_cast<double>(k)) * p.twelfth_ms;
  return p;
}

double heard_reach_ms(const Place& p) { return std::min(kHeardMs, p.twelfth_ms / 3); }
bool straight(int twelfth) { return twelfth % 3 == 0; }

struct Evidence {
  std::vector<double> onsets_ms;
  std::map<std::pair<size_t, long>, std::pair<int, int>> beats;  // per beat: onsets on triplet-only points, on straight off-beats
  bool take_triplets = false;                                    // the take itself keeps to triplet points
};

Evidence evidence_of(const TempoMap& map, const std::vector<Onset>& onsets, const std::vector<double>& notes_ms,
                     const Lateness& lateness) {
  Evidence e;
  for (const Onset& o : onsets) {
    e.onsets_ms.push_back(o.ms);
    const Place p = place_of(map, o.ms);
    if (p.off_ms > heard_reach_ms(p) || p.twelfth == 0) continue;
    auto& counts = e.beats[{p.segment, p.beat}];
    (straight(p.twelfth) ? counts.second : counts.first)++;
  }
  if (!lateness.offered) return e;  // late taps as they are would sit on triplet points
  int on_triplets = 0, on_straight = 0;
  for (double t : notes_ms) {
    const Place p = place_of(map, t);
    if (kSeparatedSpreads * lateness.spread_ms > p.twelfth_ms || p.off_ms > heard_reach_ms(p)) continue;
    (straight(p.twelfth) ? on_straight : on_triplets)++;
  }
  e.take_triplets = on_triplets >= kFewestTakeTriplets && on_triplets >= kTakeTripletShare * on_straight;
  return e;
}

bool heard(const Evidence& e, const Place& p, double point_ms) {
  const double reach = heard_reach_ms(p);
  auto it = std::lower_bound(e.onsets_ms.begin(), e.onsets_ms.end(), point_ms - reach);
  return it != e.onsets_ms.end() && *it <= point_ms + reach;
}

// A triplet-only point may take a note when the onsets around its beat sit more on triplet points
// than on straight off-beats (its thirds and sixths, and a twelfth with an onset on it), or when the
// take keeps to triplet points. One onset alone proves nothing: a faint one (a cymbal's ring, an
// attack found late) can fall anywhere, and its strength says little.
// The beat and its neighbours: one beat's onsets are few, and a faint one may be missing.
bool triplet_feel(const Evidence& e, const Place& p) {
  int triplets = 0, straights = 0;
  for (long b = p.beat - kFeelBeats; b <= p.beat + kFeelBeats; ++b) {
    const auto it = e.beats.find({p.segment, b});
    if (it == e.beats.end()) continue;
    triplets += it->second.first;
    straights += it->second.second;
  }
  return triplets > straights;
}

bool triplet_allowed(const Evidence& e, const Place& p, bool on_it) {
  return e.take_triplets || (triplet_feel(e, p) && (p.twelfth % 2 == 0 || on_it));
}

// The other way round: in a beat of swung sixteenths the straight sixteenths are not played,
// unless the music has an onset on one.
bool sixteenth_allowed(const Evidence& e, const Place& p, bool on_it) {
  return on_it || (p.twelfth != 3 && p.twelfth != 9) || !triplet_feel(e, p);
}

}  // namespace

Snapped snap_take(const std::vector<TakeNote>& notes, const Grid& grid, const Lateness& lateness,
                  const std::vector<Onset>& onsets) {
  Snapped out;
  const double late_ms = lateness.offered ? lateness.ms : 0;
  const int late_frames = lateness.offered ? lateness.frames : 0;
  const TempoMap map = grid_map(grid);
  std::vector<double> notes_ms;
  for (const TakeNote& note : notes) notes_ms.push_back(note_ms(note.frame) - late_ms);
  const Evidence evidence = grid.bpm > 0 ? evidence_of(map, onsets, notes_ms, lateness) : Evidence{};
  std::vector<int> frames;  // per note as given: where the change puts it
  for (size_t n = 0; n < notes.size(); ++n) {
    int frame = notes[n].frame - late_frames;
    int explained_by = 0;
    if (grid.bpm > 0) {
      const double t = notes_ms[n];
      double nearest = 0, best_fit = 0;
      for (int division : kDivisions) {
        // The points and their spacing in the segment of the map the note falls in.
        const double spacing = map[segment_at(map, t)].beat_ms() / division;
        const double point = nearest_point_ms(map, t, division);
        const Place place = place_of(map, point);
        const bool on_it = heard(evidence, place, point);
        if (straight(place.twelfth) ? !sixteenth_allowed(evidence, place, on_it) : !triplet_allowed(evidence, place, on_it))
          continue;
        double tolerance = std::min(kSnapToleranceMs, kSnapToleranceShare * spacing);
        if (on_it) tolerance = std::min(kHeardWidening * tolerance, kHeardShare * spacing);
        const double fit = std::fabs(t - point) / tolerance;
        if (fit > 1) continue;
        // A point several divisions share goes to the coarsest: float noise must not pick a finer one.
        if (explained_by == 0 || fit < best_fit - 1e-9) {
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
