// mixer.cpp — one SDL audio device and the voices mixed in its callback.
//
// The callback runs about every 10 ms (441 frames at 44.1 kHz). For each
// voice it remembers where the chunk it just mixed began, how many frames it
// took and when; the position heard is then that start, less the frames the
// device still holds ahead of this chunk, plus the wall time since — clamped
// so it never runs past what was handed over nor back before the play point.
//
// Without a sound device the mixer runs silently on a thread of its own that
// takes each period on an absolute 10 ms schedule. SDL's dummy driver sleeps
// a rounded period plus its own overhead between callbacks and so falls
// several percent behind real time; the drift check would then move the
// music every second.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/sdl/internal.h"
#include "platform/sdl/mixer.h"

namespace {

constexpr int kPeriodFrames = 441;  // 10 ms at 44.1 kHz: short enough that positions and starts are exact

struct Voice {
  bool used = false;
  bool is_stream = false;
  std::shared_ptr<const std::vector<int16_t>> clip;
  std::vector<int16_t> ring;  // stream voices: interleaved frames
  int64_t ring_read = 0, ring_write = 0;  // frame counters; the ring index is counter % capacity
  bool finished = false;                  // stream: no more pushes
  bool playing = false;
  int64_t position = 0;      // next frame to hand to the device (clip index, or stream frames consumed)
  int64_t floor = 0;         // heard position never goes below where play started
  int64_t chunk_start = 0;   // position when the last chunk began
  int64_t chunk_frames = 0;  // frames taken in the last chunk
  int64_t chunk_ns = 0;      // when the last chunk was mixed
  int64_t resumed_ns = -1;   // a clip resumed mid-way runs from this instant (see mixer_play)
};

std::mutex mutex;
std::vector<Voice> voices;
SDL_AudioDeviceID device = 0;
int64_t device_latency_frames = 0;  // frames queued ahead of the chunk being mixed
std::vector<int32_t> accumulator;
constexpr int64_t kSteadyCallbacks = 5;  // this many in a row, one period apart: the device really plays
int64_t steady_callbacks = 0;  // callbacks in a row that came about one period apart
bool device_playing = false;
int64_t last_callback_ns = 0;
int64_t callbacks = 0, late_callbacks = 0, longest_gap_ns = 0;  // reported under RECORDER_TRACE
std::thread silent_thread;
std::atomic<bool> silent_running{false};

int64_t ring_capacity(const Voice& v) { return static_cast<int64_t>(v.ring.size()) / kMixChannels; }

int64_t clip_length(const Voice& v) { return v.clip ? static_cast<int64_t>(v.clip->size()) / kMixChannels : 0; }

int64_t length_so_far(const Voice& v) { return v.is_stream ? v.ring_write : clip_length(v); }

int64_t heard_locked(const Voice& v, int64_t now_ns) {
  if (!v.playing && v.chunk_frames == 0) return v.position;
  const int64_t elapsed = (now_ns - v.chunk_ns) * kMixRate / 1000000000;
  const int64_t lowest = std::max(v.floor, v.chunk_start - device_latency_frames);
  // A callback that comes a little late is the sound server's scheduling, not a stall
  // of the sound: the estimate runs on for up to one more period before it waits.
  const int64_t highest = std::max(lowest, v.chunk_start + v.chunk_frames + kPeriodFrames - device_latency_frames);
  const int64_t estimate = v.chunk_start - device_latency_frames + elapsed;
  if (!v.playing && v.position >= length_so_far(v) && v.chunk_frames > 0) {
    // Played out: the tail still in the device drains, then the end is reported.
    return std::min(std::max(estimate, lowest), v.position);
  }
  return std::clamp(estimate, lowest, std::max(highest, lowest));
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
  const int64_t take = std::max<int64_t>(0, std::min(frames, clip_length(v) - v.position));
  const int16_t* source = v.clip->data() + v.position * kMixChannels;
  for (int64_t i = 0; i < take * kMixChannels; ++i) out[i] += source[i];
  v.position += take;
  if (v.position >= clip_length(v)) v.playing = false;
  return take;
}

void audio_callback(void*, Uint8* stream, int bytes) {
  const int64_t frames = bytes / (kMixChannels * static_cast<int>(sizeof(int16_t)));
  std::lock_guard<std::mutex> lock(mutex);
  const int64_t now = monotonic_ns();
  const int64_t period_ns = frames * 1000000000 / kMixRate;
  const int64_t gap = now - last_callback_ns;
  steady_callbacks = (gap < 2 * period_ns) ? steady_callbacks + 1 : 0;
  if (device_playing) {
    ++callbacks;
    late_callbacks += gap >= 2 * period_ns;
    longest_gap_ns = std::max(longest_gap_ns, gap);
  }
  device_playing = device_playing || steady_callbacks >= kSteadyCallbacks;
  last_callback_ns = now;
  accumulator.assign(static_cast<size_t>(frames * kMixChannels), 0);
  for (Voice& v : voices) {
    if (!v.used || !v.playing) continue;
    if (v.resumed_ns >= 0) {
      // Skip what the speaker would already have played had the sound started at the resume.
      const int64_t skipped = (now - v.resumed_ns) * kMixRate / 1000000000 + device_latency_frames;
      v.position = std::min(clip_length(v), v.position + skipped);
      v.resumed_ns = -1;
    }
    v.chunk_start = v.position;
    v.chunk_ns = now;
    v.chunk_frames = mix_voice(v, accumulator.data(), frames);
  }
  int16_t* out = reinterpret_cast<int16_t*>(stream);
  for (int64_t i = 0; i < frames * kMixChannels; ++i)
    out[i] = static_cast<int16_t>(std::clamp<int32_t>(accumulator[i], INT16_MIN, INT16_MAX));
}

bool open_device() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver && std::strcmp(driver, "dummy") == 0) return false;  // asked for silence: ours keeps time
  SDL_AudioSpec want{}, have{};
  want.freq = kMixRate;
  want.format = AUDIO_S16SYS;
  want.channels = kMixChannels;
  want.samples = kPeriodFrames;
  want.callback = audio_callback;
  device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) return false;
  // What the device still holds when it asks for the next chunk: SDL's
  // PulseAudio stream asks once its one-period buffer has drained; ALSA and
  // the rest keep a second period queued.
  const char* opened = SDL_GetCurrentAudioDriver();
  device_latency_frames = (opened && std::strcmp(opened, "pulseaudio") == 0) ? 0 : have.samples;
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void run_silent_device() {
  std::vector<int16_t> sink(static_cast<size_t>(kPeriodFrames) * kMixChannels);
  const int bytes = static_cast<int>(sink.size() * sizeof(int16_t));
  int64_t next = monotonic_ns();
  while (silent_running) {
    audio_callback(nullptr, reinterpret_cast<Uint8*>(sink.data()), bytes);
    next += static_cast<int64_t>(kPeriodFrames) * 1000000000 / kMixRate;
    sleep_until_ns(next);
  }
}

