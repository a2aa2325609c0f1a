// analysis.h — the music's onsets, found by a library made for it.
//
// The analysis runs on a thread of its own so the music starts at once; it
// keeps what it needs of the samples, so the caller may change them as soon
// as onset_analysis_start returns.
#pragma once

#include <vector>

#include "platform/pcm_sound.h"

std::vector<double> find_onsets_ms(const PcmBuffer& pcm);  // ascending, in ms from the start

void onset_analysis_start(const PcmBuffer& pcm);  // one at a time
bool onset_analysis_done(std::vector<double>& onsets_ms);          // true (and the onsets) once finished; never waits
void onset_analysis_wait(std::vector<double>& onsets_ms);          // waits for the result
