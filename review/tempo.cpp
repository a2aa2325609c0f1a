#include "review/tempo.h"

#include <algorithm>
#include <cmath>

#include "review/offsets.h"

namespace {

constexpr double kMaxLagMs = 6000;       // the comb's reach: a dozen beats or more at every tempo
constexpr double kLagSigmaMs = 4;        // two onset pairs this far apart in lag still recur together
constexpr double kFoldSigmaMs = 4;       // the width of a beat when folding the whole song
constexpr double kScanStepBpm = 0.05;    // fine enough that the comb's peak is never stepped over
constexpr int kCandidates = 5;           // comb peaks refined by folding
constexpr double kRefineBpm = 0.3;       // the fold searches this far each side of a comb peak
constexpr double kMultipleComb = 0.85;   // a faster candidate combing this well against a slower multiple of it is the family
constexpr double kFasterAccents = 0.55;  // the double is the tempo when its off-beats' accents recur this well against the beats' 
constexpr double kIntegerShare = 0.98;   // an integer BPM folding this well against the exact one is taken
constexpr double kOnBeatMs = 20;         // an onset this close to a beat is on it
constexpr double kStrongestWeight = 4;   // one loud onset counts as at most this many typical ones
constexpr size_t kFewestOnsets = 8;

// Following the beats (a dynamic-programming beat tracker over the onsets, in 2 ms bins).
constexpr double kTrackBinMs = 2;
constexpr double kTrackSigmaMs = 5;       // an onset's reach for the tracker
constexpr double kShortestBeat = 0.65, kLongestBeat = 1.55;  // a beat may be this much of the song's own
constexpr double kShortestGuided = 0.8, kLongestGuided = 1.25;  // or of the first pass's map, in the second
constexpr double kJumpRatio = 1.6;        // a run this much faster or slower than the one before is the chain off its beat
constexpr double kTempoChangeCost = 6;    // per beat, times log(beat / the song's beat) squared
// Segments: beats on one line within kFitMs; a beat this far off the line ends it when the next one is too.
constexpr double kFitMs = 3.5;
constexpr double kRunFitMs = 2.5;        // a run of beats on one line: no grid beat strays further than a few ms from the music
constexpr int kShortestSegment = 4;       // beats; fewer fit any line and prove nothing
constexpr int kFoldedSegment = 16;        // beats; a segment this long gets its BPM from folding its onsets
constexpr double kLockedMs = 15;          // a grid beat with an onset this close is on the music
constexpr double kFaintBeat = 0.05;       // a tracked beat whose onset has this share of the typical one's squared level is not on its drum
constexpr int kFewestLockedBeats = 16;
constexpr double kFasterMapConfidence = 0.05;  // the double's map must lock this much more of its beats
constexpr int kOffRunBeats = 8;           // beats off the steady grid in a row: the tempo has moved
// Joining runs: two lines are kept apart only where they explain the beats better than one by more
// than the beats' own jitter would by chance (a penalty per extra line's terms, times log n).
constexpr double kLeastJitterMs = 0.5;    // a floor for the beats' measured jitter
constexpr double kMostJitterMs = 5;       // and its ceiling: beats strewn wider (speech, rubato) are no line's
constexpr double kStrayJitters = 2.5;       // a beat further off than this many jitters counts as this far
constexpr double kSplitPenalty = 5;       // an extra line's terms (its slope, offset and start)

struct Weighted {
  double ms;
  double weight;
};

// Strengths over their median, so the scores do not depend on the music's loudness.
std::vector<Weighted> weighted(const std::vector<Onset>& onsets, float (*strength)(const Onset&)) {
  std::vector<float> strengths;
  for (const Onset& o : onsets) strengths.push_back(strength(o));
  std::nth_element(strengths.begin(), strengths.begin() + strengths.size() / 2, strengths.end());
  double median = strengths[strengths.size() / 2];
  if (median <= 0) median = *std::max_element(strengths.begin(), strengths.end()) / 4;
  std::vector<Weighted> out;
  for (const Onset& o : onsets)
    out.push_back({o.ms, median > 0 ? std::min(kStrongestWeight, strength(o) / median) : 1.0});
  return out;
}

float attack(const Onset& o) { return o.strength; }

// Each onset weighed by its loudness among the loud ones (offsets.h).
std::vector<Weighted> accented(const std::vector<Onset>& onsets, float (*strength)(const Onset&)) {
  const std::vector<double> levels = loudness_levels(onsets, strength);
  std::vector<Weighted> out;
  for (size_t i = 0; i < onsets.size(); ++i) out.push_back({onsets[i].ms, levels[i]});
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

// The mean recurrence at the odd multiples of the beat: what a tempo has that its half has not.
double odd_comb(const std::vector<double>& lags, double beat_ms) {
  double sum = 0;
  int teeth = 0;
  for (double lag = beat_ms; lag <= kMaxLagMs; lag += 2 * beat_ms, ++teeth) sum += value_at(lags, lag);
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
  const double beat = 60000.0 / bpm;
  const double phase = settle_phase(onsets, beat, phase_ms);
  double first_beat_ms = phase;
  for (const Weighted& o : onsets)
    if (std::fabs(circular_gap(o.ms, phase, beat)) <= kOnBeatMs) {
      first_beat_ms = o.ms - circular_gap(o.ms, phase, beat);
      break;
    }
  return steady_grid(bpm, first_beat_ms);
}

bool same_tempo(double a, double b) { return std::fabs(a - b) <= 0.01 * b; }

// The beats, followed through the song: each beat's place is the best sum of
// onsets along a chain of beats whose lengths stay near the song's beat (a
// cost for every beat that strays). Steps and slow changes of tempo are
// followed; the half or double of the beat is outside the chain's reach.
std::vector<double> track_beats(const std::vector<Weighted>& onsets, double beat_ms, const TempoMap& guide = {}) {
  const double end_ms = onsets.back().ms + beat_ms;
  const size_t n = static_cast<size_t>(end_ms / kTrackBinMs) + 1;
  std::vector<double> envelope(n, 0.0);
  for (const Weighted& o : onsets) add_split(envelope, o.ms / kTrackBinMs, o.weight, false);
  envelope = smoothed(envelope, kTrackSigmaMs / kTrackBinMs, false);
  // The beat a chain's step is weighed against: the song's, or where a first pass found the tempo
  // changing, that pass's map there, within a narrower reach. A song slowing to 0.7 of its tempo
  // is otherwise followed on its off-beats at the end, as far from the song's beat and cheaper.
  struct Steps {
    int shortest, longest;
    std::vector<double> cost;
  };
  const auto steps_for = [&](double beat, double shortest_share, double longest_share) {
    Steps st{static_cast<int>(std::floor(shortest_share * beat / kTrackBinMs)),
             static_cast<int>(std::ceil(longest_share * beat / kTrackBinMs)), {}};
    st.cost.assign(static_cast<size_t>(st.longest + 1), 0.0);
    for (int d = st.shortest; d <= st.longest; ++d) {
      const double stray = std::log(d * kTrackBinMs / beat);
      st.cost[static_cast<size_t>(d)] = kTempoChangeCost * stray * stray;
    }
    return st;
  };
  std::vector<Steps> per_segment;
  if (guide.empty()) {
    per_segment.push_back(steps_for(beat_ms, kShortestBeat, kLongestBeat));
  } else {
    for (const TempoSegment& segment : guide) per_segment.push_back(steps_for(segment.beat_ms(), kShortestGuided, kLongestGuided));
  }
  std::vector<double> score(envelope);
  std::vector<int> from(n, -1);
  size_t segment = 0;
  for (size_t i = 0; i < n; ++i) {
    while (segment + 1 < guide.size() && guide[segment + 1].start_ms <= static_cast<double>(i) * kTrackBinMs) ++segment;
    const Steps& st = per_segment[segment];
    double best = 0;
    int best_from = -1;
    for (int d = st.shortest; d <= st.longest && static_cast<size_t>(d) <= i; ++d) {
      const double s = score[i - static_cast<size_t>(d)] - st.cost[static_cast<size_t>(d)];
      if (s > best) {
        best = s;
        best_from = static_cast<int>(i) - d;
      }
    }
    score[i] += best;
    from[i] = best_from;
  }
  // The chain ends at its best beat within the last beat of the music.
  size_t last = n - 1;
  for (size_t i = n - 1; i > 0 && static_cast<double>(n - 1 - i) * kTrackBinMs < 1.5 * beat_ms; --i)
    if (score[i] > score[last]) last = i;
  std::vector<double> beats;
  for (int i = static_cast<int>(last); i >= 0; i = from[static_cast<size_t>(i)]) beats.push_back(i * kTrackBinMs);
  std::reverse(beats.begin(), beats.end());
  return beats;
}

// Each tracked beat on the strongest onset within kLockedMs of it; none: NaN (the chain's own guess).
std::vector<double> beats_on_onsets(const std::vector<Weighted>& onsets, const std::vector<double>& beats) {
  std::vector<double> out, weights;
  auto it = onsets.begin();
  for (double b : beats) {
    while (it != onsets.end() && it->ms < b - kLockedMs) ++it;
    double at = NAN, strongest = 0;
    for (auto o = it; o != onsets.end() && o->ms <= b + kLockedMs; ++o)
      if (o->weight > strongest) {
        strongest = o->weight;
        at = o->ms;
      }
    out.push_back(at);
    weights.push_back(strongest);
  }
  // A beat whose strongest onset is a faint one (a tail, a drum lost in a chord's release and found
  // as two faint onsets around it, 10-20 ms off) is left to the chain.
  std::vector<double> sorted;
  for (size_t i = 0; i < out.size(); ++i)
    if (!std::isnan(out[i])) sorted.push_back(weights[i]);
  if (sorted.empty()) return out;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
  const double typical = sorted[sorted.size() / 2];
  for (size_t i = 0; i < out.size(); ++i)
    if (weights[i] < kFaintBeat * typical) out[i] = NAN;
  return out;
}

struct Line {
  double at0 = 0, beat = 0;  // time of beat index 0 of the segment, the beat's length
  double at(double k) const { return at0 + k * beat; }
};

// The least-squares line through the beats [first, last] that sit on onsets.
bool fit_line(const std::vector<double>& beats, size_t first, size_t last, Line& line) {
  double n = 0, sk = 0, st = 0, skk = 0, skt = 0;
  for (size_t i = first; i <= last; ++i) {
    if (std::isnan(beats[i])) continue;
    const double k = static_cast<double>(i - first);
    n += 1;
    sk += k;
    st += beats[i];
    skk += k * k;
    skt += k * beats[i];
  }
  const double det = n * skk - sk * sk;
  if (n < 2 || det <= 0) return false;
  line.beat = (n * skt - sk * st) / det;
  line.at0 = (st - line.beat * sk) / n;
  return line.beat > 0;
}

// Where the beats around beat i put it: a parabola through three beats each side (i left out)
// follows a slowing or a drift within a millisecond; NaN where fewer than five are measured or the
// parabola misses one of them by more than kFitMs (a step change of tempo, onsets off the beat).
double curve_at(const std::vector<double>& beats, size_t i) {
  constexpr int kSide = 3;
  std::vector<std::pair<double, double>> points;
  double origin = NAN;
  for (int k = -kSide; k <= kSide; ++k) {
    const long j = static_cast<long>(i) + k;
    if (k == 0 || j < 0 || j >= static_cast<long>(beats.size()) || std::isnan(beats[static_cast<size_t>(j)])) continue;
    if (std::isnan(origin)) origin = beats[static_cast<size_t>(j)];
    points.push_back({static_cast<double>(k), beats[static_cast<size_t>(j)] - origin});
  }
  if (points.size() < 5) return NAN;
  // Least squares t = a + b k + c k^2: the normal equations, by Gauss-Jordan (positive definite).
  double m[3][4] = {};
  for (const auto& [k, t] : points) {
    const double row[3] = {1, k, k * k};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += row[r] * row[c];
      m[r][3] += row[r] * t;
    }
  }
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) {
      if (r == c) continue;
      const double f = m[r][c] / m[c][c];
      for (int k = c; k < 4; ++k) m[r][k] -= f * m[c][k];
    }
  const double a = m[0][3] / m[0][0], b = m[1][3] / m[1][1], c = m[2][3] / m[2][2];
  for (const auto& [k, t] : points)
    if (std::fabs(a + b * k + c * k * k - t) > kFitMs) return NAN;
  return origin + a;
}