void start_silent_device() {
  device_latency_frames = 0;
  silent_running = true;
  silent_thread = std::thread(run_silent_device);
}

// A sound server may take most of a second to start pulling from a new
// stream. Music started before then would be heard late while the frame
// clock already runs, so the first play waits until the device really plays.
void wait_until_device_plays() {
  constexpr int64_t kMaxWaitNs = 2000000000;
  const int64_t give_up = monotonic_ns() + kMaxWaitNs;
  while (monotonic_ns() < give_up) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (device_playing) return;
    }
    sleep_until_ns(monotonic_ns() + 1000000);
  }
}

Voice* voice_at(int id);

// Returns once the first frame of a voice that was just started reaches the
// speaker: its next chunk is mixed and the frames queued ahead of it have
// played. A caller that starts its own clock right after play then starts it
// with the sound, not one or two periods early.
void wait_until_audible(int id) {
  const int64_t give_up = monotonic_ns() + 100000000;
  int64_t audible_at = -1;
  while (audible_at < 0 && monotonic_ns() < give_up) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      const Voice* v = voice_at(id);
      if (!v || !v->playing) return;
      if (v->chunk_frames > 0) audible_at = v->chunk_ns + device_latency_frames * 1000000000 / kMixRate;
    }
    if (audible_at < 0) sleep_until_ns(monotonic_ns() + 500000);
  }
  if (audible_at > 0) sleep_until_ns(audible_at);
}

Voice* voice_at(int id) {
  if (id < 0 || id >= static_cast<int>(voices.size()) || !voices[id].used) return nullptr;
  return &voices[id];
}

