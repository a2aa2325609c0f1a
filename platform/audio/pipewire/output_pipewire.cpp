// output_pipewire.cpp — PipeWire's own API: one pw_stream into the graph.
//
// Tried first where a PipeWire daemon answers (before libpulse, which
// PipeWire's pulse server also serves): its time report carries the graph's
// delay to the device, which the pulse server reports as 0, so through the
// pulse server the music would be heard one graph cycle (21 ms at a quantum of
// 1024) later than the clock says (bench/README.md).
//
// The graph pulls one cycle's frames at a time, on its data thread, and the
// stream must have them within that cycle. So nothing slow happens there: a
// feeder thread of ours keeps a ring kAheadMs ahead with the mixer's frames
// (taking the mixer lock, which the main thread also takes), and the process
// callback only copies from the ring, taking no lock it could wait on. A busy
// machine then has to hold the feeder back for most of kAheadMs before the
// graph finds the ring empty (an underrun, counted for RECORDER_TRACE).
//
// The played frame: at each cycle the process callback notes, from the
// stream's time report, which ring frame is at the speaker at that report's
// moment (taken from the ring, less what waits in the stream's queue, its
// resampler and the graph's delay); pipewire_played_frames runs that note on
// by the time since. Ring frames are the mixer's device frames.
//
// Thread rules: open and close run on the thread that opens the mixer. The
// ring is single-producer single-consumer on two atomic counters: the feeder,
// or a take-back (pipewire_take_back, from the thread that plays or stops a
// voice), writes under feeder_lock; the process callback reads. The note is
// under note_lock, which the process callback only tries: a busy lock costs
// that cycle's note, never a wait.

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/output_clock.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/os/monotonic_clock.h"

