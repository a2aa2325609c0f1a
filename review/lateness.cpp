#include "review/lateness.h"

#include <algorithm>
#include <cmath>

#include "review/hits.h"
#include "review/offsets.h"

namespace {

constexpr double kBumpSigmaMs = 6;     // an onset's reach when lining the take up
// Wider when the accents decide: taps counted in whole frames against beats that keep one place
// against the frames (200 BPM is 18 frames a beat) fall in two heaps 16.7 ms apart, and a narrow
// bump weighs one heap only, as a rival alignment may weigh another.
constexpr double kAccentSigmaMs = 10;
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

// The music's onset strength at time t: a bump per onset. `median` < 0: the strengths as given.
double strength_at(const std::vector<Onset>& onsets, double median, double t, double sigma) {
  const double reach = 4 * sigma;
  auto it = std::lower_bound(onsets.begin(), onsets.end(), t - reach, [](const Onset& o, double ms) { return o.ms < ms; });
  double sum = 0;
  for (; it != onsets.end() && it->ms <= t + reach; ++it) {
    const double weight = median < 0 ? it->strength : median > 0 ? std::min(kStrongestWeight, it->strength / median) : 1.0;
    const double d = (t - it->ms) / sigma;
    sum += weight * std::exp(-0.5 * d * d);
  }
  return sum;
}

double offset_at(size_t i) { return kEarliestLatenessMs + static_cast<double>(i) * kSearchStepMs; }

// How well the notes sit on the music at each offset, and that offset's best.
struct Alignment {
  std::vector<double> score;  // per kSearchStepMs from kEarliestLatenessMs
  size_t best = 0;
};

Alignment align(const std::vector<double>& notes, const std::vector<Onset>& onsets, bool as_given = false,
                double sigma = kBumpSigmaMs) {
  Alignment a;
  const double median = as_given ? -1 : median_strength(onsets);
  for (double offset = kEarliestLatenessMs; offset <= kLatestLatenessMs + 1e-9; offset += kSearchStepMs) {
    double score = 0;
    for (double note : notes) score += strength_at(onsets, median, note - offset, sigma);
    a.score.push_back(score);
  }
  for (size_t i = 1; i < a.score.size(); ++i) {
    // Ties go to the smaller lateness: with evenly spaced onsets several offsets fit alike.
    const bool higher = a.score[i] > a.score[a.best] + 1e-9;
    const bool tie = a.score[i] > a.score[a.best] - 1e-9 && std::fabs(offset_at(i)) < std::fabs(offset_at(a.best));
    if (higher || tie) a.best = i;
  }
  return a;
}

// The alignment's peaks that reach `share` of its best, kOtherPeakMs or more apart (the higher of
// two closer ones), best first.
std::vector<size_t> near_peaks(const Alignment& a, double share) {
  std::vector<size_t> peaks;
  for (size_t i = 0; i < a.score.size(); ++i) {
    if (a.score[i] < share * a.score[a.best]) continue;
    if ((i > 0 && a.score[i] < a.score[i - 1]) || (i + 1 < a.score.size() && a.score[i] < a.score[i + 1])) continue;
    peaks.push_back(i);
  }
  std::sort(peaks.begin(), peaks.end(), [&](size_t x, size_t y) { return a.score[x] > a.score[y]; });
  if (std::find(peaks.begin(), peaks.end(), a.best) != peaks.end()) {
    peaks.erase(std::find(peaks.begin(), peaks.end(), a.best));
    peaks.insert(peaks.begin(), a.best);
  }
  std::vector<size_t> apart;
  for (size_t p : peaks)
    if (std::none_of(apart.begin(), apart.end(), [&](size_t q) { return std::fabs(offset_at(p) - offset_at(q)) < kOtherPeakMs; }))
      apart.push_back(p);
  return apart;
}

// The onsets' accents as their strength: the drums, bass and chords that notes are tapped to,
// over the loud ones' level (the 90th percentile), squared. Over their median, as the plain
// alignment weighs them, the many faint onsets of a dense song (hi-hats, tails) would count as
// much as its drums, and a beat off would fit the accents as well as the truth.
std::vector<Onset> accents_of(const std::vector<Onset>& onsets) {
  std::vector<Onset> out = onsets;
  const std::vector<double> levels = loudness_levels(onsets, accent);
  for (size_t i = 0; i < out.size(); ++i) out[i].strength = static_cast<float>(levels[i]);
  return out;
}

}  // namespace

Lateness find_lateness(const std::vector<double>& note_times_ms, const std::vector<Onset>& onsets) {
  Lateness lateness;
  if (note_times_ms.empty() || onsets.empty()) return lateness;
  const Alignment all = align(note_times_ms, onsets);
  double best_offset = offset_at(all.best);
  const std::vector<size_t> rivals = near_peaks(all, kAmbiguousShare);
  if (rivals.size() > 1) {
    // Near-equal peaks (dense music a division or a beat apart): the accents decide between all
    // of them, or nothing does. Weighed against only the highest other peak, a sixteenth off
    // (clearly worse on the accents) would hide a beat off that fits them as well.
    const Alignment accents = align(note_times_ms, accents_of(onsets), true, kAccentSigmaMs);
    std::vector<size_t> by_accent = rivals;
    std::stable_sort(by_accent.begin(), by_accent.end(),
                     [&](size_t x, size_t y) { return accents.score[x] > accents.score[y] + 1e-9; });
    best_offset = offset_at(by_accent[0]);
    if (accents.score[by_accent[0]] < kAccentMargin * accents.score[by_accent[1]]) {
      lateness.ambiguous = true;
      lateness.other_ms = offset_at(by_accent[1]);
      // Of the two, the smaller lateness is read first.
      if (std::fabs(lateness.other_ms) < std::fabs(best_offset)) std::swap(lateness.other_ms, best_offset);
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
  if (lateness.offered) lateness.frames = nearest_frame(lateness.ms);
  return lateness;
}