// A beat with no onset of its drum, or one out of place (a drum lost in a chord's release and
// found as two faint onsets around it, 10-20 ms off), goes where the beats around it put it,
// rather than where the chain guessed it: a line through a drifting tempo ended at such a beat
// would put it several ms off.
std::vector<double> settled(const std::vector<double>& beats) {
  std::vector<double> out = beats;
  for (size_t i = 0; i < beats.size(); ++i) {
    const double curve = curve_at(beats, i);
    if (!std::isnan(curve) && (std::isnan(beats[i]) || std::fabs(beats[i] - curve) > 2 * kFitMs)) out[i] = curve;
  }
  return out;
}

struct Piece {
  size_t first, last;  // beat indices, the last shared with the next piece
  Line line;
  bool fitted;         // kShortestSegment beats or more on one line
};

// The beats cut into runs that each lie on one line within kRunFitMs: a run ends
// where a beat and the one after it both fall off the line so far; a beat off
// it alone is an onset out of place (a chord's tail before the drum) and left
// out of the line. Beats no run of kShortestSegment takes in go by
// themselves, beat to beat.
std::vector<Piece> cut_into_lines(std::vector<double> beats, const std::vector<double>& guessed) {
  std::vector<Piece> pieces;
  size_t first = 0;
  const auto off = [&](const Line& line, size_t start, size_t i) {
    return !std::isnan(beats[i]) && std::fabs(beats[i] - line.at(static_cast<double>(i - start))) > kRunFitMs;
  };
  const auto start_run = [&](size_t from, Line& line) {
    const size_t to = from + kShortestSegment - 1;
    if (to >= beats.size() || !fit_line(beats, from, to, line)) return false;
    // One beat may be out of place; the others must lie on their line.
    size_t worst = from;
    double worst_off = -1;
    for (size_t i = from; i <= to; ++i)
      if (!std::isnan(beats[i]) && std::fabs(beats[i] - line.at(static_cast<double>(i - from))) > worst_off) {
        worst_off = std::fabs(beats[i] - line.at(static_cast<double>(i - from)));
        worst = i;
      }
    if (worst_off <= kRunFitMs) return true;
    if (worst == from) return false;  // a run starts on a beat of its own
    const double kept = beats[worst];
    beats[worst] = NAN;
    bool on = fit_line(beats, from, to, line);
    for (size_t i = from; on && i <= to; ++i) on = !off(line, from, i);
    if (!on) beats[worst] = kept;
    return on;
  };
  while (first + 1 < beats.size()) {
    size_t last = first + 1;
    Line line;
    const bool fitted = start_run(first, line);
    if (fitted) {
      last = first + kShortestSegment - 1;
      while (last + 1 < beats.size()) {
        Line so_far;
        fit_line(beats, first, last, so_far);
        if (off(so_far, first, last + 1)) {
          // Off alone, it is an onset out of place; the next measured beat off too, the line has ended.
          size_t next = last + 2;
          while (next < beats.size() && std::isnan(beats[next])) ++next;
          if (next >= beats.size() || off(so_far, first, next)) break;
          beats[last + 1] = NAN;
        }
        ++last;
      }
      fit_line(beats, first, last, line);
    } else {
      const double a = std::isnan(beats[first]) ? guessed[first] : beats[first];
      const double b = std::isnan(beats[last]) ? guessed[last] : beats[last];
      line = {a, b - a};
    }
    pieces.push_back({first, last, line, fitted});
    first = last;
  }
  return pieces;
}

