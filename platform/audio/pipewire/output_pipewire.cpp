// output_pipewire.cpp — PipeWire's own API: one pw_stream into the graph.
//
// Tried first where a PipeWire daemon answers (before libpulse, which
// PipeWire's pulse server also serves): its time report carries the graph's
// delay to the device, which the pulse server reports as 0, so through the
// pulse server the music would be heard one graph cycle later than the clock
// says (docs/audio-timing.md).
//
// The graph pulls one cycle's frames at a time, on its data thread, and the
// stream must have them within that cycle. So nothing slow happens there: a
// feeder thread of ours keeps a ring ahead with the mixer's frames (taking the
// mixer lock, which the main thread also takes), and the process callback only
// copies from the ring, taking no lock it could wait on. The ring is kept
// kAheadMs ahead, and two of the largest graph cycles seen at the least: a
// cycle takes its frames at once, and the next must find a cycle's worth left.
// A busy machine has to hold the feeder back for most of that before the graph
// finds the ring empty (an underrun, counted for RECORDER_TRACE). The data
// thread is PipeWire's own, real-time at the graph's priority: left alone.
//
// The played frame: at each cycle the process callback notes, from the
// stream's time report, which ring frame is at the speaker at that report's
// moment (taken from the ring, less what waits in the stream's queue, its
// resampler and the graph's delay); pipewire_played_frames runs that note on
// by the time since. Ring frames are the mixer's device frames.
//
// The daemon gone (the stream's core fails, its state turns to error or
// unconnected): the feeder says so once, the output is lost (output.h) and
// the feeder stands in for the graph, taking the ring's frames on the system
// clock from the last note (server_common.h), and tries a new connection at
// once and then about once a second, each attempt on the feeder's thread and
// never waited for there: it is looked at again at the feeder's next round.
// Once a new stream streams, the graph takes the ring on from where the
// stand-in left it and the hand-over brings the music back onto the clock.
//
// State: everything one open needs is in one PipeWire struct, made afresh by
// open_pipewire (`pw`, written only there, on the thread that opens the mixer). A connection (the thread loop and its
// stream) is made at open and again at each reconnection, only by the thread
// that opens or by the feeder, never while the other could.
//
// Thread rules: the ring is single-producer single-consumer on two atomic
// counters: the feeder, or a take-back (pipewire_take_back, from the thread
// that plays or stops a voice), writes under feeder_lock; the process callback
// reads, except while the output is lost, when the feeder alone takes. The
// note and the away clock are under note_lock, which the process callback only
// tries: a busy lock costs that cycle's note, never a wait.

#include <pipewire/pipewire.h>
#include <spa/param/audio/format-utils.h>
#include <spa/param/props.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/output_clock.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/audio/server_common.h"
#include "platform/os/monotonic_clock.h"

namespace {

// How far the feeder keeps the ring ahead of the graph, at the least: as libpulse's buffer, enough to
// ride out a busy machine's scheduling; the clock does not depend on it.
constexpr int kAheadMs = 100;
constexpr int64_t kAheadFrames = kMixRate * kAheadMs / 1000;
// Above two of the largest cycle (8192 at 48 kHz is 7526 of ours) and the feeder's round on top.
constexpr int64_t kRingFrames = 32768;
constexpr int64_t kFeedEveryNs = 5000000;  // the feeder tops the ring up this often
// The graph cycle asked for; the graph runs at the smallest cycle any node asks for, or at a forced quantum.
constexpr const char* kNodeLatency = "1024/48000";
constexpr int kFrameBytes = kMixChannels * sizeof(int16_t);

// One connection to the daemon: its thread loop and the stream on it.
struct Connection {
  pw_thread_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  std::atomic<bool> streaming{false};
  std::atomic<bool> failed{false};
  std::atomic<bool> linked{false};  // the daemon took the stream (paused or streaming)
  std::atomic<int> core_error{0};   // the error the connection to the daemon ended with; 0: none
  spa_hook core_listener{};
  int64_t since_ns = 0;  // when it was asked for (clock_monotonic_ns)
};

struct PipeWire {
  std::unique_ptr<Connection> connection;  // null while lost with no attempt under way
  std::atomic<bool> started_playing{false};
  std::atomic<int64_t> underrun_count{0};

