// mixer.cpp — the voices, mixed for whichever output plays them.
//
// Each render mixes every playing voice into the next chunk of the output and
// notes, per voice, which device frames its frames went to (voice_timeline.h).
// The heard position is then the voice frame at the device frame the output
// says is at the speaker: from the sound server's clock on libpipewire and
// libpulse, from the callbacks' timing on SDL and on the silent output.
//
// Who owns what:
//   - `output` is written only by mixer_open and mixer_close, which run on the
//     main thread while no other thread uses the mixer (movies are closed first);
//   - everything else is in `mixer` (one struct, reset by mixer_close) and is
//     guarded by `mixer_lock`: the output's thread renders under it, and every
//     other call (main thread, a movie's decoding thread) reads or changes
//     voices under it.
// Lock order: a movie's lock, then the output's own lock (libpulse's mainloop
// lock, which its thread holds while it renders), then `mixer_lock`. Nothing
// is taken while `mixer_lock` is held, and nothing waits with it held: the
// bounded waits of a clip's first play poll with every lock released.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/audio/growing_pcm.h"
#include "platform/audio/output_clock.h"
#include "platform/audio/voice_timeline.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/os/monotonic_clock.h"

namespace {

// A server may take most of a second to start pulling from a new stream.
constexpr int64_t kStartWaitNs = 2000000000;
// A clip played from its beginning is audible after the output's buffer and the sink's latency.
constexpr int64_t kAudibleWaitNs = 500000000;
constexpr int64_t kPollNs = 1000000;

struct Voice {
  bool used = false;
  bool is_stream = false;
  std::shared_ptr<const std::vector<int16_t>> clip;
  // A clip still being decoded (sound_stream.cpp) instead of `clip`: it plays only the frames decoded
  // so far, and ends at its last frame only once its decoder is done; until then running out of
  // frames stalls it like a stream (nothing counted as heard), which a decoder far faster than real
  // time does not let happen. Its samples never move (growing_pcm.h), so reading them here is safe.
  std::shared_ptr<const GrowingPcm> growing;
  std::vector<int16_t> ring;              // stream voices: interleaved frames
  int64_t ring_read = 0, ring_write = 0;  // frame counters; the ring index is counter % capacity
  bool finished = false;                  // stream: no more pushes
  bool playing = false;
  int64_t position = 0;   // next frame to hand to the output (clip index, or stream frames consumed)
  VoiceTimeline timeline;  // which device frames the voice's frames went to
};

struct Mixer {
  std::vector<Voice> voices;
  std::vector<int32_t> accumulator;
  int64_t rendered = 0;  // device frames handed to the output so far
  CallbackClock clock;   // outputs driven by callbacks
  int64_t callbacks = 0, late_callbacks = 0, longest_gap_ns = 0;  // reported under RECORDER_TRACE
};

std::mutex mixer_lock;
Mixer mixer;
const AudioOutput* output = nullptr;

int64_t ring_capacity(const Voice& v) { return static_cast<int64_t>(v.ring.size()) / kMixChannels; }

// Frames a clip has now, and whether that is all it will ever have (one load of a growing clip's progress).
GrowingPcm::Progress clip_extent(const Voice& v) {
  if (v.growing) return v.growing->progress();
  return {v.clip ? static_cast<int64_t>(v.clip->size()) / kMixChannels : 0, true};
}

int64_t clip_length(const Voice& v) { return clip_extent(v).frames; }

int64_t length_so_far(const Voice& v) { return v.is_stream ? v.ring_write : clip_length(v); }

Voice* voice_at(int id) {
  if (id < 0 || id >= static_cast<int>(mixer.voices.size()) || !mixer.voices[id].used) return nullptr;
  return &mixer.voices[id];
}

// The server's played frame, read before mixer_lock is taken; -1 for outputs driven by callbacks.
int64_t server_played_now() { return output ? output->played_frames() : -1; }

int64_t played_locked(int64_t from_server) {
  return from_server >= 0 ? from_server : callback_played(mixer.clock, monotonic_ns());
}

int64_t heard_locked(const Voice& v, int64_t played) {
  const VoiceTimeline& t = v.timeline;
  if (!v.playing && t.count == 0 && !t.resumed) return v.position;
  return std::min(heard_position(t, played), length_so_far(v));
}

// Mixes up to `frames` of a voice into the accumulator; returns the frames taken.
int64_t mix_voice(Voice& v, int32_t* out, int64_t frames) {
  if (v.is_stream) {
    const int64_t capacity = ring_capacity(v);
    const int64_t take = std::min(frames, v.ring_write - v.ring_read);
    for (int64_t i = 0; i < take; ++i) {
      const int64_t at = ((v.ring_read + i) % capacity) * kMixChannels;
      out[i * 2] += v.ring[at];
      out[i * 2 + 1] += v.ring[at + 1];
    }
    v.ring_read += take;
    v.position = v.ring_read;
    if (v.finished && v.ring_read == v.ring_write) v.playing = false;
    return take;
  }
  const GrowingPcm::Progress extent = clip_extent(v);
  const int64_t take = std::max<int64_t>(0, std::min(frames, extent.frames - v.position));
  for (int64_t done = 0; done < take;) {
    const int64_t frame = v.position + done;
    int64_t run = take - done;  // a growing clip is read segment by segment
    const int16_t* source = v.growing ? v.growing->at(frame, run) : v.clip->data() + frame * kMixChannels;
    run = std::min(run, take - done);
    for (int64_t i = 0; i < run * kMixChannels; ++i) out[done * kMixChannels + i] += source[i];
    done += run;
  }
  v.position += take;
  if (v.position >= extent.frames && extent.done) v.playing = false;
  return take;
}

void render_locked(int16_t* out, int frames) {
  mixer.accumulator.assign(static_cast<size_t>(frames) * kMixChannels, 0);
  for (Voice& v : mixer.voices) {
    if (!v.used || !v.playing) continue;
    if (v.timeline.resumed && v.timeline.count == 0) {
      // Skip what the speaker would already have played had the clip run on from the resume.
      v.position = std::min(clip_length(v), resumed_start(v.timeline, mixer.rendered));
    }
    const int64_t start = v.position;
    timeline_add(v.timeline, mixer.rendered, start, mix_voice(v, mixer.accumulator.data(), frames));
  }
  mixer.rendered += frames;
  for (size_t i = 0; i < mixer.accumulator.size(); ++i)
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(mixer.accumulator[i], INT16_MIN, INT16_MAX));
}

