// tempo.h — the song's tempo map and beat grid, read from its onsets.
//
// Every beat interval from 60 to 240 BPM is scored by how strongly the
// onsets recur at its multiples (a comb over the onsets' pairwise lags up to
// a few seconds). Of the best candidate's octaves, the one counted is where
// the accents fall (drums, bass and chords: the onsets' low and middle bands),
// not the cymbals between them. The beats are then followed through the song
// and cut into runs that each lie on one steady line: a steady song is one
// segment whose BPM and beats come from folding every onset modulo the beat;
// a song whose tempo steps, slows or drifts gets a segment per steady run.
// The confidence is the share of the grid's beats that sit on the music
// within a steady run, above what onsets as dense would give at random; below
// kSteadyConfidence the song has no steady tempo and no grid is made up.
#pragma once

#include <vector>

#include "platform/analysis.h"
#include "review/tempo_map.h"

constexpr double kSlowestBpm = 60, kFastestBpm = 240;
constexpr double kSteadyConfidence = 0.5;

struct Grid {
  double bpm = 0;            // the first segment's; 0: no grid
  double first_beat_ms = 0;  // the first beat with an onset on it; earlier beats lie before it
  TempoMap map;              // where the tempo changes: every segment, the first at first_beat_ms; empty: steady
  double beat_ms() const { return 60000.0 / bpm; }
};

// Where the grid's beats fall, steady or changing: every user of the grid goes through this.
inline TempoMap grid_map(const Grid& grid) {
  return grid.map.empty() ? steady_map(grid.first_beat_ms, grid.bpm) : grid.map;
}

struct Tempo {
  bool steady = false;      // false: no tempo stands out; `grids` is empty
  double confidence = 0;    // 0..1: how far the tempo found stands above a typical interval
  std::vector<Grid> grids;  // the tempo found first, then the alternatives: other candidates, x2, /2
};

Tempo find_tempo(const std::vector<Onset>& onsets);  // onsets ascending
