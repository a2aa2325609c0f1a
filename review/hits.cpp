/*
 * Synthesises a decaying cosine tick and adds it to the music at each note's sample frame. The mix
 * is done in place, so hits that overlap add up.
 */
#include "review/hits.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kRate = 44100.0;
constexpr double kToneHz = 2000.0;
constexpr double kDecayMs = 6.0;
constexpr double kLengthMs = 40.0;
constexpr double kLevel = 12000.0;
}  // namespace

std::vector<int16_t> make_hit_sound() {
  // 44100 x 40 / 1000 = 1764 samples; by then the decay has brought the level from 12000 to about
  // 15, so the cut is faint.
  const int length = static_cast<int>(kRate * kLengthMs / 1000.0);
  std::vector<int16_t> hit(static_cast<size_t>(length));
  const double pi = std::acos(-1.0);
  for (int i = 0; i < length; ++i) {
    const double t = i / kRate;
    // A cosine starts at its peak: the tick is at full strength on the note's own sample.
    const double value = kLevel * std::exp(-t * 1000.0 / kDecayMs) * std::cos(2.0 * pi * kToneHz * t);
    hit[static_cast<size_t>(i)] = static_cast<int16_t>(std::lround(value));
  }
  return hit;
}

void mix_hits(std::vector<int16_t>& stereo, const std::vector<TakeNote>& notes, const std::vector<int16_t>& hit) {
  const int64_t frames = static_cast<int64_t>(stereo.size() / 2);
  for (const TakeNote& note : notes) {
    const int64_t start = note_sample(note.frame);
    for (size_t i = 0; i < hit.size(); ++i) {
      const int64_t at = start + static_cast<int64_t>(i);
      // A note before the music skips only its early samples; past the end, later ones cannot fit
      // either.
      if (at < 0) continue;
      if (at >= frames) break;
      for (int channel = 0; channel < 2; ++channel) {
        int16_t& sample = stereo[static_cast<size_t>(at * 2 + channel)];
        // Summed as int before clipping: 30000 + 12000 gives 32767 instead of wrapping negative.
        sample = static_cast<int16_t>(std::clamp<int32_t>(sample + hit[i], INT16_MIN, INT16_MAX));
      }
    }
  }
}