  std::vector<int16_t> ring = std::vector<int16_t>(kRingFrames * kMixChannels);
  std::atomic<int64_t> ring_written{0};  // device frames the feeder rendered into the ring
  std::atomic<int64_t> ring_taken{0};    // of those, the frames the graph (or the stand-in) has taken
  std::thread feeder;
  std::atomic<bool> feeding{false};
  std::mutex feeder_lock;  // the feeder and a take-back render into the ring under it, one at a time
  std::atomic<int64_t> largest_cycle{0};  // the most frames the graph took in one cycle

  // Keeping the music on the system clock when the graph loses time (process callback only, but the
  // count and the flag). A take-back (a play or a stop) places the music where the caller wants it from
  // then on, so the follower starts afresh after one instead of dropping a lag the move already made up
  // for. It is kept across a reconnection: the alignment it learnt is where the music belongs.
  ClockFollower follower;
  std::atomic<bool> follow_afresh{false};
  std::atomic<int64_t> dropped_frames{0};
  std::atomic<double> stream_rate{1.0};  // the rate factor the stream was last given

  // The server gone: the feeder alone touches the connection and takes the ring (feeder thread only,
  // but the flag).
  std::atomic<bool> lost{false};
  ReconnectTimer reconnect;

  // The latest cycle's note and the away clock, under note_lock.
  std::mutex note_lock;
  int64_t played_at = 0;    // the device frame at the speaker at note_ns
  int64_t note_ns = -1;     // CLOCK_MONOTONIC of the stream's time report; -1: none from this stream
  int64_t last_played = 0;  // the latest played frame reported: never back
  AwayClock away;
  int64_t note_at_loss = -1;  // for the trace
};

// Made at each open; kept after a close for the trace's counts.
std::unique_ptr<PipeWire> pw;

// The stream's time reports are on CLOCK_MONOTONIC itself; so are the notes and the away clock.
int64_t clock_monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// How far ahead of the away clock the stand-in keeps the voices: an attempt to connect (loading the
// client library's configuration) holds the feeder up for a moment.
constexpr int64_t kStandInAheadFrames = kMixRate / 4;

// The ahead the feeder keeps: the graph takes a whole cycle at once, and the next must still find one.
int64_t frames_ahead(int64_t largest_cycle) {
  return std::min(std::max(kAheadFrames, 2 * largest_cycle), kRingFrames - largest_cycle);
}

// Mixes `frames` frames into the ring from device frame `at` on, in pieces that do not wrap.
void render_into_ring(int64_t at, int64_t frames) {
  while (frames > 0) {
    const int64_t offset = at % kRingFrames;
    const int64_t run = std::min(frames, kRingFrames - offset);
    mixer_render(pw->ring.data() + offset * kMixChannels, static_cast<int>(run));
    at += run;
    frames -= run;
  }
}

// ---------------------------------------------------------------- the graph's side

// Copies up to `frames` ring frames to out, silence after them; returns the ring frames copied.
int64_t take_from_ring(int16_t* out, int64_t frames) {
  const int64_t taken = pw->ring_taken.load(std::memory_order_relaxed);
  const int64_t have = std::clamp<int64_t>(pw->ring_written.load(std::memory_order_acquire) - taken, 0, frames);
  for (int64_t done = 0; done < have;) {
    const int64_t offset = (taken + done) % kRingFrames;
    const int64_t run = std::min(have - done, kRingFrames - offset);
    std::memcpy(out + done * kMixChannels, pw->ring.data() + offset * kMixChannels, run * kFrameBytes);
    done += run;
  }
  std::memset(out + have * kMixChannels, 0, (frames - have) * kFrameBytes);
  pw->ring_taken.store(taken + have, std::memory_order_release);
  return have;
}

// Frames the graph lost time over are skipped, as if played. Under the feeder's lock, which a take-back
// holds while it rewrites the ring; busy: 0, and the follower asks again.
int64_t drop_from_ring(int64_t frames) {
  if (!pw->feeder_lock.try_lock()) return 0;
  const int64_t taken = pw->ring_taken.load(std::memory_order_relaxed);
  const int64_t drop = std::clamp<int64_t>(pw->ring_written.load(std::memory_order_acquire) - taken, 0, frames);
  pw->ring_taken.store(taken + drop, std::memory_order_release);
  pw->feeder_lock.unlock();
  return drop;
}

// The stream's resampler plays our frames at the factor the follower asks for. The stream's controls
// belong to the loop's thread: the process callback hands the factor over (pw_loop_invoke, which
// copies it and does not wait), and this runs there, with the loop's lock held.
int apply_followed_rate(spa_loop*, bool, uint32_t, const void* data, size_t, void* user) {
  float rate;
  std::memcpy(&rate, data, sizeof rate);
  auto* connection = static_cast<Connection*>(user);
  if (connection->stream) pw_stream_set_control(connection->stream, SPA_PROP_rate, 1, &rate, 0);
  return 0;
}

void on_process(void* user) {
  auto* connection = static_cast<Connection*>(user);
  pw_buffer* b = pw_stream_dequeue_buffer(connection->stream);
  if (!b) return;
  spa_data& d = b->buffer->datas[0];
  if (!d.data) {
    pw_stream_queue_buffer(connection->stream, b);
    return;
  }
  int64_t frames = d.maxsize / kFrameBytes;
  if (b->requested > 0) frames = std::min<int64_t>(frames, static_cast<int64_t>(b->requested));
  if (frames > pw->largest_cycle.load()) pw->largest_cycle.store(frames);
  if (pw->follow_afresh.exchange(false)) clock_follower_restart(pw->follower);
  const bool lost = pw->lost.load(std::memory_order_acquire);  // a stream not yet handed the ring
  const int64_t copied = lost ? 0 : take_from_ring(static_cast<int16_t*>(d.data), frames);
  if (lost) std::memset(d.data, 0, frames * kFrameBytes);
  if (copied < frames && pw->started_playing && !lost) ++pw->underrun_count;
  d.chunk->offset = 0;
  d.chunk->stride = kFrameBytes;
  d.chunk->size = static_cast<uint32_t>(frames * kFrameBytes);
  b->size = static_cast<uint64_t>(frames);  // counted in frames in the time report's `queued`
  pw_stream_queue_buffer(connection->stream, b);

  pw_time t{};
  if (lost || !connection->streaming || pw_stream_get_time_n(connection->stream, &t, sizeof t) != 0 || t.now <= 0)
    return;
  const int64_t played = graph_played(pw->ring_taken.load(std::memory_order_relaxed), static_cast<int64_t>(t.queued),
                                      static_cast<int64_t>(t.buffered), t.delay, t.rate.num, t.rate.denom);
  follow_then_drop(pw->follower, played, t.now, drop_from_ring, pw->dropped_frames);
  if (pw->follower.rate != pw->stream_rate.load(std::memory_order_relaxed)) {
    const float rate = static_cast<float>(pw->follower.rate);
    if (pw_loop_invoke(pw_thread_loop_get_loop(connection->loop), apply_followed_rate, SPA_ID_INVALID, &rate,
                       sizeof rate, false, connection) >= 0)
      pw->stream_rate = pw->follower.rate;
  }
  std::unique_lock<std::mutex> lock(pw->note_lock, std::try_to_lock);
  if (!lock) return;
  pw->played_at = played;
  pw->note_ns = t.now;
  pw->started_playing = true;
}

void on_state_changed(void* user, pw_stream_state, pw_stream_state state, const char*) {
  auto* connection = static_cast<Connection*>(user);
  connection->streaming = state == PW_STREAM_STATE_STREAMING;
  if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING) connection->linked = true;
  if (state == PW_STREAM_STATE_ERROR || state == PW_STREAM_STATE_UNCONNECTED) connection->failed = true;
}

