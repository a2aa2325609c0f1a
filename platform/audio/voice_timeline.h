// voice_timeline.h — which voice frames went to which device frames, and so
// what a voice's listener hears.
//
// The mixer numbers every frame it renders for the output: device frame d is
// the d-th frame the output was ever given. Each voice remembers which of its
// frames went to which device frames, as a few spans; its heard position is the
// voice frame at the played device frame (the frame at the speaker, which the
// output's clock gives: output_clock.h). No locks, no clocks read here: the
// mixer and the tests pass everything in.
#pragma once

#include <cstdint>

// A run of a voice's frames handed to the output in one piece.
struct HeardSpan {
  int64_t device = 0;    // device frame of its first frame
  int64_t position = 0;  // voice frame of its first frame
  int64_t frames = 0;
};

// Enough spans to cover everything still buffered ahead of the speaker: they
// split only where a stream voice ran dry, at most once per render.
constexpr int kMaxHeardSpans = 32;

struct VoiceTimeline {
  int64_t floor = 0;        // where play started: the heard position never goes back before it
  bool resumed = false;     // a clip resumed mid-way: heard from resume_device on, before its first mix
  int64_t resume_device = 0;  // the played frame when play was called
  HeardSpan spans[kMaxHeardSpans];
  int count = 0;
};

// Forgets every span: a voice played (or stopped) at position.
void timeline_restart(VoiceTimeline& t, int64_t position);
// Records frames of the voice from position handed over at device frame device.
void timeline_add(VoiceTimeline& t, int64_t device, int64_t position, int64_t frames);
// The output dropped every device frame from `device` on, to be handed again:
// forgets the voice's spans from there. Returns the voice frame that had gone
// to the first device frame at or after `device` (so the voice hands it again
// there), or -1 when none of its frames went there.
int64_t timeline_rewind(VoiceTimeline& t, int64_t device);
// The voice frame heard when device frame played is at the speaker. Never past
// what was handed over (the end of the last span), never before the floor; in
// a gap, where the stream ran dry, the end of the span before it.
int64_t heard_position(const VoiceTimeline& t, int64_t played);
// Where a clip resumed mid-way starts when first mixed at device frame device:
// so that the frame then at the speaker is the one that would be heard had
// the clip run on from the moment play was called.
int64_t resumed_start(const VoiceTimeline& t, int64_t device);
