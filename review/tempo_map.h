// tempo_map.h — where the beats and their divisions fall: a list of steady segments.
//
// A segment starts on a beat and has beats every 60000 / bpm ms until the next
// segment starts; the first segment also reaches back before its start and the
// last one on for ever, so every time has a beat before and after it. A steady
// song is one segment. Division points (1 = beats, 2 = half beats, 3 = thirds,
// ...) are counted within each segment from its start, so a segment's start is
// always a point of every division, whatever the segment before left over.
// Bars are four beats from each segment's start. Beat numbers run on across
// segments (fractional where a segment ends off its last beat), which lets
// callers count bars and compare positions across tempo changes.
#pragma once

#include <cstddef>
#include <vector>

struct TempoSegment {
  double start_ms = 0;  // a beat falls here
  double bpm = 0;
  double beat_ms() const { return 60000.0 / bpm; }
};

using TempoMap = std::vector<TempoSegment>;  // by start_ms, bpm > 0; empty: no grid
inline const TempoMap kNoTempoMap{};          // for a reference where there is no grid

constexpr int kBeatsPerBar = 4;

TempoMap steady_map(double first_beat_ms, double bpm);  // one segment; empty when bpm <= 0
size_t segment_at(const TempoMap& map, double ms);       // the segment that holds ms (0 before the first); map not empty
double beat_at_ms(const TempoMap& map, double ms);       // beats since the first segment's start, fractional, negative before it
double ms_at_beat(const TempoMap& map, double beat);     // the inverse of beat_at_ms
// The nearest point of the division to ms, and the first point strictly after / before it.
double nearest_point_ms(const TempoMap& map, double ms, int division);
double next_point_ms(const TempoMap& map, double ms, int division);
double previous_point_ms(const TempoMap& map, double ms, int division);
// The points of the division in [from_ms, to_ms], ascending (beat lines, bar lines, snapping lists).
std::vector<double> points_between(const TempoMap& map, double from_ms, double to_ms, int division);
double bpm_at(const TempoMap& map, double ms);  // of the segment that holds ms; 0 for no map
// The segments after the first that start in [from_ms, to_ms]: where the tempo changes.
std::vector<TempoSegment> changes_between(const TempoMap& map, double from_ms, double to_ms);