// The connection to the daemon broke (its socket hung up): the stream is as good as failed, whatever
// state it was left in; it usually turns unconnected, but not always.
void on_core_error(void* user, uint32_t id, int, int res, const char*) {
  auto* connection = static_cast<Connection*>(user);
  if (id != PW_ID_CORE) return;
  connection->core_error = res;
  connection->failed = true;
}

const pw_core_events kCoreEvents = [] {
  pw_core_events events{};
  events.version = PW_VERSION_CORE_EVENTS;
  events.error = on_core_error;
  return events;
}();

const pw_stream_events kStreamEvents = [] {
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.process = on_process;
  return events;
}();

// ---------------------------------------------------------------- connections

bool connect_stream(Connection& c) {
  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Audio", PW_KEY_MEDIA_CATEGORY, "Playback",
                                           PW_KEY_MEDIA_ROLE, "Music", PW_KEY_APP_NAME, "note recorder",
                                           PW_KEY_NODE_LATENCY, kNodeLatency, nullptr);
  c.stream = pw_stream_new_simple(pw_thread_loop_get_loop(c.loop), "music", props, &kStreamEvents, &c);
  if (!c.stream) return false;
  if (pw_core* core = pw_stream_get_core(c.stream)) pw_core_add_listener(core, &c.core_listener, &kCoreEvents, &c);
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
  return pw_stream_connect(c.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, flags, params, 1) == 0;
}