// Of all the grid's beats over the music, the share that sit on an onset
// within a run of steady beats, above the share that onsets this dense would
// give at random.
double locked_share(const TempoMap& map, const std::vector<Onset>& onsets, double from_ms, double to_ms,
                    const std::vector<std::pair<double, double>>& fitted, int& locked) {
  const std::vector<double> beats = points_between(map, from_ms, to_ms, 1);
  locked = 0;
  size_t j = 0;
  for (double b : beats) {
    const bool in_run = std::any_of(fitted.begin(), fitted.end(), [&](const auto& f) { return b >= f.first && b <= f.second; });
    while (j < onsets.size() && onsets[j].ms < b - kLockedMs) ++j;
    if (in_run && j < onsets.size() && onsets[j].ms <= b + kLockedMs) ++locked;
  }
  if (beats.empty() || to_ms <= from_ms) return 0;
  size_t inside = 0;
  for (const Onset& o : onsets) inside += o.ms >= from_ms && o.ms <= to_ms;
  const double chance = 1 - std::exp(-static_cast<double>(inside) / (to_ms - from_ms) * 2 * kLockedMs);
  const double share = static_cast<double>(locked) / static_cast<double>(beats.size());
  return chance < 1 ? std::clamp((share - chance) / (1 - chance), 0.0, 1.0) : 0.0;
}

