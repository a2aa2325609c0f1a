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
constexpr double kOtherPeakMs = 40;     // a second alignment is this far from the first at least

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

// How well the notes sit on the music at each offset, and that offset's best.
struct Alignment {
  std::vector<double> score;  // per kSearchStepMs from kEarliestLatenessMs
  size_t best = 0;
};

Alignment align(const std::vector<double>& notes, const std::vector<Onset>& onsets) {
  Alignment a;
  const double median = median_strength(onsets);
  for (double offset = kEarliestLatenessMs; offset <= kLatestLatenessMs + 1e-9; offset += kSearchStepMs) {
    double score = 0;
    for (double note : notes) score += strength_at(onsets, median, note - offset);
    a.score.push_back(score);
  }
  const auto offset_of = [](size_t i) { return kEarliestLatenessMs + static_cast<double>(i) * kSearchStepMs; };
  for (size_t i = 1; i < a.score.size(); ++i) {
    // Ties go to the smaller lateness: with evenly spaced onsets several offsets fit alike.
    const bool higher = a.score[i] > a.score[a.best] + 1e-9;
    const bool tie = a.score[i] > a.score[a.best] - 1e-9 && std::fabs(offset_of(i)) < std::fabs(offset_of(a.best));
    if (higher || tie) a.best = i;
  }
  return a;
}

double offset_at(size_t i) { return kEarliestLatenessMs + static_cast<double>(i) * kSearchStepMs; }

// The highest other peak of the alignment, kOtherPeakMs or more from its best; none: the best itself.
size_t other_peak(const Alignment& a) {
  size_t other = a.best;
  for (size_t i = 1; i + 1 < a.score.size(); ++i) {
    if (std::fabs(offset_at(i) - offset_at(a.best)) < kOtherPeakMs) continue;
    if (a.score[i] < a.score[i - 1] || a.score[i] < a.score[i + 1]) continue;
    if (other == a.best || a.score[i] > a.score[other]) other = i;
  }
  return other;
}

// The onsets' accents as their strength: the drums, bass and chords that notes are tapped to.
std::vector<Onset> accents_of(const std::vector<Onset>& onsets) {
  std::vector<Onset> out = onsets;
  for (Onset& o : out)
    if (o.low + o.mid > 0) o.strength = o.low + o.mid;
  return out;
}

}  // namespace

Lateness find_lateness(const std::vector<double>& note_times_ms, const std::vector<Onset>& onsets) {
  Lateness lateness;
  if (note_times_ms.empty() || onsets.empty()) return lateness;
  const Alignment all = align(note_times_ms, onsets);
  double best_offset = offset_at(all.best);
  const size_t other = other_peak(all);
  if (other != all.best && all.score[other] >= kAmbiguousShare * all.score[all.best]) {
    // Near-equal peaks (dense music a division apart): the accents decide, or nothing does.
    const Alignment accents = align(note_times_ms, accents_of(onsets));
    const double at_best = accents.score[all.best], at_other = accents.score[other];
    if (at_other >= kAccentMargin * at_best) {
      best_offset = offset_at(other);
    } else if (at_best < kAccentMargin * at_other) {
      lateness.ambiguous = true;
      lateness.other_ms = offset_at(other);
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
  if (lateness.ambiguous) lateness.other_ms += settle;
  lateness.offered = !lateness.ambiguous && lateness.spread_ms < kOfferedSpreadMs &&
                     lateness.matched * 2 >= static_cast<int>(note_times_ms.size());
  if (lateness.offered) lateness.frames = static_cast<int>(std::lround(lateness.ms * 60 / 1000));
  return lateness;
}