void disconnect(std::unique_ptr<Connection>& c) {
  if (!c) return;
  if (c->loop) {
    pw_thread_loop_lock(c->loop);
    if (c->stream) {
      if (c->core_listener.link.next) spa_hook_remove(&c->core_listener);
      pw_stream_disconnect(c->stream);
      pw_stream_destroy(c->stream);
      c->stream = nullptr;
    }
    pw_thread_loop_unlock(c->loop);
    pw_thread_loop_stop(c->loop);
    pw_thread_loop_destroy(c->loop);
  }
  c.reset();
}

// Asks for a stream and returns at once: whether it streams shows in its flags. Null when no daemon
// answers at all.
std::unique_ptr<Connection> start_connection() {
  auto c = std::make_unique<Connection>();
  c->since_ns = clock_monotonic_ns();
  c->loop = pw_thread_loop_new("recorder audio", nullptr);
  if (!c->loop || pw_thread_loop_start(c->loop) < 0) {
    disconnect(c);
    return nullptr;
  }
  pw_thread_loop_lock(c->loop);
  const bool connected = connect_stream(*c);
  pw_thread_loop_unlock(c->loop);
  if (!connected) disconnect(c);
  return c;
}

// ---------------------------------------------------------------- the feeder

// The server went: from where the follower has the music (or the last note), the clock runs on the
// system clock and the feeder takes the ring; the dead connection is let go at the first attempt to
// make a new one.
void go_away(int64_t now) {
  {
    std::lock_guard<std::mutex> lock(pw->note_lock);
    // The process callback, the follower's owner, no longer runs: the graph that called it is gone.
    pw->away = away_on_time(pw->follower, pw->played_at, pw->note_ns, now);
    pw->note_at_loss = pw->note_ns;
    pw->note_ns = -1;
  }
  pw->lost.store(true, std::memory_order_release);
  reconnect_start(pw->reconnect, now);
  if (std::getenv("RECORDER_TRACE"))
    std::fprintf(stderr, "trace: PipeWire lost %.1f ms after its last cycle's note (core error %d)\n",
                 (now - pw->note_at_loss) / 1e6, pw->connection->core_error.load());
  std::fprintf(stderr, "recorder: the PipeWire stream failed (the server went away?); the music runs on "
                       "silently until it is back\n");
}

// A new stream streams: the graph takes the ring on from where the stand-in left it.
void come_back(int64_t now) {
  pw->stream_rate = 1.0;  // a new stream plays as it is until the follower's factor is handed to it
  {
    std::lock_guard<std::mutex> lock(pw->note_lock);
    pw->away.back_ns = now;
  }
  reconnect_done(pw->reconnect);
  pw->lost.store(false, std::memory_order_release);
  std::fprintf(stderr, "recorder: PipeWire is back; the music plays again\n");
}

// While lost: the ring's frames fall due on the away clock and count as taken, and a new connection
// is tried when one is due; one under way is looked at again at the next round.
void stand_in(int64_t now) {
  AwayClock away;
  {
    std::lock_guard<std::mutex> lock(pw->note_lock);
    away = pw->away;
  }
  Connection* c = pw->connection.get();
  if (c && c->streaming && !c->failed) {
    // The new stream takes the frame the away clock has reached: what was rendered past it is mixed again.
    std::lock_guard<std::mutex> lock(pw->feeder_lock);
    const int64_t from = std::min(away_played(away, now), pw->ring_written.load());
    mixer_rewind(from);
    pw->ring_written.store(from);
    pw->ring_taken.store(from);
    come_back(now);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(pw->feeder_lock);
    const int64_t written = pw->ring_written.load(std::memory_order_relaxed);
    const int64_t due = std::min(stand_in_frames(away, written, kStandInAheadFrames, now), kRingFrames);
    render_into_ring(written, due);
    pw->ring_written.store(written + due, std::memory_order_release);
    pw->ring_taken.store(written + due, std::memory_order_release);
  }
  // A stream the daemon took waits for a sink to play to (the session manager links it once one is
  // there); one it never answered is given up.
  if (c && (c->failed || (!c->linked && now - c->since_ns >= kConnectWaitNs))) disconnect(pw->connection);
  if (!pw->connection && reconnect_due(pw->reconnect, now)) {
    pw->connection = start_connection();
    if (std::getenv("RECORDER_TRACE"))
      std::fprintf(stderr, "trace: PipeWire connection attempt %d took %.1f ms, %s\n", pw->reconnect.attempts,
                   (clock_monotonic_ns() - now) / 1e6, pw->connection ? "under way" : "refused");
  }
}