// The onsets within [from, to).
std::vector<Weighted> between(const std::vector<Weighted>& onsets, double from_ms, double to_ms) {
  std::vector<Weighted> out;
  for (const Weighted& o : onsets)
    if (o.ms >= from_ms && o.ms < to_ms) out.push_back(o);
  return out;
}

// A fitted run long enough gets its BPM and beats from folding its own onsets,
// as the whole song does when steady.
Line folded_line(const std::vector<Weighted>& onsets, const std::vector<double>& lags, const Line& line, double beats) {
  const std::vector<Weighted> inside = between(onsets, line.at(-0.5), line.at(beats + 0.5));
  if (inside.size() < kFewestOnsets) return line;
  const Candidate c = refine(inside, lags, 60000.0 / line.beat);
  if (!same_tempo(c.bpm, 60000.0 / line.beat)) return line;
  const double beat = 60000.0 / c.bpm;
  const double phase = settle_phase(inside, beat, c.fold.phase_ms);
  return {line.at0 + circular_gap(phase, line.at0, beat), beat};
}

// A beat's own stray from the tempo, robustly: second differences of the beats cancel a slow
// change of tempo (their spread is sqrt(6) times a beat's), and their median absolute value
// ignores the few where the tempo steps.
double beat_jitter(const std::vector<double>& beats) {
  std::vector<double> d;
  for (size_t i = 1; i + 1 < beats.size(); ++i)
    if (!std::isnan(beats[i - 1]) && !std::isnan(beats[i]) && !std::isnan(beats[i + 1]))
      d.push_back(std::fabs(beats[i + 1] - 2 * beats[i] + beats[i - 1]));
  if (d.size() < kFewestOnsets) return kLeastJitterMs;
  std::nth_element(d.begin(), d.begin() + static_cast<long>(d.size() / 2), d.end());
  return std::clamp(1.4826 * d[d.size() / 2] / std::sqrt(6.0), kLeastJitterMs, kMostJitterMs);
}