// What the output still holds of a voice just played or stopped would be heard for up to its whole
// buffer: the output drops it and the mixer hands those frames again, mixed with the change.
// Nothing is buffered ahead of the speaker while the output is lost.
void take_back() {
  if (output && !output->lost()) output->take_back();
}

// A lost output cannot start: the clock runs on on the system clock meanwhile, nothing waits for it.
bool output_started() { return output && (output->lost() || output->started()); }

// Returns once the first frame of a clip just started from its beginning is
// at the speaker, so that a clock started right after runs with the sound.
void wait_until_audible(int id) {
  const int64_t give_up = monotonic_ns() + kAudibleWaitNs;
  while (monotonic_ns() < give_up) {
    const int64_t from_server = server_played_now();
    {
      std::lock_guard<std::mutex> lock(mixer_lock);
      const Voice* v = voice_at(id);
      if (!v || (!v->playing && v->timeline.count == 0)) return;
      if (v->timeline.count > 0 && played_locked(from_server) >= v->timeline.spans[0].device) return;
    }
    sleep_until_ns(monotonic_ns() + kPollNs);
  }
}

int add_voice(Voice v) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  v.used = true;
  for (size_t i = 0; i < mixer.voices.size(); ++i)
    if (!mixer.voices[i].used) {
      mixer.voices[i] = std::move(v);
      return static_cast<int>(i);
    }
  mixer.voices.push_back(std::move(v));
  return static_cast<int>(mixer.voices.size()) - 1;
}

