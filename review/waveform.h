// waveform.h — the music's envelope in three bands, summarised for drawing at any time scale.
//
// The music (both channels folded to one, without the hit sounds) is split by simple
// filters into low (below about 250 Hz: kicks, bass), mid (250 Hz to 4 kHz: snares, voices)
// and high (above 4 kHz: hi-hats, cymbals). Each fixed bin of kWaveBinFrames sample frames
// keeps the folded signal's extremes and each band's peak; every next level of the pyramid
// halves the bins, up to the whole song in one. A span of any length is read from the
// coarsest level whose bins still fit a few times into it, so a column of the screen costs a
// few bins at every zoom, and a peak never lands more than a quarter of a column away.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/analysis.h"
#include "platform/pcm_sound.h"

constexpr int kWaveBinFrames = 64;  // 1.45 ms at 44.1 kHz

struct WaveBin {
  int16_t min = 0, max = 0;             // the folded signal's extremes
  uint16_t low = 0, mid = 0, high = 0;  // each band's peak |x|
  bool operator==(const WaveBin& o) const {
    return min == o.min && max == o.max && low == o.low && mid == o.mid && high == o.high;
  }
};

struct Waveform {
  int64_t frames = 0;                        // the music's length in sample frames
  std::vector<std::vector<WaveBin>> levels;  // level k: bins of kWaveBinFrames << k frames; empty for no music
  int loudest[3] = {1, 1, 1};                // each band's largest peak (low, mid, high), at least an eighth
                                             // of the loudest band's: a full-size bar
  int loudest_signal = 1;                    // the largest |min| or max: the same for the signal
};

Waveform make_waveform(const PcmBuffer& pcm);
WaveBin merge_bins(const WaveBin& a, const WaveBin& b);
// The music over [from_ms, to_ms): all zero outside the music or for an empty span.
WaveBin waveform_span(const Waveform& waveform, double from_ms, double to_ms);
// `count` spans of ms_per_column each, the first from from_ms.
std::vector<WaveBin> waveform_columns(const Waveform& waveform, double from_ms, double ms_per_column, int count);

// Made once on a thread of its own from the decoded music, so neither the start nor a frame
// waits for it; drawn once it is there.
void waveform_start(std::shared_ptr<const PcmBuffer> pcm);
const Waveform* waveform_ready();  // null until made; never waits
void waveform_end();               // waits for the thread; the waveform is let go

struct LaneView;
// Across the lanes on their time axis, over their lines and under the notes: each band in a
// column of its own, low at the left, mid in the middle, high at the right, each row of pixels
// the band's peak as a bar centred in its column, full width the band's loudest in the song, so
// a kick, a snare and a hi-hat each show in their column whatever the mix.
void draw_waveform(const Waveform& waveform, double now_ms, const LaneView& view);
// The onsets the analysis found, as ticks right of the lanes; brighter for a stronger one.
void draw_onset_ticks(const std::vector<Onset>& onsets, double now_ms, const LaneView& view);

// The bands' colours, dim enough for the notes and lines drawn over them.
constexpr uint32_t kLowBandColor = 0x6E2424, kMidBandColor = 0x24642C, kHighBandColor = 0x2C548C;
