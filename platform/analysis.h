// analysis.h — the music's onsets, found by a library made for it.
//
// Each onset comes with its strength: how far the sound jumps at its attack
// (0..1 of full scale), so a kick counts for more than a hi-hat when the
// tempo and the take's lateness are read from the onsets, and with the jump
// in a low and a middle band, which tell drums and chords from cymbals.
//
// The analysis runs on a thread of its own so the music starts at once. It
// can be given the music with a short mono sound already added at known
// sample frames (the hit sounds): it takes that sound out again as it reads,
// so the onsets are the music's own. Where the sum was clipped the take-out
// is not exact, which moves no onset that matters.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/pcm_sound.h"

struct Onset {
  double ms = 0;        // from the start of the music
  float strength = 0;   // the jump at the attack, 0..1 of full scale
  // The jump in level (RMS, 0..1 of full scale) in two bands: below 200 Hz
  // (kick drums, bass) and 200 Hz to 4 kHz (snares, chords, voices). A
  // hi-hat jumps in neither; the accents the tempo is counted by do.
  float low = 0;
  float mid = 0;
};

std::vector<Onset> find_onsets(const PcmBuffer& pcm);  // ascending

struct AddedSound {
  std::vector<int16_t> mono;   // added to both channels
  std::vector<int64_t> at;     // first sample frame of each copy; before 0 is cut
};

// More work on the onsets, done on the analysis thread before the result is reported finished.
using OnsetsThen = std::function<void(const std::vector<Onset>& onsets)>;

// One at a time: starting another tells the one before to stop.
void onset_analysis_start(std::shared_ptr<const PcmBuffer> pcm, AddedSound added, OnsetsThen then = {});
bool onset_analysis_done(std::vector<Onset>& onsets);  // true (and the onsets) once finished; never waits
void onset_analysis_wait(std::vector<Onset>& onsets);  // waits for the result, however long
// Waits at most most_ms for the result. If it has not come by then, tells the
// analysis to stop (it ends at its next block of work, without running its
// hook) and returns false at once, never waiting for it to end.
bool onset_analysis_finish(std::vector<Onset>& onsets, int most_ms);