// How badly one line fits the beats [first, last]: squared residuals in jitters, each at most
// kStrayJitters squared so that a beat out of place weighs like a few, not like a trend; two
// measured beats in a row that far off are a trend, and no line fits (infinity), as when the first
// or the last is.
double misfit(const std::vector<double>& beats, size_t first, size_t last, double jitter, int& measured) {
  measured = 0;
  Line line;
  if (!fit_line(beats, first, last, line)) return 0;
  double sum = 0;
  bool was_off = false;
  for (size_t i = first; i <= last; ++i) {
    if (std::isnan(beats[i])) continue;
    const double r = (beats[i] - line.at(static_cast<double>(i - first))) / jitter;
    const bool off = std::fabs(r) > kStrayJitters;
    // Two in a row, or the first or last beat: the line has left the beats (a slowing begins).
    if (off && (was_off || measured == 0)) return INFINITY;
    was_off = off;
    sum += std::min(r * r, kStrayJitters * kStrayJitters);
    ++measured;
  }
  return was_off ? INFINITY : sum;
}

// The beats with each one out of place left out (NaN): a beat further than kStrayJitters jitters
// from the line through the beats around it, where those all lie on that line (the chain on an
// onset before the drum). Where the tempo curves the neighbours leave the line too, and every
// beat is kept.
std::vector<double> without_strays(const std::vector<double>& beats, double jitter) {
  constexpr size_t kSide = 3;
  std::vector<double> out = beats;
  for (size_t i = kSide; i + kSide < beats.size(); ++i) {
    if (std::isnan(beats[i])) continue;
    std::vector<double> around(beats.begin() + static_cast<long>(i - kSide), beats.begin() + static_cast<long>(i + kSide) + 1);
    around[kSide] = NAN;
    Line line;
    if (std::count_if(around.begin(), around.end(), [](double b) { return !std::isnan(b); }) < 4 ||
        !fit_line(around, 0, around.size() - 1, line))
      continue;
    bool neighbours_on = true;
    for (size_t k = 0; k < around.size(); ++k)
      if (!std::isnan(around[k]) && std::fabs(around[k] - line.at(static_cast<double>(k))) > kStrayJitters * jitter) neighbours_on = false;
    if (neighbours_on && std::fabs(beats[i] - line.at(static_cast<double>(kSide))) > kStrayJitters * jitter) out[i] = NAN;
  }
  return out;
}

// Neighbouring pieces joined while one line explains their beats about as well as two: the two
// lines' better fit must exceed what the beats' jitter gives by chance (a penalty growing with
// log n). Played music strays a few ms either side of a steady line without a trend; a drifting
// or slowing tempo bends the line far beyond its jitter, and stays cut.
std::vector<Piece> joined(std::vector<Piece> pieces, const std::vector<double>& measured_beats) {
  const double jitter = beat_jitter(measured_beats);
  const std::vector<double> beats = without_strays(measured_beats, jitter);
  const auto gain = [&](size_t i) {
    int n = 0, na = 0, nb = 0;
    const double one = misfit(beats, pieces[i].first, pieces[i + 1].last, jitter, n);
    const double two = misfit(beats, pieces[i].first, pieces[i].last, jitter, na) +
                       misfit(beats, pieces[i + 1].first, pieces[i + 1].last, jitter, nb);
    if (n < 2 || std::isinf(one)) return 0.0;
    return one - two - kSplitPenalty * std::log(static_cast<double>(n));
  };
  for (;;) {
    size_t best = pieces.size();
    double best_gain = 0;
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      const double g = gain(i);
      if (g < best_gain) {
        best_gain = g;
        best = i;
      }
    }
    if (best == pieces.size()) break;
    Piece& a = pieces[best];
    a.last = pieces[best + 1].last;
    Line line;
    if (fit_line(beats, a.first, a.last, line)) {
      a.line = line;
      a.fitted = true;
    }
    pieces.erase(pieces.begin() + static_cast<long>(best) + 1);
  }
  return pieces;
}

