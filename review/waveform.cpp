/*
 * Turns 16-bit stereo samples into a pyramid of bins that can be read quickly at any scale.
 * make_waveform fills the finest level in one pass, running each folded sample through the band
 * filters, then builds each coarser level by merging neighbouring bins of the one before.
 * waveform_span picks a level and merges the few bins that touch its span, and waveform_columns
 * calls it once per column. The readers take the Waveform as const and keep no state.
 */
#include "review/waveform.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kLowTop = 250, kHighBottom = 4000;  // Hz: the bands' crossovers
constexpr double kPi = 3.14159265358979323846, kButterworthQ = 0.70710678118654752440;

// A second-order Butterworth section (the audio EQ cookbook's): 12 dB per octave past its corner,
// enough to tell a kick from a snare from a hi-hat, and each band filtered on its own, so no band
// is another's leftover.
struct Biquad {
  // z1 and z2 carry the filter's memory from one sample to the next, so each instance serves one
  // stream, fed in order.
  double b0 = 0, b1 = 0, b2 = 0, a1 = 0, a2 = 0, z1 = 0, z2 = 0;
  Biquad(double hz, bool high_pass) {
    const double w = 2 * kPi * hz / kPcmRate, alpha = std::sin(w) / (2 * kButterworthQ), c = std::cos(w);
    // Dividing the coefficients by a0 here lets the per-sample step do without it.
    const double a0 = 1 + alpha;
    b1 = (high_pass ? -(1 + c) : 1 - c) / a0;
    b0 = b2 = (high_pass ? (1 + c) / 2 : (1 - c) / 2) / a0;
    a1 = -2 * c / a0;
    a2 = (1 - alpha) / a0;
  }
  double operator()(double x) {
    const double y = b0 * x + z1;
    // z1 needs the z2 of the previous sample, so it is updated before z2.
    z1 = b1 * x - a1 * y + z2;
    z2 = b2 * x - a2 * y;
    return y;
  }
};

// Only the top is clamped, since callers pass magnitudes; a filter's overshoot could otherwise
// pass 65535 and wrap.
uint16_t peak_of(double x) { return static_cast<uint16_t>(std::min(65535.0, x)); }

}  // namespace

WaveBin merge_bins(const WaveBin& a, const WaveBin& b) {
  WaveBin m;
  m.min = std::min(a.min, b.min);
  m.max = std::max(a.max, b.max);
  m.low = std::max(a.low, b.low);
  m.mid = std::max(a.mid, b.mid);
  m.high = std::max(a.high, b.high);
  return m;
}

Waveform make_waveform(const PcmBuffer& pcm) {
  Waveform w;
  w.frames = static_cast<int64_t>(pcm.size() / kPcmChannels);
  if (w.frames == 0) return w;
  // Rounded up so a partial last bin counts: 100 frames make (100 + 63) / 64 = 2 bins, the second
  // holding 36 frames.
  std::vector<WaveBin> bins(static_cast<size_t>((w.frames + kWaveBinFrames - 1) / kWaveBinFrames));
  // The filters live outside the bin loop so their memory runs on across bin edges; restarting
  // them per bin would add false peaks. The middle band passes through two in series.
  Biquad low(kLowTop, false), mid_above(kLowTop, true), mid_below(kHighBottom, false), high(kHighBottom, true);
  for (size_t b = 0; b < bins.size(); ++b) {
    WaveBin& bin = bins[b];
    const int64_t end = std::min<int64_t>(w.frames, static_cast<int64_t>(b + 1) * kWaveBinFrames);
    int lowest = 32767, highest = -32768;
    double low_peak = 0, mid_peak = 0, high_peak = 0;
    for (int64_t f = static_cast<int64_t>(b) * kWaveBinFrames; f < end; ++f) {
      const size_t i = static_cast<size_t>(f) * 2;
      const int x = (pcm[i] + pcm[i + 1]) / 2;
      lowest = std::min(lowest, x);
      highest = std::max(highest, x);
      const double v = x;
      low_peak = std::max(low_peak, std::fabs(low(v)));
      mid_peak = std::max(mid_peak, std::fabs(mid_below(mid_above(v))));
      high_peak = std::max(high_peak, std::fabs(high(v)));
    }
    bin.min = static_cast<int16_t>(lowest);
    bin.max = static_cast<int16_t>(highest);
    bin.low = peak_of(low_peak);
    bin.mid = peak_of(mid_peak);
    bin.high = peak_of(high_peak);
    w.loudest[0] = std::max(w.loudest[0], int{bin.low});
    w.loudest[1] = std::max(w.loudest[1], int{bin.mid});
    w.loudest[2] = std::max(w.loudest[2], int{bin.high});
    // Negated as an int, because 32768 does not fit in int16_t.
    w.loudest_signal = std::max({w.loudest_signal, -lowest, highest});
  }
  // A band far quieter than the others (a song without hi-hats) is not stretched to full size:
  // what leaks into it would look like hits.
  const int floor = std::max({w.loudest[0], w.loudest[1], w.loudest[2]}) / 8;
  // With peaks 16000, 8000 and 400 the floor is 2000, so the third becomes 2000. The 1 keeps
  // silent music from causing a division by zero when drawn.
  for (int& loudest : w.loudest) loudest = std::max({loudest, floor, 1});
  w.levels.push_back(std::move(bins));
  while (w.levels.back().size() > 1) {
    const std::vector<WaveBin>& finer = w.levels.back();
    std::vector<WaveBin> coarser((finer.size() + 1) / 2);
    for (size_t b = 0; b < coarser.size(); ++b)
      coarser[b] = 2 * b + 1 < finer.size() ? merge_bins(finer[2 * b], finer[2 * b + 1]) : finer[2 * b];
    // push_back may move the levels, so finer must not be used after this.
    w.levels.push_back(std::move(coarser));
  }
  return w;
}

WaveBin waveform_span(const Waveform& w, double from_ms, double to_ms) {
  if (w.levels.empty()) return {};
  const double from = std::max(0.0, from_ms * kPcmRate / 1000), to = std::min<double>(w.frames, to_ms * kPcmRate / 1000);
  if (!(to > from)) return {};
  // The coarsest level whose bins fit four times into the span (level 0 for a span shorter than that).
  size_t level = 0;
  while (level + 1 < w.levels.size() && static_cast<double>(kWaveBinFrames << (level + 1)) * 4 <= to - from) ++level;
  // A span of 1000 frames reads level 1: four bins of 128 fit, four of 256 do not.
  const double bin_frames = static_cast<double>(kWaveBinFrames << level);
  const std::vector<WaveBin>& bins = w.levels[level];
  const size_t first = static_cast<size_t>(from / bin_frames);
  // The end is exclusive, so a span ending exactly on a bin's edge leaves the next bin out. to is
  // above 0 here, so the subtraction cannot wrap.
  const size_t last = std::min(bins.size() - 1, static_cast<size_t>(std::ceil(to / bin_frames)) - 1);
  // Starts from a real bin, as an all-zero one would pull min and max towards 0.
  WaveBin sum = bins[first];
  for (size_t b = first + 1; b <= last; ++b) sum = merge_bins(sum, bins[b]);
  return sum;
}

std::vector<WaveBin> waveform_columns(const Waveform& w, double from_ms, double ms_per_column, int count) {
  std::vector<WaveBin> columns(static_cast<size_t>(std::max(0, count)));
  for (size_t c = 0; c < columns.size(); ++c) {
    const double start = from_ms + static_cast<double>(c) * ms_per_column;
    columns[c] = waveform_span(w, start, start + ms_per_column);
  }
  return columns;
}
