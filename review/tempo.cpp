#include "review/tempo.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kMaxLagMs = 6000;       // the comb's reach: a dozen beats or more at every tempo
constexpr double kLagSigmaMs = 4;        // two onset pairs this far apart in lag still recur together
constexpr double kFoldSigmaMs = 4;       // the width of a beat when folding the whole song
constexpr double kScanStepBpm = 0.05;    // fine enough that the comb's peak is never stepped over
constexpr int kCandidates = 5;           // comb peaks refined by folding
constexpr double kRefineBpm = 0.3;       // the fold searches this far each side of a comb peak
constexpr double kOctaveMargin = 1.15;   // the slower of two tempos 2x apart must recur this much more strongly
constexpr double kIntegerShare = 0.98;   // an integer BPM folding this well against the exact one is taken
constexpr double kSteadyConfidence = 0.4;
constexpr double kOnBeatMs = 20;         // an onset this close to a beat is on it
constexpr double kStrongestWeight = 4;   // one loud onset counts as at most this many typical ones
constexpr size_t kFewestOnsets = 8;

struct Weighted {
  double ms;
  double weight;
};

// Strengths over their median, so the scores do not depend on the music's loudness.
std::vector<Weighted> weighted(const std::vector<Onset>& onsets) {
  std::vector<float> strengths;
  for (const Onset& o : onsets) strengths.push_back(o.strength);
  std::nth_element(strengths.begin(), strengths.begin() + strengths.size() / 2, strengths.end());
  const double median = strengths[strengths.size() / 2];
  std::vector<Weighted> out;
  for (const Onset& o : onsets)
    out.push_back({o.ms, median > 0 ? std::min(kStrongestWeight, o.strength / median) : 1.0});
  return out;
}

std::vector<double> gaussian(double sigma_bins) {
  const int radius = static_cast<int>(std::ceil(3 * sigma_bins));
  std::vector<double> kernel(static_cast<size_t>(2 * radius + 1));
  for (int i = -radius; i <= radius; ++i)
    kernel[static_cast<size_t>(i + radius)] = std::exp(-0.5 * i * i / (sigma_bins * sigma_bins));
  return kernel;
}

void add_split(std::vector<double>& bins, double at, double weight, bool circular) {
  const double below = std::floor(at);
  const double part = at - below;
  const int n = static_cast<int>(bins.size());
  int a = static_cast<int>(below), b = a + 1;
  if (circular) {
    a = ((a % n) + n) % n;
    b = ((b % n) + n) % n;
  }
  if (a >= 0 && a < n) bins[static_cast<size_t>(a)] += weight * (1 - part);
  if (b >= 0 && b < n) bins[static_cast<size_t>(b)] += weight * part;
}

std::vector<double> smoothed(const std::vector<double>& bins, double sigma_bins, bool circular) {
  const std::vector<double> kernel = gaussian(sigma_bins);
  const int radius = static_cast<int>(kernel.size() / 2);
  const int n = static_cast<int>(bins.size());
  std::vector<double> out(bins.size(), 0.0);
  for (int i = 0; i < n; ++i) {
    if (bins[static_cast<size_t>(i)] == 0) continue;
    for (int k = -radius; k <= radius; ++k) {
      int j = i + k;
      if (circular) j = ((j % n) + n) % n;
      if (j < 0 || j >= n) continue;
      out[static_cast<size_t>(j)] += bins[static_cast<size_t>(i)] * kernel[static_cast<size_t>(k + radius)];
    }
  }
  return out;
}

double value_at(const std::vector<double>& f, double x) {
  const size_t i = static_cast<size_t>(x);
  if (i + 1 >= f.size()) return 0;
  return f[i] + (f[i + 1] - f[i]) * (x - static_cast<double>(i));
}

// How strongly onsets recur at every lag up to kMaxLagMs, in 1 ms bins.
std::vector<double> recurrence(const std::vector<Weighted>& onsets) {
  std::vector<double> lags(static_cast<size_t>(kMaxLagMs) + 2, 0.0);
  for (size_t i = 0; i < onsets.size(); ++i)
    for (size_t j = i + 1; j < onsets.size() && onsets[j].ms - onsets[i].ms <= kMaxLagMs; ++j)
      add_split(lags, onsets[j].ms - onsets[i].ms, onsets[i].weight * onsets[j].weight, false);
  return smoothed(lags, kLagSigmaMs, false);
}

