// snap.h — the take moved onto the song's beat grid.
//
// After the lateness is taken out, each note goes to the nearest point of
// the divisions of the beat that explain it, each within its tolerance: the
// beat (quarters), half beat (eighths), quarter beat (sixteenths), and the
// triplet divisions, a third, a sixth and a twelfth of a beat. The divisions
// are tried coarse to fine, straight before triplets, and a finer one wins
// only when its point is clearly nearer: 16ths and triplets lie 33 ms apart
// at 150 BPM, closer than a player's jitter, and straight music is the more
// common. A note that no division explains keeps its place (less the
// lateness) and is counted as a misfit. Lanes are kept; the note's new frame
// is its grid point's nearest frame.
#pragma once

#include <map>
#include <vector>

#include "review/lateness.h"
#include "review/take.h"
#include "review/tempo.h"

constexpr int kDivisions[] = {1, 2, 4, 3, 6, 12};  // grid points per beat, in the order they are tried
constexpr double kSnapToleranceMs = 30;            // never further than this from a grid point
constexpr double kSnapToleranceShare = 0.3;        // nor than this share of the division's spacing
constexpr double kFinerCloserMs = 5;               // how much nearer a finer division's point must be

struct Snapped {
  std::vector<TakeNote> notes;     // the take after the change, by frame
  std::vector<int> divisions;      // per note of the take as given: the division that explained it; 0 for a misfit
  int moved = 0;                   // notes whose frame changed
  int misfits = 0;
  std::map<int, int> moved_by;     // frames moved (signed) -> notes
};

// `grid.bpm` 0: no grid, every note only has the lateness taken out. The
// lateness counts only when offered.
Snapped snap_take(const std::vector<TakeNote>& notes, const Grid& grid, const Lateness& lateness);
