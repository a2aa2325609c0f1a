// snap.h — the take moved onto the song's beat grid.
//
// After the lateness is taken out, each note goes to a grid point of the
// beat's divisions: the beat (quarters), half beat (eighths), quarter beat
// (sixteenths), and the triplet divisions, a third, a sixth and a twelfth of
// a beat. A triplet point is a candidate only with evidence that the song
// uses it: an onset of the music on it, a beat whose onsets sit more on
// triplet points than on straight off-beats, or a take that keeps to triplet
// points. Each division explains the notes within its tolerance of one of
// its points (wider where the music has an onset on the point); of those
// that explain a note, the one it sits closest to for that tolerance wins,
// straight before triplets and coarse before fine when they tie. A twelfth's
// points lie close together, so its tolerance is small and a quarter tapped
// 25 ms off stays a quarter. A note that no division explains keeps its
// place (less the lateness) and is counted as a misfit. Lanes are kept; the
// note's new frame is its grid point's nearest frame, never before
// kFirstRecordedFrame nor after kLastSensibleFrame. The notes stay one a
// frame, in order, as the game reads them: of notes that land on one frame
// the earliest in the take stays and the rest are dropped.
#pragma once

#include <map>
#include <vector>

#include "review/lateness.h"
#include "review/take.h"
#include "review/tempo.h"

constexpr int kDivisions[] = {1, 2, 4, 3, 6, 12};  // grid points per beat, in the order they are tried
constexpr double kSnapToleranceMs = 30;            // never further than this from a grid point
constexpr double kSnapToleranceShare = 0.3;        // nor than this share of the division's spacing

struct Snapped {
  std::vector<TakeNote> notes;     // the take after the change, by frame
  std::vector<int> divisions;      // per note of the take as given: the division that explained it; 0 for a misfit
  int moved = 0;                   // notes whose frame changed
  int dropped = 0;                 // notes that landed on the frame of an earlier one and went
  int misfits = 0;
  std::map<int, int> moved_by;     // frames moved (signed) -> notes
};

// An empty `grid.map`: no grid, every note only has the lateness taken out. The
// lateness counts only when offered. `onsets`: the music's, the evidence for
// triplet points; without them only the take's own notes are.
Snapped snap_take(const std::vector<TakeNote>& notes, const Grid& grid, const Lateness& lateness,
                  const std::vector<Onset>& onsets = {});