namespace {

// How far the feeder keeps the ring ahead of the graph: as libpulse's buffer, enough to ride out a busy
// machine's scheduling; the clock does not depend on it.
constexpr int kAheadMs = 100;
constexpr int64_t kAheadFrames = kMixRate * kAheadMs / 1000;
constexpr int64_t kRingFrames = 16384;            // above kAheadFrames plus the largest cycle (8192 at 192 kHz)
constexpr int64_t kFeedEveryNs = 5000000;         // the feeder tops the ring up this often
// The graph cycle asked for; the graph runs at the smallest cycle any node asks for, or at a forced quantum.
constexpr const char* kNodeLatency = "1024/48000";
constexpr int64_t kConnectWaitNs = 2000000000;
constexpr int kFrameBytes = kMixChannels * sizeof(int16_t);

pw_thread_loop* loop = nullptr;
pw_stream* stream = nullptr;
std::atomic<bool> streaming{false};
std::atomic<bool> failed{false};
std::atomic<bool> started_playing{false};
std::atomic<int64_t> underrun_count{0};

std::vector<int16_t> ring(kRingFrames * kMixChannels);
std::atomic<int64_t> ring_written{0};  // device frames the feeder rendered into the ring
std::atomic<int64_t> ring_taken{0};    // of those, the frames the graph has taken
std::thread feeder;
std::atomic<bool> feeding{false};
std::mutex feeder_lock;  // the feeder and a take-back render into the ring under it, one at a time
std::atomic<int64_t> largest_cycle{0};  // the most frames the graph took in one cycle

// Keeping the music on the system clock when the graph loses time (process callback only, but the count
// and the flag). A take-back (a play or a stop) places the music where the caller wants it from then on,
// so the follower starts afresh after one instead of dropping a lag the move already made up for.
ClockFollower follower;
int64_t pending_drop = 0;  // ring frames to drop at the next cycle
std::atomic<bool> follow_afresh{false};
std::atomic<int64_t> dropped_frames{0};
std::atomic<double> stream_rate{1.0};  // the rate factor the stream was last given

// The latest cycle's note, under note_lock.
std::mutex note_lock;
int64_t played_at = 0;   // the device frame at the speaker at note_ns
int64_t note_ns = -1;    // CLOCK_MONOTONIC of the stream's time report; -1 before the first
int64_t last_played = 0;  // the latest played frame reported: never back

int64_t clock_monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// Threads that must keep the sound going ask once for real-time scheduling (granted to root, or through
// limits set for the user): the client library does not, and without it two busy loops on two cores
// made the graph's data thread miss cycles. Refused: the ring alone rides out what it can.
void ask_for_real_time() {
  static thread_local bool asked = false;
  if (asked) return;
  asked = true;
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  pthread_setschedparam(pthread_self(), SCHED_RR, &param);
}

// Mixes `frames` frames into the ring from device frame `at` on, in pieces that do not wrap.
void render_into_ring(int64_t at, int64_t frames) {
  while (frames > 0) {
    const int64_t offset = at % kRingFrames;
    const int64_t run = std::min(frames, kRingFrames - offset);
    mixer_render(ring.data() + offset * kMixChannels, static_cast<int>(run));
    at += run;
    frames -= run;
  }
}

void feed() {
  ask_for_real_time();
  while (feeding) {
    {
      std::lock_guard<std::mutex> lock(feeder_lock);
      const int64_t written = ring_written.load(std::memory_order_relaxed);
      const int64_t want = ring_taken.load(std::memory_order_acquire) + kAheadFrames - written;
      if (want > 0) {
        render_into_ring(written, want);
        ring_written.store(written + want, std::memory_order_release);
      }
    }
    sleep_until_ns(monotonic_ns() + kFeedEveryNs);
  }
}

// A play or a stop is heard after the whole ring unless that is taken back:
// from one cycle past what the graph took, the ring's frames are mixed anew in
// place. The graph's copies never meet frames being rewritten: the ring's end
// is first pulled back to where the rewrite starts, so a copy that begins
// afterwards stops there, and a copy already running (which saw the old end)
// reads at most one cycle from where it began, which the rewrite starts past.
// Should this thread be held up long enough for the graph to reach the pulled
// back end, the graph plays silence for that cycle (an underrun), nothing worse.
void pipewire_take_back() {
  follow_afresh = true;
  std::lock_guard<std::mutex> lock(feeder_lock);
  const int64_t written = ring_written.load();
  const int64_t cycle = largest_cycle.load();
  const int64_t first_from = ring_taken.load() + cycle;
  if (first_from >= written) return;
  ring_written.store(first_from);
  const int64_t from = std::max(first_from, ring_taken.load() + cycle);
  if (from < written) render_into_ring(from, mixer_rewind(from));
  ring_written.store(written);
}

// Copies up to `frames` ring frames to out, silence after them; returns the ring frames copied.
int64_t take_from_ring(int16_t* out, int64_t frames) {
  const int64_t taken = ring_taken.load(std::memory_order_relaxed);
  const int64_t have = std::clamp<int64_t>(ring_written.load(std::memory_order_acquire) - taken, 0, frames);
  for (int64_t done = 0; done < have;) {
    const int64_t offset = (taken + done) % kRingFrames;
    const int64_t run = std::min(have - done, kRingFrames - offset);
    std::memcpy(out + done * kMixChannels, ring.data() + offset * kMixChannels, run * kFrameBytes);
    done += run;
  }
  std::memset(out + have * kMixChannels, 0, (frames - have) * kFrameBytes);
  ring_taken.store(taken + have, std::memory_order_release);
  return have;
}

// The stream's resampler plays our frames at the factor the follower asks for. The stream's controls
// belong to the loop's thread: the process callback hands the factor over (pw_loop_invoke, which
// copies it and does not wait), and this runs there, with the loop's lock held.
int apply_followed_rate(spa_loop*, bool, uint32_t, const void* data, size_t, void*) {
  float rate;
  std::memcpy(&rate, data, sizeof rate);
  if (stream) pw_stream_set_control(stream, SPA_PROP_rate, 1, &rate, 0);
  return 0;
}

void on_process(void*) {
  ask_for_real_time();
  pw_buffer* b = pw_stream_dequeue_buffer(stream);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (!d.data) {
    pw_stream_queue_buffer(stream, b);
    return;
  }
  int64_t frames = d.maxsize / kFrameBytes;
  if (b->requested > 0) frames = std::min<int64_t>(frames, static_cast<int64_t>(b->requested));
  if (frames > largest_cycle.load()) largest_cycle.store(frames);
  // Frames the graph lost time over are skipped before this cycle's copy, as if played. Under the
  // feeder's lock, which a take-back holds while it rewrites the ring; busy: the next cycle.
  if (follow_afresh.exchange(false)) {
    clock_follower_restart(follower);
    pending_drop = 0;
  }
  if (pending_drop > 0 && feeder_lock.try_lock()) {
    const int64_t taken = ring_taken.load(std::memory_order_relaxed);
    const int64_t drop = std::clamp<int64_t>(ring_written.load(std::memory_order_acquire) - taken, 0, pending_drop);
    ring_taken.store(taken + drop, std::memory_order_release);
    feeder_lock.unlock();
    clock_follower_dropped(follower, drop);
    dropped_frames += drop;
    pending_drop = 0;
  }
  const int64_t copied = take_from_ring(static_cast<int16_t*>(d.data), frames);
  if (copied < frames && started_playing) ++underrun_count;
  d.chunk->offset = 0;
  d.chunk->stride = kFrameBytes;
  d.chunk->size = static_cast<uint32_t>(frames * kFrameBytes);
  b->size = static_cast<uint64_t>(frames);  // counted in frames in the time report's `queued`
  pw_stream_queue_buffer(stream, b);

  pw_time t{};
  if (!streaming || pw_stream_get_time_n(stream, &t, sizeof t) != 0 || t.now <= 0) return;
  const int64_t played = graph_played(ring_taken.load(std::memory_order_relaxed), static_cast<int64_t>(t.queued),
                                      static_cast<int64_t>(t.buffered), t.delay, t.rate.num, t.rate.denom);
  pending_drop = follow_system_clock(follower, played, t.now);
  if (follower.rate != stream_rate.load(std::memory_order_relaxed)) {
    const float rate = static_cast<float>(follower.rate);
    pw_loop_invoke(pw_thread_loop_get_loop(loop), apply_followed_rate, SPA_ID_INVALID, &rate, sizeof rate, false,
                   nullptr);
    stream_rate = follower.rate;
  }
  std::unique_lock<std::mutex> lock(note_lock, std::try_to_lock);
  if (!lock) return;
  played_at = played;
  note_ns = t.now;
  started_playing = true;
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
  underrun_count = 0;
  ring_written = 0;
  ring_taken = 0;
  largest_cycle = 0;
  follower = ClockFollower{};
  pending_drop = 0;
  dropped_frames = 0;
  stream_rate = 1.0;
  {
    std::lock_guard<std::mutex> lock(note_lock);
    played_at = last_played = 0;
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
  feeding = true;
  feeder = std::thread(feed);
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
  feeding = false;
  if (feeder.joinable()) feeder.join();
}

// The latest cycle's frame at the speaker, run on by the time since its time
// report, but by two cycles at most: a report comes every cycle, so with none
// for longer the graph has stalled and the speaker with it (running on had put
// the music heard tens of ms ahead of what played after a stall of the graph).
// Never back, never past what the feeder rendered.
int64_t pipewire_played_frames() {
  std::lock_guard<std::mutex> lock(note_lock);
  if (note_ns >= 0) {
    const int64_t run_on_limit_ns = 2 * largest_cycle.load() * 1000000000 / kMixRate;
    const int64_t played =
        played_at + frames_in_ns(std::clamp<int64_t>(clock_monotonic_ns() - note_ns, 0, run_on_limit_ns));
    last_played = std::max(last_played, std::min(played, ring_written.load(std::memory_order_acquire)));
  }
  return last_played;
}

bool pipewire_started() { return started_playing; }
int64_t pipewire_underruns() { return underrun_count; }
int64_t pipewire_dropped_to_keep_time() { return dropped_frames; }
double pipewire_followed_rate() { return stream_rate; }

}  // namespace

extern const AudioOutput kPipeWireOutput = [] {
  AudioOutput o;
  o.name = "pipewire";
  o.server = true;
  o.open = open_pipewire;
  o.close = close_pipewire;
  o.played_frames = pipewire_played_frames;
  o.started = pipewire_started;
  o.underruns = pipewire_underruns;
  o.take_back = pipewire_take_back;
  o.dropped_to_keep_time = pipewire_dropped_to_keep_time;
  o.followed_rate = pipewire_followed_rate;
  return o;
}();

