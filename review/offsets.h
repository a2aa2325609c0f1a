// offsets.h — how early or late the notes of a take sit against the music's onsets.
//
// Each note is paired with the nearest onset; within ±120 ms the signed
// difference note − onset counts (positive: the tap came late). The summary
// gives the median, the interquartile range, the share within ±16 ms and
// ±33 ms (one and two frames) and a histogram in 20 ms bins over ±120 ms.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "platform/analysis.h"

constexpr double kMatchWindowMs = 120.0;
constexpr int kHistogramBins = 12;
constexpr double kHistogramBinMs = 20.0;  // bin 0 holds -120..-100 ms, bin 11 holds 100..120 ms

struct OffsetSummary {
  int notes = 0;      // notes in the take
  int matched = 0;    // notes with an onset within the window
  double median_ms = 0, iqr_ms = 0;
  double within_16ms = 0, within_33ms = 0;  // shares of the matched notes, 0..1
  std::array<int, kHistogramBins> histogram{};
};

std::vector<double> onset_times_ms(const std::vector<Onset>& onsets);
// Drums, bass and chords: where the beats a chart maker counts fall. Onsets
// without their bands (made by hand) count by their strength.
float accent(const Onset& onset);
// Per onset, its `strength` over the loud ones' level (the 90th percentile),
// squared, at most 1: the many faint onsets of a song (tails, cymbals) must
// not weigh like its drums. onsets not empty.
std::vector<double> loudness_levels(const std::vector<Onset>& onsets, float (*strength)(const Onset&));
// note_times_ms and onsets_ms in ascending order.
std::vector<double> note_offsets_ms(const std::vector<double>& note_times_ms, const std::vector<double>& onsets_ms);
double quantile(std::vector<double> values, double q);  // linear between closest ranks; 0 when empty
OffsetSummary summarize_offsets(const std::vector<double>& offsets_ms, int note_count);
std::string summary_line(const OffsetSummary& summary);  // one line of key=value pairs, no line end
