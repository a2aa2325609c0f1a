#include "review/tempo_map.h"

#include <algorithm>
#include <cmath>

namespace {

// Points within a segment are start + k * spacing; a tiny slack keeps a point that floating
// arithmetic puts a hair after ms from counting as "after" it.
constexpr double kSameMs = 1e-6;

double segment_end(const TempoMap& map, size_t i) {
  return i + 1 < map.size() ? map[i + 1].start_ms : HUGE_VAL;
}

// Beats from the first segment's start to the start of segment i.
double beats_before(const TempoMap& map, size_t i) {
  double beats = 0;
  for (size_t s = 0; s < i; ++s) beats += (map[s + 1].start_ms - map[s].start_ms) / map[s].beat_ms();
  return beats;
}

}  // namespace

TempoMap steady_map(double first_beat_ms, double bpm) {
  if (!(bpm > 0)) return {};
  return {TempoSegment{first_beat_ms, bpm}};
}

size_t segment_at(const TempoMap& map, double ms) {
  if (map.size() < 2) return 0;
  // The first segment after the one holding ms: the first to start later (a NaN time is held by the first).
  const auto after = std::upper_bound(map.begin() + 1, map.end(), ms,
                                      [](double at, const TempoSegment& s) { return !(s.start_ms <= at); });
  return static_cast<size_t>(after - map.begin()) - 1;
}

double beat_at_ms(const TempoMap& map, double ms) {
  if (map.empty()) return 0;
  const size_t i = segment_at(map, ms);
  return beats_before(map, i) + (ms - map[i].start_ms) / map[i].beat_ms();
}

double ms_at_beat(const TempoMap& map, double beat) {
  if (map.empty()) return 0;
  size_t i = 0;
  double before = 0;
  while (i + 1 < map.size()) {
    const double length = (map[i + 1].start_ms - map[i].start_ms) / map[i].beat_ms();
    if (beat < before + length) break;
    before += length;
    ++i;
  }
  return map[i].start_ms + (beat - before) * map[i].beat_ms();
}

double next_point_ms(const TempoMap& map, double ms, int division) {
  if (map.empty() || division <= 0) return ms;
  const size_t i = segment_at(map, ms);
  const double spacing = map[i].beat_ms() / division;
  const double k = std::floor((ms - map[i].start_ms) / spacing + kSameMs) + 1;
  const double point = map[i].start_ms + k * spacing;
  return std::min(point, segment_end(map, i));
}

double previous_point_ms(const TempoMap& map, double ms, int division) {
  if (map.empty() || division <= 0) return ms;
  size_t i = segment_at(map, ms);
  if (i > 0 && ms - map[i].start_ms <= kSameMs) --i;  // at a segment's start: the last point of the one before
  const double spacing = map[i].beat_ms() / division;
  const double k = std::ceil((std::min(ms, segment_end(map, i)) - map[i].start_ms) / spacing - kSameMs) - 1;
  return map[i].start_ms + k * spacing;
}

double nearest_point_ms(const TempoMap& map, double ms, int division) {
  if (map.empty() || division <= 0) return ms;
  const size_t i = segment_at(map, ms);
  const double spacing = map[i].beat_ms() / division;
  const double point = map[i].start_ms + std::round((ms - map[i].start_ms) / spacing) * spacing;
  const double end = segment_end(map, i);
  // Near a segment's end its start can be nearer than the segment's own last point.
  return std::fabs(end - ms) < std::fabs(point - ms) ? end : std::min(point, end);
}

std::vector<double> points_between(const TempoMap& map, double from_ms, double to_ms, int division) {
  std::vector<double> points;
  if (map.empty() || division <= 0 || to_ms < from_ms) return points;
  const size_t first = segment_at(map, from_ms);
  for (size_t i = first; i < map.size() && map[i].start_ms <= to_ms + kSameMs; ++i) {
    const double spacing = map[i].beat_ms() / division;
    const double end = segment_end(map, i);  // the next segment's start is its own first point
    const double from = i == first ? from_ms : map[i].start_ms;
    for (double k = std::ceil((from - map[i].start_ms) / spacing - kSameMs);; ++k) {
      const double at = map[i].start_ms + k * spacing;
      if (at > to_ms + kSameMs || at >= end - kSameMs) break;
      points.push_back(at);
    }
  }
  return points;
}

double bpm_at(const TempoMap& map, double ms) { return map.empty() ? 0 : map[segment_at(map, ms)].bpm; }

std::vector<TempoSegment> changes_between(const TempoMap& map, double from_ms, double to_ms) {
  std::vector<TempoSegment> changes;
  for (size_t i = 1; i < map.size(); ++i)
    if (map[i].start_ms >= from_ms && map[i].start_ms <= to_ms) changes.push_back(map[i]);
  return changes;
}