// Where the chain slips a beat (two beats of one and a half, or four where three belong) between
// beats that keep one tempo either side, the beats are counted again: the slip's beats are left
// unmeasured and a line runs on through it instead of breaking twice.
void mend_slips(std::vector<double>& beats, std::vector<double>& guessed) {
  constexpr size_t kSide = 4, kLongestSlip = 4;
  constexpr double kSameBeat = 0.12, kWholeBeats = 0.15;
  const auto steady_beat = [&](size_t from) {  // the median of kSide intervals from `from`, or 0
    std::vector<double> d;
    for (size_t k = from; k < from + kSide; ++k) d.push_back(guessed[k + 1] - guessed[k]);
    std::sort(d.begin(), d.end());
    const double median = (d[kSide / 2 - 1] + d[kSide / 2]) / 2;
    for (double x : d)
      if (std::fabs(x / median - 1) > kSameBeat) return 0.0;
    return median;
  };
  for (size_t i = kSide; i + kSide + 1 < guessed.size(); ++i) {
    const double before = steady_beat(i - kSide);
    if (before == 0) continue;
    for (size_t m = 1; m <= kLongestSlip && i + m + kSide < guessed.size(); ++m) {
      const double after = steady_beat(i + m);
      if (after == 0 || std::fabs(after / before - 1) > kSameBeat) continue;
      const double beat = (before + after) / 2, span = (guessed[i + m] - guessed[i]) / beat;
      const double n = std::round(span);
      if (n < 1 || std::fabs(span - n) > kWholeBeats || static_cast<size_t>(n) == m) continue;
      std::vector<double> b(beats.begin(), beats.begin() + static_cast<long>(i) + 1), g(guessed.begin(), guessed.begin() + static_cast<long>(i) + 1);
      for (int k = 1; k < static_cast<int>(n); ++k) {
        b.push_back(NAN);
        g.push_back(guessed[i] + k * (guessed[i + m] - guessed[i]) / n);
      }
      b.insert(b.end(), beats.begin() + static_cast<long>(i + m), beats.end());
      g.insert(g.end(), guessed.begin() + static_cast<long>(i + m), guessed.end());
      beats.swap(b);
      guessed.swap(g);
      i += static_cast<size_t>(n) - 1;
      break;
    }
  }
}

