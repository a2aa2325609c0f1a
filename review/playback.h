// playback.h — take_review's music as heard: the voice with the hit sounds,
// paused, moved and slowed, and its hits mixed again as the notes are edited.
#pragma once

#include <cstdint>
#include <future>
#include <memory>

#include "platform/pcm_sound.h"
#include "review/edit.h"

struct Playback {
  std::shared_ptr<const PcmBuffer> music;  // with the hit sounds
  int voice = -1;
  int64_t length = 0;   // sample frames
  bool paused = false;  // by the user; a voice that has played out is not paused
  double slow_speed = 0;  // 0 while the voice plays; else the slowed playback runs at this speed
};

// The sample frame heard now, of the voice or of the slowed playback.
int64_t heard_frame(const Playback& p);

// Back from slowed playback to the voice, at the frame heard, playing unless paused.
void leave_slow(Playback& p);

// Slowed playback from the frame heard, at that speed with the pitch kept; not while paused.
void enter_slow(Playback& p, double speed);

// The voice to that frame (clamped to the music), playing on unless paused.
void move_to(Playback& p, int64_t frame);

// Space: pause, or play on (from the top when played out).
void toggle_pause(Playback& p);

// The hit sounds follow the edits: while the voice is stopped, the clean music is mixed again with
// the notes as they are now on a thread of its own (a copy of the whole music: tens of ms for a long
// song, more than a frame), and the stopped voice is replaced by one on it at the same place.
// Resuming before the mix is ready waits for it.
struct HitRemix {
  std::shared_ptr<const PcmBuffer> clean;
  uint64_t mixed_revision = 0;  // the notes' revision the voice's hits are of
  uint64_t job_revision = 0;
  std::future<std::shared_ptr<const PcmBuffer>> job;
};

// Every iteration: a mix started for the notes as they are, and swapped in once ready, while stopped.
// resuming: playback is about to resume, so the voice gets the notes' hits now.
void follow_edits(HitRemix& r, Playback& p, bool stopped, const Editor& editor, bool resuming);

// Paused (or played out): the cursor's place, where edits by number key and paste go.
bool cursor_shown(const Playback& p);
