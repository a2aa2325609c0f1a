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

// Where the grid's beats fall: every segment, the first starting on the first beat with an onset
// on it (earlier beats lie before it); a steady song is one segment. Empty: no grid.
struct Grid {
  TempoMap map;
  double bpm() const { return map.empty() ? 0 : map.front().bpm; }  // the first segment's; 0: no grid
  double first_beat_ms() const { return map.empty() ? 0 : map.front().start_ms; }
  double beat_ms() const { return 60000.0 / bpm(); }
};

inline Grid steady_grid(double bpm, double first_beat_ms) { return Grid{steady_map(first_beat_ms, bpm)}; }

struct Tempo {
  bool steady = false;      // false: no tempo stands out; `grids` is empty
  double confidence = 0;    // 0..1: how far the tempo found stands above a typical interval
  std::vector<Grid> grids;  // the tempo found first, then the alternatives: other candidates, x2, /2
};

Tempo find_tempo(const std::vector<Onset>& onsets);  // onsets ascending
