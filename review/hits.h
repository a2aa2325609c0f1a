// hits.h — note times in the music, and the hit sounds mixed into it.
//
// Frame f of a take is f x 1000 / 60 ms of music, which at 44100 Hz is
// exactly sample frame f x 735: hit sounds land on the very sample.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "review/take.h"

constexpr int kSamplesPerFrame = 735;  // 44100 / 60

inline int64_t note_sample(int frame) { return static_cast<int64_t>(frame) * kSamplesPerFrame; }
inline double note_ms(int frame) { return frame * 1000.0 / 60.0; }
inline int nearest_frame(double ms) { return static_cast<int>(std::lround(ms * 60.0 / 1000.0)); }

std::vector<int16_t> make_hit_sound();  // mono: a short bright tick that starts at full strength on its first sample
// Adds the hit sound at every note into interleaved stereo; the part of a hit
// outside the music is left out, and sums are clipped to 16 bits.
void mix_hits(std::vector<int16_t>& stereo, const std::vector<TakeNote>& notes, const std::vector<int16_t>& hit);