int add_voice(Voice v) {
  std::lock_guard<std::mutex> lock(mutex);
  v.used = true;
  for (size_t i = 0; i < voices.size(); ++i)
    if (!voices[i].used) {
      voices[i] = std::move(v);
      return static_cast<int>(i);
    }
  voices.push_back(std::move(v));
  return static_cast<int>(voices.size()) - 1;
}

}  // namespace

int mixer_open() {
  if (device != 0 || silent_running) return 0;
  if (open_device()) return 0;
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!driver || std::strcmp(driver, "dummy") != 0)
    std::fprintf(stderr, "recorder: no audio device (%s); playing silently\n", SDL_GetError());
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  start_silent_device();
  return 0;
}

void mixer_close() {
  if (std::getenv("RECORDER_TRACE") && callbacks > 0)
    std::fprintf(stderr, "trace: audio callbacks %lld, late %lld, longest gap %.1f ms\n",
                 static_cast<long long>(callbacks), static_cast<long long>(late_callbacks), longest_gap_ns / 1e6);
  if (device != 0) SDL_CloseAudioDevice(device);
  device = 0;
  if (silent_running) {
    silent_running = false;
    silent_thread.join();
  }
  std::lock_guard<std::mutex> lock(mutex);
  voices.clear();
}

int mixer_add_clip(std::shared_ptr<const std::vector<int16_t>> pcm) {
  if (!pcm) return -1;
  Voice v;
  v.clip = std::move(pcm);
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
  std::lock_guard<std::mutex> lock(mutex);
  if (Voice* v = voice_at(id)) *v = Voice{};
}

int mixer_stream_push(int id, const int16_t* frames, int count) {
  std::lock_guard<std::mutex> lock(mutex);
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
  std::lock_guard<std::mutex> lock(mutex);
  const Voice* v = voice_at(id);
  if (!v || !v->is_stream) return 0;
  return static_cast<int>(ring_capacity(*v) - (v->ring_write - v->ring_read));
}

void mixer_stream_finish(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  if (Voice* v = voice_at(id)) v->finished = true;
}

// A sound started from its beginning returns once it is audible, so a clock
// started right after runs with it. A clip resumed mid-way instead counts as
// playing from the moment of the call: its position runs on at once and the
// device's start-up delay is skipped, not heard late. Moving music back onto
// a running clock then lands it where it was meant to be.
void mixer_play(int id, bool from_start) {
  wait_until_device_plays();
  {
    std::lock_guard<std::mutex> lock(mutex);
    Voice* v = voice_at(id);
    if (!v) return;
    if (from_start && !v->is_stream) v->position = 0;
    v->floor = v->position;
    v->chunk_start = v->position;
    v->chunk_frames = 0;
    v->chunk_ns = monotonic_ns();
    v->playing = v->position < length_so_far(*v) || (v->is_stream && !v->finished);
    if (!v->playing) return;
    if (!from_start && !v->is_stream) {
      v->resumed_ns = v->chunk_ns;
      v->chunk_start = v->position + device_latency_frames;  // heard runs from the position now
      v->chunk_frames = 2 * kPeriodFrames;                   // until the first mix takes over
      return;
    }
  }
  wait_until_audible(id);
}

void mixer_stop(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  Voice* v = voice_at(id);
  if (!v || !v->playing) return;
  const int64_t heard = std::min(heard_locked(*v, monotonic_ns()), length_so_far(*v));
  v->playing = false;
  v->chunk_frames = 0;
  v->resumed_ns = -1;
  if (!v->is_stream) {
    v->position = heard;  // the frames handed over but not yet heard play again on the next play
  }
  // A stream cannot rewind: what the device held is lost, and the position stays at what was consumed.
}

bool mixer_is_playing(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const Voice* v = voice_at(id);
  return v && v->playing;
}

int64_t mixer_heard_frames(int id) {
  std::lock_guard<std::mutex> lock(mutex);
  const Voice* v = voice_at(id);
  if (!v) return -1;
  return heard_locked(*v, monotonic_ns());
}

void mixer_seek(int id, int64_t frame) {
  std::lock_guard<std::mutex> lock(mutex);
  Voice* v = voice_at(id);
  if (!v || v->is_stream || v->playing) return;
  v->position = std::clamp<int64_t>(frame, 0, clip_length(*v));
  v->chunk_frames = 0;
}