// The map of the tracked beats: one segment per run of beats on a line. Beats
// left over before the first run and after the last go with the runs beside
// them; `fitted` marks the times the runs cover.
TempoMap map_of(const std::vector<Weighted>& onsets, const std::vector<double>& lags, std::vector<double> beats,
                std::vector<double> guessed, std::vector<std::pair<double, double>>& fitted) {
  mend_slips(beats, guessed);
  std::vector<Piece> pieces = joined(cut_into_lines(beats, guessed), beats);
  // The last beats (a final slowing) go beat to beat while each is on an onset and near the tempo before.
  size_t tail = pieces.size();
  while (tail > 0 && !pieces[tail - 1].fitted) --tail;
  if (pieces.size() - tail < 2) pieces.resize(tail);  // one beat off at the very end proves nothing
  for (size_t i = tail; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    if (i == 0 || std::isnan(beats[p.first]) || std::isnan(beats[p.last]) ||
        std::fabs(p.line.beat / pieces[i - 1].line.beat - 1) > 0.1) {
      pieces.resize(i);
      break;
    }
  }
  while (!pieces.empty() && !pieces.back().fitted && pieces.size() == tail) pieces.pop_back();
  size_t lead = 0;
  while (lead < pieces.size() && !pieces[lead].fitted) ++lead;
  std::vector<Line> lines;
  std::vector<double> lengths;
  for (size_t i = lead; i < pieces.size(); ++i) {
    const Piece& p = pieces[i];
    Line line = p.line;
    const double length = static_cast<double>(p.last - p.first);
    if (p.fitted && length >= kFoldedSegment) line = folded_line(onsets, lags, line, length);
    // A piece beat to beat (a slowing too curved for a line of four) counts as steady where its
    // first beat lies on the curve of the beats around it.
    const double curve = curve_at(beats, p.first);
    const bool smooth = !std::isnan(beats[p.first]) && !std::isnan(curve) && std::fabs(curve - beats[p.first]) <= kFitMs;
    if (p.fitted || smooth) fitted.push_back({line.at(-0.5), line.at(length + 0.5)});
    lines.push_back(line);
    lengths.push_back(length);
  }
  // Where two runs meet, their lines each put the shared beat a little apart (a short run's line
  // through a curving tempo most of all at its ends): the meeting is the two weighed by their
  // beats, and each segment's BPM spans its beats to the next one's start exactly, so no beat
  // line stands a few ms beside the next segment's first.
  std::vector<double> starts;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i == 0) {
      starts.push_back(lines[0].at(0));
      continue;
    }
    const double end = lines[i - 1].at(lengths[i - 1]), begin = lines[i].at(0);
    starts.push_back((end * lengths[i - 1] + begin * lengths[i]) / (lengths[i - 1] + lengths[i]));
  }
  TempoMap map;
  for (size_t i = 0; i < lines.size(); ++i) {
    const double beat = i + 1 < lines.size() ? (starts[i + 1] - starts[i]) / lengths[i] : lines[i].beat;
    if (!(beat > 0) || (!map.empty() && starts[i] <= map.back().start_ms + 1)) continue;
    // A run at about the half or double of the one before is the chain on the off-beats: the map
    // ends there (the tempo before it goes on) rather than follow it.
    if (!map.empty() && (beat > kJumpRatio * map.back().beat_ms() || beat * kJumpRatio < map.back().beat_ms())) break;
    map.push_back({starts[i], 60000.0 / beat});
  }
  return map;
}

TempoMap scaled(const TempoMap& map, double factor) {
  TempoMap out = map;
  for (TempoSegment& s : out) s.bpm *= factor;
  return out;
}

}  // namespace

