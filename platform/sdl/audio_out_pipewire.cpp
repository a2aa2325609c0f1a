// audio_out_pipewire.cpp — PipeWire's own API: one pw_stream into the graph.
//
// Tried after libpulse, so it plays where a PipeWire daemon runs without its
// pulse server. Its clock is the better one (the time report carries the
// graph's delay to the device, which the pulse server reports as 0), but the
// stream holds only about one graph cycle: on a busy machine at a small
// quantum it ran dry hundreds of times a minute where libpulse's 100 ms buffer
// did not (bench/README.md).
//
// The stream runs from open to close, fed silence when nothing plays. With
// RT_PROCESS the process callback runs on the graph's data thread, once per
// cycle: it renders what the resampler asks for and notes, from the stream's
// time report, which of the frames handed so far is at the speaker at that
// report's moment. The played frame is that note run on by the time since.
//
// Thread rules: open and close run on the thread that opens the mixer. The
// process callback takes the mixer lock (inside mixer_render) and then the
// note's lock; pipewire_played_frames takes only the note's lock. The thread
// loop's lock guards the pw_* calls made from the opening thread.
#ifdef RECORDER_HAVE_PIPEWIRE

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/sdl/audio_out.h"
#include "platform/sdl/heard_position.h"
#include "platform/sdl/internal.h"
#include "platform/sdl/mixer.h"

namespace {

// The graph cycle asked for: tens of ms, so a busy machine's hiccups are not
// dropouts. The graph runs at the smallest cycle any of its nodes asks for
// (or at a forced quantum), so this is an upper bound, not a promise.
constexpr const char* kNodeLatency = "2048/48000";
constexpr int64_t kConnectWaitNs = 2000000000;
constexpr int kFrameBytes = kMixChannels * sizeof(int16_t);

pw_thread_loop* loop = nullptr;
pw_stream* stream = nullptr;
std::atomic<bool> streaming{false};
std::atomic<bool> failed{false};
std::atomic<bool> started_playing{false};

// The latest process cycle's note, under note_lock.
std::mutex note_lock;
int64_t handed = 0;          // frames queued to the stream so far
int64_t played_at = 0;       // the frame at the speaker at note_ns
int64_t note_ns = -1;        // CLOCK_MONOTONIC of the stream's time report; -1 before the first
int64_t last_played = 0;     // the latest played frame reported: never back

int64_t clock_monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The frame at the speaker when the stream's time report was made: everything
// handed, less what still waits in the stream's queue and its resampler, less
// the graph's delay to the device (in the graph's rate).
int64_t speaker_frame(int64_t handed_frames, const pw_time& t) {
  int64_t delay_frames = 0;
  if (t.rate.denom > 0)
    delay_frames = t.delay * kMixRate * static_cast<int64_t>(t.rate.num) / static_cast<int64_t>(t.rate.denom);
  return handed_frames - static_cast<int64_t>(t.queued) - static_cast<int64_t>(t.buffered) - delay_frames;
}

void on_process(void*) {
  pw_buffer* b = pw_stream_dequeue_buffer(stream);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (!d.data) {
    pw_stream_queue_buffer(stream, b);
    return;
  }
  int frames = static_cast<int>(d.maxsize / kFrameBytes);
  if (b->requested > 0) frames = std::min<int>(frames, static_cast<int>(b->requested));
  mixer_render(static_cast<int16_t*>(d.data), frames);
  d.chunk->offset = 0;
  d.chunk->stride = kFrameBytes;
  d.chunk->size = static_cast<uint32_t>(frames * kFrameBytes);
  b->size = static_cast<uint64_t>(frames);  // counted in frames in the time report's `queued`
  pw_stream_queue_buffer(stream, b);

  pw_time t{};
  const bool timed = pw_stream_get_time_n(stream, &t, sizeof t) == 0 && t.now > 0;
  std::lock_guard<std::mutex> lock(note_lock);
  handed += frames;
  if (timed && streaming) {
    played_at = speaker_frame(handed, t);
    note_ns = t.now;
    started_playing = true;
  }
}

void on_state_changed(void*, pw_stream_state, pw_stream_state state, const char*) {
  streaming = state == PW_STREAM_STATE_STREAMING;
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) failed = true;
}

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.process = on_process;
  return events;
}();

void close_pipewire();

bool open_stream() {
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                           PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "note recorder",
                                           PW_KEY_NODE_LATENCY, kNodeLatency, nullptr);
  stream = pw_stream_new_simple(pw_thread_loop_get_loop(loop), "music", props, &kStreamEvents, nullptr);
  if (!stream) return false;
  uint8_t pod_buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(pod_buffer, sizeof pod_buffer);
  spa_audio_info_raw info{};
  info.format = SPA_AUDIO_FORMAT_S16;
  info.rate = kMixRate;
  info.channels = kMixChannels;
  info.position[0] = SPA_AUDIO_CHANNEL_FL;
  info.position[1] = SPA_AUDIO_CHANNEL_FR;
  const spa_pod* params[1] = {spa_format_audio_raw_build(&builder, SPA_PARAM_EnumFormat, &info)};
  const auto flags = static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS |
                                                  PW_STREAM_FLAG_RT_PROCESS);
  return pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
}

bool open_pipewire() {
  static const bool initialised = (pw_init(nullptr, nullptr), true);
  (void)initialised;
  streaming = false;
  failed = false;
  started_playing = false;
  {
    std::lock_guard<std::mutex> lock(note_lock);
    handed = played_at = last_played = 0;
    note_ns = -1;
  }
  loop = pw_thread_loop_new("recorder audio", nullptr);
  if (!loop || pw_thread_loop_start(loop) < 0) {
    close_pipewire();
    return false;
  }
  pw_thread_loop_lock(loop);
  const bool connected = open_stream();
  pw_thread_loop_unlock(loop);
  // No daemon: the stream goes to the unconnected or error state at once.
  const int64_t give_up = monotonic_ns() + kConnectWaitNs;
  while (connected && !streaming && !failed && monotonic_ns() < give_up) sleep_until_ns(monotonic_ns() + 1000000);
  if (!connected || !streaming) {
    close_pipewire();
    return false;
  }
  return true;
}

void close_pipewire() {
  if (!loop) return;
  pw_thread_loop_lock(loop);
  if (stream) {
    pw_stream_disconnect(stream);
    pw_stream_destroy(stream);
    stream = nullptr;
  }
  pw_thread_loop_unlock(loop);
  pw_thread_loop_stop(loop);
  pw_thread_loop_destroy(loop);
  loop = nullptr;
}

// The latest cycle's frame at the speaker, run on by the time since its time
// report. Never back, never past what was handed.
int64_t pipewire_played_frames() {
  std::lock_guard<std::mutex> lock(note_lock);
  if (note_ns >= 0) {
    const int64_t played = played_at + frames_in_ns(std::max<int64_t>(0, clock_monotonic_ns() - note_ns));
    last_played = std::max(last_played, std::min(played, handed));
  }
  return last_played;
}

bool pipewire_started() { return started_playing; }

}  // namespace

// The stream reports no underruns of its own in this PipeWire version: null.
const AudioOutput kPipeWireOutput = {"pipewire", open_pipewire, close_pipewire, pipewire_played_frames,
                                     pipewire_started, nullptr};

#endif  // RECORDER_HAVE_PIPEWIRE
