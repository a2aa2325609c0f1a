// pcm_format.h — the one format every decoder delivers and the mixer plays:
// interleaved signed 16-bit stereo at 44.1 kHz.
#pragma once

constexpr int kMixRate = 44100;
constexpr int kMixChannels = 2;
