// tempo.h — the song's tempo and beat grid, read from its onsets.
//
// Every beat interval from 89 to 205 BPM is scored by how strongly the
// onsets recur at its multiples (a comb over the onsets' pairwise lags up to
// a few seconds, so a slow drift in played music does not blur it). The best
// candidates are refined over the whole song by folding every onset modulo
// the interval, which puts the BPM within 0.01 and the beats on the onsets.
// Two candidates a factor 2 apart are one tempo: the faster is kept unless
// the slower recurs clearly more strongly. An integer BPM is taken when it
// folds as well as the exact one. When no interval stands out above the
// rest, the song has no steady tempo and no grid is made up.
#pragma once

#include <vector>

#include "platform/analysis.h"
#include "review/tempo_map.h"

constexpr double kSlowestBpm = 89, kFastestBpm = 205;

struct Grid {
  double bpm = 0;            // 0: no grid
  double first_beat_ms = 0;  // the first beat with an onset on it; earlier beats lie before it
  double beat_ms() const { return 60000.0 / bpm; }
};

inline TempoMap grid_map(const Grid& grid) { return steady_map(grid.first_beat_ms, grid.bpm); }

struct Tempo {
  bool steady = false;      // false: no tempo stands out; `grids` is empty
  double confidence = 0;    // 0..1: how far the tempo found stands above a typical interval
  std::vector<Grid> grids;  // the tempo found first, then the alternatives: other candidates, x2, /2
};

Tempo find_tempo(const std::vector<Onset>& onsets);  // onsets ascending