// The mean recurrence at the beat's multiples: a tempo and its half score
// alike when every beat sounds alike, while its double only scores as well
// when the off-beats are as strong as the beats.
double comb(const std::vector<double>& lags, double beat_ms) {
  double sum = 0;
  int teeth = 0;
  for (double lag = beat_ms; lag <= kMaxLagMs; lag += beat_ms, ++teeth) sum += value_at(lags, lag);
  return teeth ? sum / teeth : 0;
}

struct Fold {
  double share = 0;     // of all the onsets' weight, how much falls on the beats
  double phase_ms = 0;  // where in the beat they fall, 0..beat
};

// Every onset folded modulo the beat into ~1 ms bins, smoothed; the peak is the beats' place.
Fold fold(const std::vector<Weighted>& onsets, double beat_ms) {
  const int count = static_cast<int>(std::lround(beat_ms));
  const double bin_ms = beat_ms / count;
  std::vector<double> bins(static_cast<size_t>(count), 0.0);
  double total = 0;
  for (const Weighted& o : onsets) {
    add_split(bins, std::fmod(o.ms, beat_ms) / bin_ms, o.weight, true);
    total += o.weight;
  }
  const std::vector<double> folded = smoothed(bins, kFoldSigmaMs / bin_ms, true);
  const size_t peak = static_cast<size_t>(std::max_element(folded.begin(), folded.end()) - folded.begin());
  // The peak between its neighbours.
  const double before = folded[(peak + folded.size() - 1) % folded.size()], after = folded[(peak + 1) % folded.size()];
  const double curve = before - 2 * folded[peak] + after;
  const double shift = curve < 0 ? 0.5 * (before - after) / curve : 0;
  Fold result;
  result.share = total > 0 ? folded[peak] / total : 0;
  result.phase_ms = std::fmod((static_cast<double>(peak) + shift) * bin_ms + beat_ms, beat_ms);
  return result;
}

double circular_gap(double ms, double phase_ms, double beat_ms) {
  const double d = std::fmod(ms - phase_ms, beat_ms);
  const double wrapped = d < 0 ? d + beat_ms : d;
  return wrapped > beat_ms / 2 ? wrapped - beat_ms : wrapped;
}

// The beats' place from the onsets on them: their weighted mean, closer than the fold's bins.
double settle_phase(const std::vector<Weighted>& onsets, double beat_ms, double phase_ms) {
  double sum = 0, weights = 0;
  for (const Weighted& o : onsets) {
    const double gap = circular_gap(o.ms, phase_ms, beat_ms);
    if (std::fabs(gap) > kOnBeatMs / 2) continue;
    sum += gap * o.weight;
    weights += o.weight;
  }
  return weights > 0 ? phase_ms + sum / weights : phase_ms;
}

struct Candidate {
  double bpm = 0;
  double comb = 0;
  Fold fold;
};

// The BPM near `bpm` whose fold gathers the most onsets, in two passes of finer steps.
Candidate refine(const std::vector<Weighted>& onsets, const std::vector<double>& lags, double bpm) {
  Candidate best{bpm, 0, fold(onsets, 60000.0 / bpm)};
  for (const auto& [reach, step] : {std::pair<double, double>{kRefineBpm, 0.01}, {0.01, 0.001}}) {
    const double around = best.bpm;
    for (double b = around - reach; b <= around + reach + step / 2; b += step) {
      const Fold f = fold(onsets, 60000.0 / b);
      if (f.share > best.fold.share) best = {b, 0, f};
    }
  }
  const double whole = std::round(best.bpm);
  if (std::fabs(whole - best.bpm) <= kRefineBpm) {
    const Fold f = fold(onsets, 60000.0 / whole);
    if (f.share >= kIntegerShare * best.fold.share) best = {whole, 0, f};
  }
  best.comb = comb(lags, 60000.0 / best.bpm);
  return best;
}

