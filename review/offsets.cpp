/*
 * Measures how far a take's notes lie from the music's onsets and condenses the distances into
 * figures and one line of text. note_offsets_ms drops the notes without an onset in the window, so
 * summarize_offsets is given the take's note count separately. Its median and quartiles come from
 * quantile, and summary_line prints the result. accent and loudness_levels work on the onsets'
 * strengths instead, bringing them to a scale of 0 to 1.
 */
#include "review/offsets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

std::vector<double> onset_times_ms(const std::vector<Onset>& onsets) {
  std::vector<double> times;
  for (const Onset& onset : onsets) times.push_back(onset.ms);
  return times;
}

float accent(const Onset& o) { return o.low + o.mid > 0 ? o.low + o.mid : o.strength; }

std::vector<double> loudness_levels(const std::vector<Onset>& onsets, float (*strength)(const Onset&)) {
  std::vector<float> strengths;
  for (const Onset& o : onsets) strengths.push_back(strength(o));
  // With 20 onsets this is index 18, the second loudest; nth_element puts the right value there
  // without sorting the rest.
  const size_t at = strengths.size() * 9 / 10;
  std::nth_element(strengths.begin(), strengths.begin() + static_cast<long>(at), strengths.end());
  const double loud = strengths[at];
  std::vector<double> levels;
  for (const Onset& o : onsets) {
    // Half the loud level gives 0.25 after squaring, and anything above that level stays at 1.
    // When the loud level is 0, every onset counts fully.
    const double level = loud > 0 ? std::min(1.0, strength(o) / loud) : 1.0;
    levels.push_back(level * level);
  }
  return levels;
}

std::vector<double> note_offsets_ms(const std::vector<double>& note_times_ms, const std::vector<double>& onsets_ms) {
  std::vector<double> offsets;
  for (double note : note_times_ms) {
    const auto after = std::lower_bound(onsets_ms.begin(), onsets_ms.end(), note);
    // Starts outside the window, so a note with no onset at all is dropped by the last check.
    double best = kMatchWindowMs + 1;
    if (after != onsets_ms.end()) best = note - *after;
    // The strict comparison gives a tie to the later onset: a note at 100 between onsets at 90 and
    // 110 yields -10.
    if (after != onsets_ms.begin() && std::fabs(note - *(after - 1)) < std::fabs(best)) best = note - *(after - 1);
    if (std::fabs(best) <= kMatchWindowMs) offsets.push_back(best);
  }
  return offsets;
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // For four values and q = 0.25 the rank is 0.75, three quarters of the way from the first value
  // to the second.
  const double rank = q * static_cast<double>(values.size() - 1);
  const size_t below = static_cast<size_t>(std::floor(rank));
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (rank - static_cast<double>(below));
}

OffsetSummary summarize_offsets(const std::vector<double>& offsets_ms, int note_count) {
  OffsetSummary s;
  s.notes = note_count;
  s.matched = static_cast<int>(offsets_ms.size());
  if (offsets_ms.empty()) return s;
  s.median_ms = quantile(offsets_ms, 0.5);
  s.iqr_ms = quantile(offsets_ms, 0.75) - quantile(offsets_ms, 0.25);
  int within_16 = 0, within_33 = 0;
  for (double d : offsets_ms) {
    within_16 += std::fabs(d) <= 16.0;
    within_33 += std::fabs(d) <= 33.0;
    // A distance of -5 falls in bin 5 (115 / 20, rounded down). Exactly +120 would give bin 12,
    // which the clamp puts into bin 11.
    const int bin = static_cast<int>(std::floor((d + kMatchWindowMs) / kHistogramBinMs));
    ++s.histogram[static_cast<size_t>(std::clamp(bin, 0, kHistogramBins - 1))];
  }
  s.within_16ms = static_cast<double>(within_16) / s.matched;
  s.within_33ms = static_cast<double>(within_33) / s.matched;
  return s;
}

std::string summary_line(const OffsetSummary& s) {
  char text[512];
  int length = std::snprintf(text, sizeof text, "take_review: notes=%d matched=%d", s.notes, s.matched);
  if (s.matched > 0) {
    length += std::snprintf(text + length, sizeof text - length,
                            " median_ms=%+.1f iqr_ms=%.1f within16_pct=%.1f within33_pct=%.1f histogram=", s.median_ms,
                            s.iqr_ms, s.within_16ms * 100, s.within_33ms * 100);
    for (int i = 0; i < kHistogramBins; ++i)
      length += std::snprintf(text + length, sizeof text - length, i ? ",%d" : "%d", s.histogram[static_cast<size_t>(i)]);
  }
  return text;
}