Tempo find_tempo(const std::vector<Onset>& onsets) {
  Tempo tempo;
  if (onsets.size() < kFewestOnsets) return tempo;
  const std::vector<Weighted> w = weighted(onsets, attack);
  const std::vector<Weighted> accents = accented(onsets, accent);
  const std::vector<double> lags = recurrence(w);
  const std::vector<double> accent_lags = recurrence(accents);

  std::vector<std::pair<double, double>> scan;  // (bpm, comb)
  for (double bpm = kSlowestBpm; bpm <= kFastestBpm + 1e-9; bpm += kScanStepBpm)
    scan.push_back({bpm, comb(lags, 60000.0 / bpm)});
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

  // The octave from the accents: from the slowest of the tempo's octaves in range, the double is
  // taken while its accents recur nearly as strongly (every beat a drum or a chord); where the
  // double's off-beats are only cymbals they do not.
  // A beat recurs at every multiple, so its third or half combs alike: of candidates that comb
  // nearly as well, the fastest of them the others are multiples of is the tempo's family.
  Candidate family = candidates.front();
  for (bool changed = true; changed;) {
    changed = false;
    for (const Candidate& c : candidates)
      if ((same_tempo(c.bpm, family.bpm * 2) || same_tempo(c.bpm, family.bpm * 3)) && c.comb >= kMultipleComb * family.comb) {
        family = c;
        changed = true;
      }
  }
  double octave = family.bpm;
  while (octave / 2 >= kSlowestBpm - 1e-9) octave /= 2;
  while (octave * 2 <= kFastestBpm + 1e-9 &&
         odd_comb(accent_lags, 30000.0 / octave) >= kFasterAccents * comb(accent_lags, 60000.0 / octave))
    octave *= 2;
  const Candidate best = same_tempo(octave, family.bpm) ? family : refine(w, lags, octave);

  // The beats followed through the song at a tempo, cut into steady runs.
  const std::vector<Weighted> loudness = accented(onsets, attack);
  struct Reading {
    TempoMap map;
    Grid steady;
    bool whole_song = false;
    double confidence = 0;
    bool steady_tempo = false;
  };
  const auto read_at = [&](const Candidate& best) {
    Reading reading;
    std::vector<double> beats, guessed;  // from the first to the last beat on an onset
    const auto follow = [&](const TempoMap& guide) {
      const std::vector<double> tracked = track_beats(w, 60000.0 / best.bpm, guide);
      const std::vector<double> on_onsets = beats_on_onsets(loudness, tracked);
      size_t first = 0, last = tracked.size();
      while (first < last && std::isnan(on_onsets[first])) ++first;
      while (last > first && std::isnan(on_onsets[last - 1])) --last;
      beats = settled(std::vector<double>(on_onsets.begin() + static_cast<long>(first), on_onsets.begin() + static_cast<long>(last)));
      guessed.assign(tracked.begin() + static_cast<long>(first), tracked.begin() + static_cast<long>(last));
      return last - first >= static_cast<size_t>(kFewestLockedBeats);
    };
    if (!follow({})) return reading;

    // A song steady from end to end is one segment, its BPM and beats from folding all its onsets:
    // most of its beats on the folded grid, and those off it scattered (the chain on an off-beat
    // for a beat or two, in played music one beat in six), never a run of them where the tempo
    // steps, slows or drifts away.
    reading.steady = grid_of(w, best.bpm, best.fold.phase_ms);
    int steady_off = 0, steady_on = 0, off_run = 0, longest_off_run = 0;
    const TempoMap& one = reading.steady.map;
    for (double b : beats) {
      if (std::isnan(b)) continue;
      const bool on = std::fabs(b - nearest_point_ms(one, b, 1)) <= kFitMs;
      (on ? steady_on : steady_off)++;
      off_run = on ? 0 : off_run + 1;
      longest_off_run = std::max(longest_off_run, off_run);
    }
    std::vector<std::pair<double, double>> fitted;
    reading.whole_song = steady_off * 10 <= steady_on + steady_off ||
                         (steady_off * 4 <= steady_on + steady_off && longest_off_run < kOffRunBeats);
    TempoMap map = reading.whole_song ? one : map_of(w, lags, beats, guessed, fitted);
    if (map.size() > 1) {
      // Followed again along the map found: each beat weighed against the tempo there.
      const TempoMap guide = map;
      if (!follow(guide)) return reading;
      fitted.clear();
      map = map_of(w, lags, beats, guessed, fitted);
    }
    if (map.empty()) return reading;
    if (map.size() == 1 && !reading.whole_song) map = one;
    if (reading.whole_song) fitted.push_back({guessed.front() - 1, guessed.back() + 1});

    int locked = 0;
    reading.confidence = locked_share(map, onsets, guessed.front() - 1, guessed.back() + 1, fitted, locked);
    reading.steady_tempo = reading.confidence >= kSteadyConfidence && locked >= kFewestLockedBeats;
    reading.map = map;
    return reading;
  };
  Reading reading = read_at(best);
  // Where the tempo changes, the octave the accents chose for the whole song may be the half of
  // one part's (a song at 187.5 then 150 combs best at 75): a chain at half the beat wanders
  // between its beats, and the double's map, clearly more of its beats on the music, is the one.
  if (reading.steady_tempo && !reading.whole_song && octave * 2 <= kFastestBpm + 1e-9) {
    const Reading faster = read_at(refine(w, lags, octave * 2));
    if (faster.steady_tempo && faster.confidence >= reading.confidence + kFasterMapConfidence) reading = faster;
  }
  tempo.confidence = reading.confidence;
  tempo.steady = reading.steady_tempo;
  if (!tempo.steady) return tempo;
  const TempoMap& map = reading.map;
  const Grid& steady = reading.steady;

  tempo.grids.push_back(map.size() == 1 ? steady : Grid{map});
  const auto listed = [&](double bpm) {
    return std::any_of(tempo.grids.begin(), tempo.grids.end(), [&](const Grid& g) { return same_tempo(g.bpm(), bpm); });
  };
  if (map.size() == 1) {
    for (const Candidate& c : candidates)
      if (!listed(c.bpm) && !listed(c.bpm * 2) && !listed(c.bpm / 2) && tempo.grids.size() < 3)
        tempo.grids.push_back(grid_of(w, c.bpm, c.fold.phase_ms));
  }
  const Grid found = tempo.grids.front();
  if (map.size() > 1) {
    tempo.grids.push_back(Grid{scaled(map, 2)});
    tempo.grids.push_back(Grid{scaled(map, 0.5)});
    return tempo;
  }
  if (!listed(found.bpm() * 2))
    tempo.grids.push_back(grid_of(w, found.bpm() * 2, std::fmod(found.first_beat_ms(), found.beat_ms() / 2)));
  if (!listed(found.bpm() / 2)) {
    // Which of every other beat carries the half tempo's beats: the one the fold prefers.
    const Fold half = fold(w, found.beat_ms() * 2);
    tempo.grids.push_back(grid_of(w, found.bpm() / 2, half.phase_ms));
  }
  return tempo;
}