void print_trace() {
  if (!std::getenv("RECORDER_TRACE") || !output) return;
  int64_t callbacks, late, longest_ns;
  {
    std::lock_guard<std::mutex> lock(mixer_lock);
    callbacks = mixer.callbacks;
    late = mixer.late_callbacks;
    longest_ns = mixer.longest_gap_ns;
  }
  const int64_t underruns = output->underruns();
  if (underruns >= 0) {
    std::fprintf(stderr, "trace: audio output %s, underruns %lld", output->name, static_cast<long long>(underruns));
    const int64_t dropped = output->dropped_to_keep_time();
    if (dropped >= 0) std::fprintf(stderr, ", frames dropped to keep time %lld", static_cast<long long>(dropped));
    const double rate = output->followed_rate();
    if (rate > 0) std::fprintf(stderr, ", rate followed %+.0f ppm", (rate - 1) * 1e6);
    std::fputc('\n', stderr);
  } else
    std::fprintf(stderr, "trace: audio output %s, underruns not reported\n", output->name);
  if (callbacks > 0)
    std::fprintf(stderr, "trace: audio output %s, callbacks %lld, late %lld, longest gap %.1f ms\n", output->name,
                 static_cast<long long>(callbacks), static_cast<long long>(late), longest_ns / 1e6);
}

}  // namespace

bool mixer_first_callback_came() {
  std::lock_guard<std::mutex> lock(mixer_lock);
  return mixer.clock.at_ns >= 0;
}

// The first play waits, bounded, for the stream to start: sound started
// before then would be heard late while the frame clock already runs.
void mixer_wait_until_started() {
  const int64_t give_up = monotonic_ns() + kStartWaitNs;
  while (!output_started() && monotonic_ns() < give_up) sleep_until_ns(monotonic_ns() + kPollNs);
}

int64_t mixer_rewind(int64_t device) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  const int64_t dropped = mixer.rendered - device;
  if (dropped <= 0 || device < 0) return 0;
  for (Voice& v : mixer.voices) {
    if (!v.used) continue;
    const int64_t again = timeline_rewind(v.timeline, device);
    if (again < 0) continue;
    // A clip hands its dropped frames again (and plays again if it had ended there). So does a stream
    // while its ring still holds them (no push has written over them since); otherwise they are lost
    // and it goes on from what it has now.
    if (v.is_stream) {
      if (v.ring_write - again > ring_capacity(v)) continue;
      v.ring_read = again;
    }
    v.position = again;
    v.playing = true;
  }
  mixer.rendered = device;
  return dropped;
}

void mixer_render(int16_t* out, int frames) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  render_locked(out, frames);
}

void mixer_render_callback(int16_t* out, int frames, int64_t queued) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  const int64_t now = monotonic_ns();
  CallbackClock& clock = mixer.clock;
  if (clock.at_ns >= 0) {
    const int64_t gap = now - clock.at_ns;
    ++mixer.callbacks;
    mixer.late_callbacks += gap >= 2 * clock.chunk * 1000000000 / kMixRate;
    mixer.longest_gap_ns = std::max(mixer.longest_gap_ns, gap);
  }
  clock = CallbackClock{mixer.rendered, frames, queued, now};
  render_locked(out, frames);
}

int mixer_open() {
  if (!output) output = open_first_output();
  return 0;
}

void mixer_close() {
  if (!output) return;
  output->close();  // its thread renders no more from here
  print_trace();
  output = nullptr;
  std::lock_guard<std::mutex> lock(mixer_lock);
  mixer = Mixer{};
}

int mixer_add_clip(std::shared_ptr<const std::vector<int16_t>> pcm) {
  if (!pcm) return -1;
  Voice v;
  v.clip = std::move(pcm);
  return add_voice(std::move(v));
}

int mixer_add_growing_clip(std::shared_ptr<const GrowingPcm> pcm) {
  if (!pcm) return -1;
  Voice v;
  v.growing = std::move(pcm);
  return add_voice(std::move(v));
}