void feed() {
  ask_for_real_time();
  while (pw->feeding) {
    const int64_t now = clock_monotonic_ns();
    if (!pw->lost && pw->connection && pw->connection->failed) go_away(now);
    if (pw->lost) {
      stand_in(now);
    } else {
      std::lock_guard<std::mutex> lock(pw->feeder_lock);
      const int64_t written = pw->ring_written.load(std::memory_order_relaxed);
      const int64_t want =
          pw->ring_taken.load(std::memory_order_acquire) + frames_ahead(pw->largest_cycle.load()) - written;
      if (want > 0) {
        render_into_ring(written, want);
        pw->ring_written.store(written + want, std::memory_order_release);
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
  // While lost nothing is heard ahead of the away clock: a voice played meanwhile starts where that
  // clock says (mixer_play), and the stream that comes back starts there.
  if (pw->lost) return;
  pw->follow_afresh = true;
  std::lock_guard<std::mutex> lock(pw->feeder_lock);
  const int64_t written = pw->ring_written.load();
  const int64_t cycle = pw->largest_cycle.load();
  const int64_t first_from = pw->ring_taken.load() + cycle;
  if (first_from >= written) return;
  pw->ring_written.store(first_from);
  const int64_t from = std::max(first_from, pw->ring_taken.load() + cycle);
  if (from < written) render_into_ring(from, mixer_rewind(from));
  pw->ring_written.store(written);
}

void close_pipewire();

bool open_pipewire() {
  static const bool initialised = (pw_init(nullptr, nullptr), true);
  (void)initialised;
  pw = std::make_unique<PipeWire>();
  pw->connection = start_connection();
  // No daemon: the stream goes to the unconnected or error state at once.
  Connection* c = pw->connection.get();
  if (!c || !wait_until_ready([c] { return c->streaming.load(); }, [c] { return c->failed.load(); })) {
    close_pipewire();
    return false;
  }
  pw->feeding = true;
  pw->feeder = std::thread(feed);
  return true;
}

void close_pipewire() {
  if (!pw) return;
  pw->feeding = false;
  if (pw->feeder.joinable()) pw->feeder.join();
  disconnect(pw->connection);
}

// The latest cycle's frame at the speaker, run on by the time since its time
// report, but by two cycles at most: a report comes every cycle, so with none
// for longer the graph has stalled and the speaker with it (running on would
// put the music heard tens of ms ahead of what plays after a stall).
// While the server is away, and until a stream back has caught up, the away
// clock's. Never back, never past what the feeder rendered.
int64_t pipewire_played_frames() {
  std::lock_guard<std::mutex> lock(pw->note_lock);
  const int64_t now = clock_monotonic_ns();
  int64_t played = INT64_MIN;
  if (pw->note_ns >= 0) {
    const int64_t run_on_limit_ns = 2 * pw->largest_cycle.load() * 1000000000 / kMixRate;
    played = pw->played_at + frames_in_ns(std::clamp<int64_t>(now - pw->note_ns, 0, run_on_limit_ns));
  }
  if (is_away(pw->away)) {
    played = away_played(pw->away, now);
  } else if (is_handing_over(pw->away)) {
    if (handed_over(pw->away, played, now))
      pw->away = AwayClock{};
    else
      played = handover_played(pw->away, played, now);
  }
  pw->last_played = never_back(pw->last_played, played, pw->ring_written.load(std::memory_order_acquire));
  return pw->last_played;
}

bool pipewire_started() { return pw->started_playing; }
int64_t pipewire_underruns() { return pw->underrun_count; }
int64_t pipewire_dropped_to_keep_time() { return pw->dropped_frames; }
double pipewire_followed_rate() { return pw->stream_rate; }
bool pipewire_lost() { return pw->lost; }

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
  o.lost = pipewire_lost;
  return o;
}();