Grid grid_of(const std::vector<Weighted>& onsets, double bpm, double phase_ms) {
  Grid grid;
  grid.bpm = bpm;
  const double beat = grid.beat_ms();
  const double phase = settle_phase(onsets, beat, phase_ms);
  grid.first_beat_ms = phase;
  for (const Weighted& o : onsets)
    if (std::fabs(circular_gap(o.ms, phase, beat)) <= kOnBeatMs) {
      grid.first_beat_ms = o.ms - circular_gap(o.ms, phase, beat);
      break;
    }
  return grid;
}

bool same_tempo(double a, double b) { return std::fabs(a - b) <= 0.01 * b; }

}  // namespace

Tempo find_tempo(const std::vector<Onset>& onsets) {
  Tempo tempo;
  if (onsets.size() < kFewestOnsets) return tempo;
  const std::vector<Weighted> w = weighted(onsets);
  const std::vector<double> lags = recurrence(w);

  std::vector<std::pair<double, double>> scan;  // (bpm, comb)
  double mean = 0;
  for (double bpm = kSlowestBpm; bpm <= kFastestBpm + 1e-9; bpm += kScanStepBpm) {
    scan.push_back({bpm, comb(lags, 60000.0 / bpm)});
    mean += scan.back().second;
  }
  mean /= static_cast<double>(scan.size());
  std::vector<std::pair<double, double>> peaks;
  for (size_t i = 0; i < scan.size(); ++i) {
    const bool rises = i == 0 || scan[i].second >= scan[i - 1].second;
    const bool falls = i + 1 == scan.size() || scan[i].second > scan[i + 1].second;
    if (rises && falls && scan[i].second > 0) peaks.push_back(scan[i]);
  }
  std::sort(peaks.begin(), peaks.end(), [](const auto& a, const auto& b) { return a.second > b.second; });

  std::vector<Candidate> candidates;
  for (const auto& peak : peaks) {
    if (static_cast<int>(candidates.size()) == kCandidates) break;
    const Candidate c = refine(w, lags, peak.first);
    const bool known = std::any_of(candidates.begin(), candidates.end(),
                                   [&](const Candidate& k) { return same_tempo(k.bpm, c.bpm); });
    if (!known) candidates.push_back(c);
  }
  if (candidates.empty()) return tempo;
  std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.comb > b.comb; });

  Candidate best = candidates.front();
  if (best.bpm * 2 <= kFastestBpm + 1) {
    const Candidate twice = refine(w, lags, best.bpm * 2);
    if (same_tempo(twice.bpm, best.bpm * 2) && twice.comb * kOctaveMargin >= best.comb) best = twice;
  }
  tempo.confidence = std::clamp(1 - mean / best.comb, 0.0, 1.0);
  tempo.steady = tempo.confidence >= kSteadyConfidence;
  if (!tempo.steady) return tempo;

  tempo.grids.push_back(grid_of(w, best.bpm, best.fold.phase_ms));
  const auto listed = [&](double bpm) {
    return std::any_of(tempo.grids.begin(), tempo.grids.end(), [&](const Grid& g) { return same_tempo(g.bpm, bpm); });
  };
  for (const Candidate& c : candidates)
    if (!listed(c.bpm) && !listed(c.bpm * 2) && !listed(c.bpm / 2) && tempo.grids.size() < 3)
      tempo.grids.push_back(grid_of(w, c.bpm, c.fold.phase_ms));
  const Grid& found = tempo.grids.front();
  if (!listed(found.bpm * 2)) tempo.grids.push_back(grid_of(w, found.bpm * 2, std::fmod(found.first_beat_ms, found.beat_ms() / 2)));
  if (!listed(found.bpm / 2)) {
    // Which of every other beat carries the half tempo's beats: the one the fold prefers.
    const Fold half = fold(w, found.beat_ms() * 2);
    tempo.grids.push_back(grid_of(w, found.bpm / 2, half.phase_ms));
  }
  return tempo;
}
