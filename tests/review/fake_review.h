// fake_review.h — the review program's own platform services, scripted, beside tests/core's fake platform.
//
// Music and movie sound "decode" to silence of a given length when their
// name is loadable; voices run on the fake platform's virtual clock; boxes
// drawn and the onsets the analysis returns are recorded and scripted here.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/pcm_sound.h"

namespace fake_review {

struct Box {
  int x1, y1, x2, y2;
  uint32_t color;
  int presents_before;  // which frame it was drawn in
};

struct Voice {
  std::shared_ptr<const PcmBuffer> pcm;
  bool playing = false;
  double position_frames = 0;  // when last started, stopped or moved
  double started_at_ms = 0;
};

struct State {
  double music_seconds = 10;
  std::set<std::string> movies_with_sound;  // names whose sound decodes
  std::vector<double> onsets_ms;            // what the analysis finds, all of one strength
  bool analysis_unfinished = false;         // the analysis is still running whenever asked
  std::vector<Box> boxes;
  std::vector<Voice> voices;
  std::vector<std::string> decoded;         // every name tried, in order
  std::vector<std::pair<int64_t, double>> slow_starts;  // (from frame, speed) of every slowed playback
};

State& state();
void reset();  // after fake::reset
double heard_frames(const Voice& v);

}  // namespace fake_review
