/*
 * Plays the music either through a voice at normal speed or through the slow player; slow_speed is
 * 0 while the voice has it. Each switch carries the heard position across. follow_edits keeps the
 * audible hits in step with the edited notes: a background job mixes them into a copy of the clean
 * music, and the result replaces the voice while playback is stopped.
 */
#include "review/playback.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/stretch.h"
#include "review/hits.h"

int64_t heard_frame(const Playback& p) {
  if (p.slow_speed > 0) return std::clamp<int64_t>(slow_heard_frame(), 0, p.length);
  return std::max<int64_t>(0, pcm_voice_heard_frame(p.voice));
}

void leave_slow(Playback& p) {
  if (p.slow_speed == 0) return;
  // Read before slow_stop and before slow_speed is cleared, since heard_frame picks its source by
  // slow_speed.
  const int64_t at = heard_frame(p);
  slow_stop();
  p.slow_speed = 0;
  pcm_voice_seek(p.voice, at);
  if (!p.paused) pcm_voice_play(p.voice, false);
}

void enter_slow(Playback& p, double speed) {
  if (p.slow_speed == speed || p.paused) return;
  leave_slow(p);
  const int64_t at = heard_frame(p);
  if (at >= p.length) return;
  pcm_voice_stop(p.voice);
  if (slow_start(p.music, at, speed)) {
    p.slow_speed = speed;
  } else {
    // Slow playback did not start, so the voice stopped above goes on from the same place.
    pcm_voice_seek(p.voice, at);
    pcm_voice_play(p.voice, false);
  }
}

void move_to(Playback& p, int64_t frame) {
  pcm_voice_stop(p.voice);
  pcm_voice_seek(p.voice, std::clamp<int64_t>(frame, 0, p.length));
  if (!p.paused) pcm_voice_play(p.voice, false);
}

void toggle_pause(Playback& p) {
  if (p.slow_speed > 0) {
    // Set before leave_slow, which would otherwise start the voice again.
    p.paused = true;
    leave_slow(p);
    return;
  }
  if (!p.paused && pcm_voice_playing(p.voice)) {
    pcm_voice_stop(p.voice);
    p.paused = true;
    return;
  }
  p.paused = false;
  if (heard_frame(p) >= p.length) pcm_voice_seek(p.voice, 0);  // played out: from the top
  pcm_voice_play(p.voice, false);
}

namespace {

std::shared_ptr<const PcmBuffer> mixed_music(std::shared_ptr<const PcmBuffer> clean, std::vector<TakeNote> notes) {
  // Each mix starts from a fresh copy of the clean music, so hits of earlier mixes do not pile up.
  auto mixed = std::make_shared<PcmBuffer>(*clean);
  mix_hits(*mixed, notes, make_hit_sound());
  return mixed;
}

void swap_music(Playback& p, std::shared_ptr<const PcmBuffer> mixed) {
  const int64_t at = heard_frame(p);
  const int voice = pcm_voice_create(mixed);
  // Created before the old voice is released, so a failure leaves that one usable.
  if (voice < 0) return;  // the old hits play on
  pcm_voice_release(p.voice);
  p.voice = voice;
  p.music = std::move(mixed);
  pcm_voice_seek(p.voice, at);
}

bool job_ready(const HitRemix& r) {
  return r.job.valid() && r.job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

void follow_edits(HitRemix& r, Playback& p, bool stopped, const Editor& editor, bool resuming) {
  if (!stopped || r.mixed_revision == editor.revision) return;
  // A stale job still running is left alone unless playback resumes, because get() would block
  // until it ends.
  if (r.job.valid() && r.job_revision != editor.revision && (resuming || job_ready(r))) r.job.get();  // stale
  if (!r.job.valid()) {
    r.job_revision = editor.revision;
    r.job = std::async(std::launch::async, mixed_music, r.clean, editor.notes);
  }
  if (!resuming && !job_ready(r)) return;
  swap_music(p, r.job.get());
  // Records the job's own revision: if the notes have moved on since it began, the next stopped
  // call sees the difference and mixes again.
  r.mixed_revision = r.job_revision;
}

bool cursor_shown(const Playback& p) { return p.paused || (p.slow_speed == 0 && !pcm_voice_playing(p.voice)); }