int mixer_add_stream(int capacity_frames) {
  if (capacity_frames <= 0) return -1;
  Voice v;
  v.is_stream = true;
  v.ring.assign(static_cast<size_t>(capacity_frames) * kMixChannels, 0);
  return add_voice(std::move(v));
}

void mixer_remove(int id) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  if (Voice* v = voice_at(id)) *v = Voice{};
}

int mixer_stream_push(int id, const int16_t* frames, int count) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  Voice* v = voice_at(id);
  if (!v || !v->is_stream || v->finished || count <= 0) return 0;
  const int64_t capacity = ring_capacity(*v);
  const int64_t fit = std::min<int64_t>(count, capacity - (v->ring_write - v->ring_read));
  for (int64_t i = 0; i < fit; ++i) {
    const int64_t at = ((v->ring_write + i) % capacity) * kMixChannels;
    v->ring[at] = frames[i * 2];
    v->ring[at + 1] = frames[i * 2 + 1];
  }
  v->ring_write += fit;
  return static_cast<int>(fit);
}

int mixer_stream_free(int id) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  const Voice* v = voice_at(id);
  if (!v || !v->is_stream) return 0;
  return static_cast<int>(ring_capacity(*v) - (v->ring_write - v->ring_read));
}

void mixer_stream_finish(int id) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  if (Voice* v = voice_at(id)) v->finished = true;
}

// A clip played from its beginning returns once it is audible, so a clock
// started right after runs with it. A clip resumed mid-way instead counts as
// playing from the moment of the call, at once: its position runs on from
// the frame then at the speaker, and what the output already buffered ahead
// is skipped, not heard late. Moving music back onto a running clock then
// lands it where it was meant to be. A stream never waits: its heard
// position simply stays put until its first frame is heard.
void mixer_play(int id, bool from_start) {
  bool is_clip = false;
  {
    std::lock_guard<std::mutex> lock(mixer_lock);
    const Voice* v = voice_at(id);
    if (!v) return;
    is_clip = !v->is_stream;
  }
  if (is_clip && from_start) mixer_wait_until_started();
  const int64_t from_server = server_played_now();
  {
    std::lock_guard<std::mutex> lock(mixer_lock);
    Voice* v = voice_at(id);
    if (!v) return;
    if (from_start && !v->is_stream) v->position = 0;
    v->playing = v->position < length_so_far(*v) || (v->is_stream && !v->finished) || !clip_extent(*v).done;
    timeline_restart(v->timeline, v->position);
    if (v->playing && !v->is_stream && !from_start) {
      v->timeline.resumed = true;
      v->timeline.resume_device = played_locked(from_server);
    }
    if (!v->playing) return;
  }
  take_back();
  if (is_clip && from_start) wait_until_audible(id);
}

void mixer_stop(int id) {
  const int64_t from_server = server_played_now();
  {
    std::lock_guard<std::mutex> lock(mixer_lock);
    Voice* v = voice_at(id);
    if (!v || !v->playing) return;
    const int64_t heard = heard_locked(*v, played_locked(from_server));
    v->playing = false;
    // The frames handed over but not yet heard play again on the next play. A
    // stream cannot rewind: what the output held is lost, and its position
    // stays at what was consumed.
    if (!v->is_stream) v->position = heard;
    timeline_restart(v->timeline, v->position);
  }
  take_back();
}

bool mixer_is_playing(int id) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  const Voice* v = voice_at(id);
  return v && v->playing;
}

int64_t mixer_heard_frames(int id) {
  const int64_t from_server = server_played_now();
  std::lock_guard<std::mutex> lock(mixer_lock);
  const Voice* v = voice_at(id);
  if (!v) return -1;
  return heard_locked(*v, played_locked(from_server));
}

void mixer_seek(int id, int64_t frame) {
  std::lock_guard<std::mutex> lock(mixer_lock);
  Voice* v = voice_at(id);
  if (!v || v->is_stream || v->playing) return;
  v->position = std::clamp<int64_t>(frame, 0, clip_length(*v));
  timeline_restart(v->timeline, v->position);
}
