#include "review/lateness.h"

#include <algorithm>
#include <cmath>

#include "review/offsets.h"

namespace {

constexpr double kBumpSigmaMs = 6;     // an onset's reach when lining the take up
constexpr double kSearchStepMs = 0.5;
constexpr double kNearOnsetMs = 60;    // a note this close to an onset, lateness taken out, is on it
constexpr double kSettleMs = 40;     // a tap this far from the others' middle still counts for it
constexpr int kFewestNotes = 4;
constexpr double kStrongestWeight = 4;  // as in the tempo: one loud onset counts at most this many typical ones

double median_strength(const std::vector<Onset>& onsets) {
  std::vector<float> s;
  for (const Onset& o : onsets) s.push_back(o.strength);
  std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
  return s[s.size() / 2];
}

// The music's onset strength at time t: a bump per onset.
double strength_at(const std::vector<Onset>& onsets, double median, double t) {
  const double reach = 4 * kBumpSigmaMs;
  auto it = std::lower_bound(onsets.begin(), onsets.end(), t - reach, [](const Onset& o, double ms) { return o.ms < ms; });
  double sum = 0;
  for (; it != onsets.end() && it->ms <= t + reach; ++it) {
    const double weight = median > 0 ? std::min(kStrongestWeight, it->strength / median) : 1.0;
    const double d = (t - it->ms) / kBumpSigmaMs;
    sum += weight * std::exp(-0.5 * d * d);
  }
  return sum;
}

}  // namespace

Lateness find_lateness(const std::vector<double>& note_times_ms, const std::vector<Onset>& onsets) {
  Lateness lateness;
  if (note_times_ms.empty() || onsets.empty()) return lateness;
  const double median = median_strength(onsets);
  double best_offset = 0, best_score = -1;
  for (double offset = kEarliestLatenessMs; offset <= kLatestLatenessMs; offset += kSearchStepMs) {
    double score = 0;
    for (double note : note_times_ms) score += strength_at(onsets, median, note - offset);
    // Ties go to the smaller lateness: with evenly spaced onsets several offsets fit alike.
    if (score > best_score + 1e-9 || (score > best_score - 1e-9 && std::fabs(offset) < std::fabs(best_offset))) {
      best_score = score;
      best_offset = offset;
    }
  }
  std::vector<double> shifted;
  for (double note : note_times_ms) shifted.push_back(note - best_offset);
  std::vector<double> residuals;
  for (double r : note_offsets_ms(shifted, onset_times_ms(onsets)))
    if (std::fabs(r) <= kNearOnsetMs) residuals.push_back(r);
  lateness.matched = static_cast<int>(residuals.size());
  if (lateness.matched < kFewestNotes) return lateness;
  lateness.found = true;
  // The mean of the distances around their median, taken twice: taps counted in whole frames
  // take few values when the beats keep one place against the frames, and a median or a
  // trimmed mean of those jumps by frames. Every tap within the jitter counts, stray ones do not.
  double settle = quantile(residuals, 0.5);
  for (int pass = 0; pass < 2; ++pass) {
    double sum = 0;
    int count = 0;
    for (double r : residuals)
      if (std::fabs(r - settle) <= kSettleMs) {
        sum += r;
        ++count;
      }
    if (count > 0) settle = sum / count;
  }
  lateness.ms = best_offset + settle;
  double sum = 0;
  for (double r : residuals) sum += (r - settle) * (r - settle);
  lateness.spread_ms = std::sqrt(sum / static_cast<double>(residuals.size()));
  lateness.offered = lateness.spread_ms < kOfferedSpreadMs && lateness.matched * 2 >= static_cast<int>(note_times_ms.size());
  if (lateness.offered) lateness.frames = static_cast<int>(std::lround(lateness.ms * 60 / 1000));
  return lateness;
}
