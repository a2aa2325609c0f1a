// voice_timeline_test.cpp — a voice's renders through a scripted run, checked
// against what the listener hears with given device frames at the speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/audio/voice_timeline.h"

namespace {

// One voice through a scripted run: renders at device frames, the speaker at a played frame.
struct Render {
  int64_t device, position, frames;
};
struct Step {
  std::vector<Render> renders;  // in order; position -1: where a resumed clip starts (resumed_start)
  int64_t played;
  int64_t heard;
};

int64_t run(const VoiceTimeline& start, const std::vector<Render>& renders, int64_t played) {
  VoiceTimeline t = start;
  for (const Render& r : renders) {
    const int64_t position = r.position >= 0 ? r.position : resumed_start(t, r.device);
    timeline_add(t, r.device, position, r.frames);
  }
  return heard_position(t, played);
}

TEST(VoiceTimeline, HeardPositionTable) {
  VoiceTimeline from_start;
  timeline_restart(from_start, 0);
  VoiceTimeline resumed;  // play(from position 5000) called while device frame 10000 was at the speaker
  timeline_restart(resumed, 5000);
  resumed.resumed = true;
  resumed.resume_device = 10000;
  VoiceTimeline stream_from_1000;
  timeline_restart(stream_from_1000, 1000);

  const struct {
    const char* name;
    const VoiceTimeline& start;
    Step step;
  } cases[] = {
      {"nothing mixed yet: the play point", from_start, {{}, 500, 0}},
      {"mixed, not yet at the speaker", from_start, {{{2000, 0, 441}}, 1500, 0}},
      {"mid-chunk", from_start, {{{2000, 0, 441}, {2441, 441, 441}}, 2600, 600}},
      {"played out: the tail drains, then the end", from_start, {{{2000, 0, 441}, {2441, 441, 100}}, 2500, 500}},
      {"played out, long after", from_start, {{{2000, 0, 441}, {2441, 441, 100}}, 90000, 541}},
      {"stream stall: holds at what it had", stream_from_1000,
       {{{0, 1000, 441}, {441, 1441, 200}, {1323, 1641, 441}}, 1000, 1641}},
      {"stream after the stall: runs again from the next span", stream_from_1000,
       {{{0, 1000, 441}, {441, 1441, 200}, {1323, 1641, 441}}, 1423, 1741}},
      {"resume mid-way, before its first mix: runs from the call", resumed, {{}, 10300, 5300}},
      {"resume mid-way, first mix 2000 frames ahead of the speaker", resumed,
       {{{12000, -1, 441}}, 11000, 6000}},
      {"resume mid-way, once the first mix is heard: continuous", resumed,
       {{{12000, -1, 441}, {12441, -1, 441}}, 12100, 7100}},
      {"resume mid-way: never back before the play point", resumed, {{{12000, -1, 441}}, 9000, 5000}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.start, c.step.renders, c.step.played), c.step.heard) << c.name;
}

// A stop or a play takes effect at the server promptly: the output drops what it held from a device
// frame on and the mixer hands those device frames again.
TEST(VoiceTimeline, RewindForgetsWhatWasDroppedAndHandsItAgain) {
  const std::vector<Render> clip = {{2000, 0, 441}, {2441, 441, 441}, {2882, 882, 441}};
  const std::vector<Render> stalled = {{0, 1000, 441}, {441, 1441, 200}, {1323, 1641, 441}};
  struct Case {
    const char* name;
    const std::vector<Render>& renders;
    int64_t rewind_to;
    int64_t again;        // the voice frame handed again at rewind_to; -1: none of it went there
    int64_t heard_at_it;  // heard with rewind_to at the speaker, before anything is handed again
  };
  const Case cases[] = {
      {"mid-span: from the frame that went there", clip, 2600, 600, 600},
      {"at a span's start", clip, 2441, 441, 441},
      {"before everything handed: all of it again", clip, 1500, 0, 0},
      {"at the end of what was handed: nothing dropped", clip, 3323, -1, 1323},
      {"past it: nothing dropped", clip, 5000, -1, 1323},
      {"in a stream's gap: from the next span's frame", stalled, 1000, 1641, 1641},
  };
  for (const Case& c : cases) {
    VoiceTimeline t;
    timeline_restart(t, c.renders[0].position);
    for (const Render& r : c.renders) timeline_add(t, r.device, r.position, r.frames);
    EXPECT_EQ(timeline_rewind(t, c.rewind_to), c.again) << c.name;
    EXPECT_EQ(heard_position(t, c.rewind_to), c.heard_at_it) << c.name << ": never past what is still handed";
    if (c.again < 0) continue;
    // Handed again from rewind_to: heard on from there as if never dropped.
    timeline_add(t, c.rewind_to, c.again, 441);
    EXPECT_EQ(heard_position(t, c.rewind_to + 100), c.again + 100) << c.name;
  }
  // A voice that was stopped again, its new content instead: a silenced stop after the rewind.
  VoiceTimeline stopped;
  timeline_restart(stopped, 700);
  EXPECT_EQ(timeline_rewind(stopped, 2600), -1) << "a restarted timeline has nothing to drop";
  EXPECT_EQ(heard_position(stopped, 2600), 700);
}

TEST(VoiceTimeline, ManyStallsKeepTheLatestSpans) {
  VoiceTimeline t;
  timeline_restart(t, 0);
  // A stream that runs dry after every render: one span each, far more than are kept.
  for (int64_t i = 0; i < 3 * kMaxHeardSpans; ++i) timeline_add(t, i * 1000, i * 100, 100);
  EXPECT_EQ(t.count, kMaxHeardSpans);
  const int64_t last = 3 * kMaxHeardSpans - 1;
  EXPECT_EQ(heard_position(t, last * 1000 + 50), last * 100 + 50);
  EXPECT_EQ(heard_position(t, (last - 1) * 1000 + 500), last * 100) << "in the gap: the end of the span before";
}

}  // namespace
