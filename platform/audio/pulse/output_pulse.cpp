// output_pulse.cpp — the sound server's own API: libpulse's asynchronous
// interface, which PulseAudio and PipeWire's pulse server both serve.
//
// One playback stream runs from open to close, fed silence when nothing
// plays, so only the first play can find it not yet started. The server asks
// for frames (the write callback) to keep about kBufferMs buffered: enough to
// ride out a busy machine's scheduling, and it costs nothing in accuracy,
// since the played frame comes from the server's clock (its read index from a
// timing update asked for right after it took frames, every 20 ms, less the
// sink's latency, run on by the time since) rather than from counting
// callbacks; PipeWire's pulse server holds back one graph cycle more, which it
// does not report and the output learns (ReadCycle), and now and then reports
// a read index a cycle old (RecentReports). The server also says when
// the stream started playing and each time it ran dry (counted for
// RECORDER_TRACE). When the server loses time (PipeWire's graph skipping
// cycles), the frames it lost time over are dropped from what is buffered
// (ClockFollower), so the music heard stays on the system clock; a device
// clock that runs fast or slow is followed by the stream's sample rate, which
// the server resamples (a variable-rate stream).
//
// The server gone (the context or the stream failed: the server killed or
// restarted, the stream's sink removed with no other to move to): the output
// says so once on stderr and is lost (output.h). Its watcher thread then
// renders the mixer's frames into nothing on the away clock, from the frame
// at the speaker when the server went (server_common.h), and tries a new
// connection at once and then about once a second, never waiting for it: the
// connection's own callbacks carry it on. Once a new stream is ready it takes
// the device frames on from where the away clock has got to, and the
// hand-over and the follower, kept across the loss, bring the music heard back
// onto the frame clock.
//
// State: everything one open needs is in one Pulse struct, made afresh by
// open_pulse; everything one connection needs (context, stream, the reports
// and the cycle learnt from its server) in a Connection, made afresh at each
// attempt to connect.
//
// Thread rules: open and close run on the thread that opens the mixer, with
// the mainloop's and the watcher's threads stopped before and after. Every
// pa_* call made from another thread holds the mainloop lock; the callbacks
// run on the mainloop's thread with that lock held, and the watcher holds it
// for each round. The mainloop lock is taken before the mixer's lock (the
// write callback and the stand-in render with it held), never after. What
// other threads read without that lock is atomic. While the server is there
// the watcher sleeps on `watch_wake` until the output is lost or closes; its
// lock, `watch_lock`, is the innermost: nothing is taken while it is held.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/audio/output_clock.h"
#include "platform/audio/server_common.h"
#include "platform/os/monotonic_clock.h"

namespace {

// What the server keeps buffered: enough that a busy machine's scheduling does not run it dry (60 ms
// does under two busy loops on two cores; docs/audio-timing.md).
constexpr int kBufferMs = 100;
constexpr int64_t kFrameBytes = kMixChannels * sizeof(int16_t);
// A take-back starts this far past the server's read index: the time for the write to reach the
// server. What the server reads before the write arrives it plays as it was.
constexpr int64_t kTakeBackMarginNs = 10000000;
// libpulse's own timing updates thin out to one every 1.5 s; the stream time is interpolated between
// them, and a busy machine or a server that takes its frames in bursts makes that drift. Asking for
// one every kTimingEveryNs keeps the interpolation short.
constexpr int64_t kTimingEveryNs = 20000000;
constexpr pa_usec_t kProbeEveryUs = 7000;  // a period no graph cycle (a power of two of frames) divides
// While lost, the watcher renders this often, and keeps the voices this far past the away clock: an
// attempt to connect (reading the client's configuration) holds its thread up for a moment.
constexpr int64_t kStandInEveryNs = 5000000;
constexpr int64_t kStandInAheadFrames = kMixRate / 4;

// For RECORDER_TRACE: the take reports, those a cycle behind the recent ones (stale), of those the
// ones the server answered within 1 ms, and the longest the server kept a request waiting.
struct ReportCounts {
  int64_t reports = 0, stale = 0, stale_answered_at_once = 0, longest_wait_us = 0;
};

// RECORDER_TRACE=reports: one line for each timing update (take reports and probes), each start and
// underflow of the stream and each drop, on the wall clock, to study how the server's reports behave
// around a lost cycle.
bool trace_reports = false;
int64_t trace_wall_less_monotonic = 0;

double trace_wall_s(int64_t monotonic) {
  return static_cast<double>(monotonic + trace_wall_less_monotonic) / 1e9;
}

// One connection to a server and its playback stream.
struct Connection {
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  int64_t since_ns = 0;  // when the connection was asked for
  bool failed = false;   // the context or the stream failed: the server went away, or refused
  // The server's state at the latest timing updates asked for right after the server took frames (at
  // a write request, or at the stream's start). PipeWire's pulse server stamps a report with the time
  // it answers, not the time its read index last moved, so an update at any other moment (libpulse's
  // own, or a probe) can carry a read index most of a cycle old with a fresh time: the played frame
  // runs on from these only, and there from the furthest along of them. It also counts the frames it
  // queued for the graph's next cycle as played (its name says it is PipeWire's): the output learns
  // that cycle from timing updates asked for every kProbeEveryUs, at a phase of their own.
  PulseReports reports;
  bool server_known = false;
  pa_time_event* probe_timer = nullptr;
  int64_t last_timing_request_ns = -kTimingEveryNs;
  // Device frames are the stream's frames plus a shift: a drop to keep time mixes on from further in
  // the music than the stream's frames have reached, and a stream after a loss starts at the device
  // frame the away clock had reached. From stream frame shift_from on the device frames run `shift`
  // ahead, before it (what the server still plays first) `shift_before`.
  int64_t shift = 0, shift_before = 0, shift_from = 0;
  uint32_t rate = kMixRate;   // the sample rate the stream was last given
  bool rate_refused = false;  // the server cannot change it
};

struct Pulse {
  pa_threaded_mainloop* mainloop = nullptr;
  std::unique_ptr<Connection> connection;  // null while lost with no attempt under way
  int64_t rendered = 0;                    // device frames rendered for the output so far
  int64_t last_played = 0;                 // the latest played frame reported
  std::vector<int16_t> scratch;            // a take-back's frames, or the stand-in's
  // Keeps the music heard on the system clock; kept across a loss, since the alignment it learnt is
  // where the music belongs.
  ClockFollower follower;
  std::atomic<int64_t> dropped_frames{0};
  std::atomic<uint32_t> stream_rate{kMixRate};  // the latest stream's rate, for the trace
  std::atomic<int64_t> underrun_count{0};
  ReportCounts report_counts;
  // The server gone: the away clock, the next attempt to connect, the watcher that stands in.
  bool opened = false;  // open_pulse has returned true: a failure from then on is a loss
  std::atomic<bool> lost{false};
  bool standing_in = false;  // the watcher renders on the away clock: lost, or back but not yet written to
  AwayClock away;
  ReconnectTimer reconnect;
  std::thread watcher;
  std::atomic<bool> watching{false};
  std::mutex watch_lock;  // for watch_wake alone
  std::condition_variable watch_wake;  // lost, or watching over
};

// Made at each open; under the mainloop lock but for the atomics.
std::unique_ptr<Pulse> pulse;

Connection* current() { return pulse->connection.get(); }
// Callbacks of a connection let go of (a pending operation's) are not this output's any more.
bool is_current(const pa_stream* s) { return current() && s && current()->stream == s; }

// The frames the server counts as played but still holds back from the speaker.
int64_t held_back_frames(const Connection& c) { return pulse_held_back(c.reports); }

int64_t device_of(const Connection& c, int64_t stream_frame) {
  return stream_frame + (stream_frame >= c.shift_from ? c.shift : c.shift_before);
}

// A timing update carries the monotonic time it was asked at as its userdata.
static_assert(sizeof(intptr_t) >= sizeof(int64_t), "a monotonic time fits in a pointer");
void* asked_at(int64_t ns) { return reinterpret_cast<void*>(static_cast<intptr_t>(ns)); }
int64_t asked_at(void* userdata) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(userdata)); }

// The report a timing update asked for at asked_ns makes (pulse_report).
ServerReport report_of(const pa_timing_info* t, int64_t asked_ns) {
  return pulse_report(PulseTiming{t->read_index / kFrameBytes, static_cast<int64_t>(t->sink_usec),
                                  static_cast<int64_t>(t->transport_usec), t->playing != 0, asked_ns,
                                  monotonic_ns()});
}

// Renders `frames` device frames into the scratch buffer; returns it.
int16_t* render(int64_t frames) {
  pulse->scratch.resize(static_cast<size_t>(frames) * kMixChannels);
  mixer_render(pulse->scratch.data(), static_cast<int>(frames));
  pulse->rendered += frames;
  return pulse->scratch.data();
}

// Mixes what is buffered anew from a little past the server's read index on, `skip` mixer frames
// further in than it was, and writes it over the old frames at the same stream offsets (an absolute
// seek, which both servers apply in place and whose byte count they account for). What the server
// reads before the write arrives it plays as it was. False when nothing buffered could be rewritten.
bool rewrite_buffered(int64_t skip) {
  Connection* c = current();
  if (!c || !c->stream || pulse->lost || pulse->standing_in) return false;
  const ServerReport now = pulse_now(c->reports, monotonic_ns());
  if (!now.playing) return false;
  const int64_t from = now.read + frames_in_ns(kTakeBackMarginNs);
  const int64_t device_from = device_of(*c, from);
  const int64_t dropped = mixer_rewind(device_from);
  if (dropped <= 0) return false;
  pulse->rendered = device_from;
  if (skip > 0) render(skip);  // the music the server lost time over
  pa_stream_write(c->stream, render(dropped), static_cast<size_t>(dropped * kFrameBytes), nullptr,
                  from * kFrameBytes, PA_SEEK_ABSOLUTE);
  if (trace_reports) {
    const pa_timing_info* t = pa_stream_get_timing_info(c->stream);
    std::fprintf(stderr, "trace: pulse rewrite at %.6f read %lld from %lld skip %lld frames %lld write %lld\n",
                 trace_wall_s(monotonic_ns()), static_cast<long long>(now.read), static_cast<long long>(from),
                 static_cast<long long>(skip), static_cast<long long>(dropped),
                 static_cast<long long>(t ? t->write_index / kFrameBytes : -1));
  }
  c->shift_before = device_from - from;
  c->shift = c->shift_before + skip;
  c->shift_from = from;
  return true;
}

void on_rate_updated(pa_stream* s, int success, void*) {
  if (!success && is_current(s)) current()->rate_refused = true;
}

// The stream's rate in whole Hz (what the protocol carries): the follower's next span makes up for
// the rounding.
void apply_followed_rate(Connection& c) {
  const auto rate = static_cast<uint32_t>(std::lround(kMixRate * pulse->follower.rate));
  if (c.rate_refused || rate == c.rate) return;
  if (pa_operation* op = pa_stream_update_sample_rate(c.stream, rate, on_rate_updated, nullptr)) {
    pa_operation_unref(op);
    c.rate = rate;
    pulse->stream_rate = rate;
  }
}

void count_report(const Connection& c, const ServerReport& report, int64_t wait_us) {
  ReportCounts& counts = pulse->report_counts;
  ++counts.reports;
  counts.longest_wait_us = std::max(counts.longest_wait_us, wait_us);
  const int64_t cycle = held_back_frames(c);
  if (cycle > 0 && report.playing && pulse_now(c.reports, report.at_ns).played + cycle - report.played > cycle / 2) {
    ++counts.stale;
    counts.stale_answered_at_once += wait_us <= 1000;
  }
}

// A stream back from a loss plays (its first playing report): the music goes on in it from the frame
// the away clock has reached, so its start-up is heard as silence and not as music come late. The
// stream frame at the speaker now is taken to be the away clock's device frame; what the stream holds
// from a little past its read index on is mixed anew from there, over the silence it was given. On
// PipeWire's pulse server the frame at the speaker is known once its cycle is: the next report, then.
void take_over(Connection& c) {
  const pa_timing_info* t = pa_stream_get_timing_info(c.stream);
  if (!t || (c.reports.on_pipewire && held_back_frames(c) == 0)) return;
  const int64_t now = monotonic_ns();
  const ServerReport at = pulse_now(c.reports, now);
  const int64_t shift = away_played(pulse->away, now) - at.played;
  const int64_t from = std::min(at.read + frames_in_ns(kTakeBackMarginNs), t->write_index / kFrameBytes);
  const int64_t device_from = from + shift;
  if (device_from > pulse->rendered) render(device_from - pulse->rendered);  // the voices catch up, unheard
  mixer_rewind(device_from);
  pulse->rendered = device_from;
  const int64_t buffered = t->write_index / kFrameBytes - from;
  if (buffered > 0)
    pa_stream_write(c.stream, render(buffered), static_cast<size_t>(buffered * kFrameBytes), nullptr,
                    from * kFrameBytes, PA_SEEK_ABSOLUTE);
  c.shift = c.shift_before = shift;
  c.shift_from = 0;
  pulse->standing_in = false;
}

// A lost cycle the recent reports just told from a stale report: the follower was given the frame from
// before it since it showed, and learns it lagged from then on.
void restate_lost(Connection& c) {
  RecentReports& takes = c.reports.takes;
  if (takes.lost_frames <= 0) return;
  clock_follower_restate(pulse->follower, takes.lost_since_ns, takes.lost_frames);
  takes.lost_frames = 0;
}

// Each timing update places the played frame on the system clock for the follower.
void on_timing_update(pa_stream* s, int success, void* asked) {
  if (!is_current(s) || pulse->lost) return;
  Connection& c = *current();
  const pa_timing_info* t = pa_stream_get_timing_info(s);
  if (!success || !t || t->read_index_corrupt) return;
  const ServerReport report = report_of(t, asked_at(asked));
  count_report(c, report, static_cast<int64_t>(t->transport_usec));
  if (trace_reports)
    std::fprintf(stderr,
                 "trace: pulse take asked %.6f at %.6f answered %.6f read %lld write %lld sink_us %lld playing %d "
                 "cycle %lld played %lld furthest %lld since_underrun %lld\n",
                 trace_wall_s(asked_at(asked)), trace_wall_s(report.at_ns), trace_wall_s(monotonic_ns()),
                 static_cast<long long>(t->read_index / kFrameBytes), static_cast<long long>(t->write_index / kFrameBytes),
                 static_cast<long long>(t->sink_usec), t->playing, static_cast<long long>(held_back_frames(c)),
                 static_cast<long long>(report.played),
                 static_cast<long long>(c.reports.takes.count > 0
                                            ? pulse_now(c.reports, report.at_ns).played + held_back_frames(c)
                                            : -1),
                 static_cast<long long>(t->since_underrun));
  const int64_t at_speaker = pulse_note_take(c.reports, report);
  restate_lost(c);
  if (!t->playing) return;
  if (pulse->standing_in) {
    take_over(c);
    return;
  }
  // A stale report is no lost time: the follower, too, takes where the recent reports put the stream.
  const int64_t dropped =
      follow_then_drop(pulse->follower, device_of(c, at_speaker), report.at_ns,
                       [](int64_t due) { return rewrite_buffered(due) ? due : 0; }, pulse->dropped_frames);
  if (trace_reports && dropped > 0)
    std::fprintf(stderr, "trace: pulse dropped %lld at %.6f\n", static_cast<long long>(dropped),
                 trace_wall_s(report.at_ns));
  apply_followed_rate(c);
}

// Asked for right after the server took frames: a write request, or the stream's start.
void ask_for_timing(Connection& c) {
  c.last_timing_request_ns = monotonic_ns();
  if (pa_operation* op = pa_stream_update_timing_info(c.stream, on_timing_update, asked_at(c.last_timing_request_ns)))
    pa_operation_unref(op);
}

void on_write(pa_stream* s, size_t bytes, void*) {
  ask_for_real_time();  // the mainloop's thread, once
  if (!is_current(s) || pulse->lost) return;
  Connection& c = *current();
  if (monotonic_ns() - c.last_timing_request_ns >= kTimingEveryNs) ask_for_timing(c);
  while (bytes > 0) {
    void* data = nullptr;
    size_t size = bytes;
    if (pa_stream_begin_write(s, &data, &size) < 0 || !data || size == 0) return;
    const int frames = static_cast<int>(size / kFrameBytes);
    if (frames == 0) {
      pa_stream_cancel_write(s);
      return;
    }
    if (pulse->standing_in) {
      std::memset(data, 0, static_cast<size_t>(frames) * kFrameBytes);  // the start-up: take_over
    } else {
      mixer_render(static_cast<int16_t*>(data), frames);
      pulse->rendered += frames;
    }
    const size_t used = static_cast<size_t>(frames) * kFrameBytes;
    if (pa_stream_write(s, data, used, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes = used < bytes ? bytes - used : 0;
  }
}

void on_probe(pa_stream* s, int success, void* asked) {
  if (!is_current(s)) return;
  const pa_timing_info* t = pa_stream_get_timing_info(s);
  if (!success || !t || t->read_index_corrupt) return;
  Connection& c = *current();
  const ServerReport report = report_of(t, asked_at(asked));
  pulse_note_probe(c.reports, report);
  restate_lost(c);
  if (trace_reports) {
    std::fprintf(stderr, "trace: pulse probe asked %.6f at %.6f answered %.6f read %lld playing %d\n",
                 trace_wall_s(asked_at(asked)), trace_wall_s(report.at_ns), trace_wall_s(monotonic_ns()),
                 static_cast<long long>(report.read), t->playing);
  }
}

void on_probe_timer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void* connection) {
  auto* c = static_cast<Connection*>(connection);
  if (c->stream && pa_stream_get_state(c->stream) == PA_STREAM_READY)
    if (pa_operation* op = pa_stream_update_timing_info(c->stream, on_probe, asked_at(monotonic_ns())))
      pa_operation_unref(op);
  pa_context_rttime_restart(c->context, e, pa_rtclock_now() + kProbeEveryUs);
}

void on_server_info(pa_context* context, const pa_server_info* info, void* connection) {
  auto* c = static_cast<Connection*>(connection);
  if (c != current()) return;
  c->reports.on_pipewire = info && info->server_name && std::strstr(info->server_name, "PipeWire");
  c->server_known = true;
  if (c->reports.on_pipewire && !c->probe_timer)
    c->probe_timer = pa_context_rttime_new(context, pa_rtclock_now() + kProbeEveryUs, on_probe_timer, c);
}

// The stream began playing: the played frame runs from the next timing update on.
void on_started(pa_stream* s, void*) {
  if (!is_current(s)) return;
  if (trace_reports) std::fprintf(stderr, "trace: pulse started at %.6f\n", trace_wall_s(monotonic_ns()));
  ask_for_timing(*current());
}
void on_underflow(pa_stream* s, void*) {
  if (!is_current(s)) return;
  if (trace_reports) std::fprintf(stderr, "trace: pulse underflow at %.6f\n", trace_wall_s(monotonic_ns()));
  ++pulse->underrun_count;
}

// ---------------------------------------------------------------- a server that goes and comes back

// The frame at the speaker now from the connection's latest reports; INT64_MIN while it has none.
int64_t stream_played_now(const Connection& c, int64_t now) {
  const ServerReport report = pulse_now(c.reports, now);
  if (report.at_ns < 0) return INT64_MIN;
  return device_of(c, report.played);
}

void wake_watcher() {
  { std::lock_guard<std::mutex> hold(pulse->watch_lock); }  // a watcher about to wait sees the change
  pulse->watch_wake.notify_one();
}

// The server went: from the frame at the speaker now the clock runs on the system clock, and the
// watcher renders the mixer's frames as it reaches them. The dead connection is let go by the watcher.
// Before the open has returned a failure is no loss: the open refuses (SDL is tried) or, with the
// stream ready already, calls this once it is done.
void go_away(const char* why) {
  if (pulse->lost || !pulse->opened) return;
  const int64_t now = monotonic_ns();
  const int64_t played = current() ? stream_played_now(*current(), now) : INT64_MIN;
  pulse->away = away_from(std::max(pulse->last_played, played), now, now);
  reconnect_start(pulse->reconnect, now);
  pulse->lost = true;
  pulse->standing_in = true;
  wake_watcher();
  std::fprintf(stderr, "recorder: the sound server went away (%s); the music runs on silently until it is back\n",
               why);
}

// A new stream is ready: the output is back. Until the stream plays, it is given silence and the
// watcher stands in; then take_over hands it the music.
void come_back() {
  pulse->away.back_ns = monotonic_ns();
  pulse->stream_rate = kMixRate;
  reconnect_done(pulse->reconnect);
  pulse->lost = false;
  std::fprintf(stderr, "recorder: the sound server is back; the music plays again\n");
}

void on_stream_state(pa_stream* s, void*) {
  if (!is_current(s)) return;
  const pa_stream_state_t state = pa_stream_get_state(s);
  if (state == PA_STREAM_READY && pulse->lost) come_back();
  if (PA_STREAM_IS_GOOD(state)) return;
  current()->failed = true;
  go_away(pa_strerror(pa_context_errno(current()->context)));
}

bool open_stream(Connection& c) {
  const pa_sample_spec spec{PA_SAMPLE_S16NE, kMixRate, kMixChannels};
  c.stream = pa_stream_new(c.context, "music", &spec, nullptr);
  if (!c.stream) return false;
  pa_stream_set_state_callback(c.stream, on_stream_state, nullptr);
  pa_stream_set_write_callback(c.stream, on_write, nullptr);
  pa_stream_set_started_callback(c.stream, on_started, nullptr);
  pa_stream_set_underflow_callback(c.stream, on_underflow, nullptr);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferMs * PA_USEC_PER_MSEC, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_VARIABLE_RATE);
  return pa_stream_connect_playback(c.stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
}

// The context is ready: which server this is comes back while the stream is set up.
void on_context_state(pa_context* context, void* connection) {
  auto* c = static_cast<Connection*>(connection);
  if (c != current()) return;
  const pa_context_state_t state = pa_context_get_state(context);
  if (state == PA_CONTEXT_READY && !c->stream) {
    if (pa_operation* op = pa_context_get_server_info(context, on_server_info, c)) pa_operation_unref(op);
    if (!open_stream(*c)) c->failed = true;
  }
  if (PA_CONTEXT_IS_GOOD(state)) return;
  c->failed = true;
  go_away(pa_strerror(pa_context_errno(context)));
}

// A new context, made without the mainloop lock: it reads the client's configuration and maps its
// memory pool, which touch no mainloop and can take a while on a busy machine, and the frame loop's
// reads of the clock wait for that lock.
pa_context* new_context() { return pa_context_new(pa_threaded_mainloop_get_api(pulse->mainloop), "note recorder"); }

// Asks for a connection through a new context (never waits for it): its callbacks carry it on to a
// playing stream. Null when the server's socket refuses at once (no server there).
std::unique_ptr<Connection> start_connection(pa_context* context) {
  if (!context) return nullptr;
  auto c = std::make_unique<Connection>();
  c->since_ns = monotonic_ns();
  c->context = context;
  pa_context_set_state_callback(c->context, on_context_state, c.get());
  // No autospawn: without a running server the recorder uses SDL, it does not start one.
  if (pa_context_connect(c->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    pa_context_set_state_callback(c->context, nullptr, nullptr);
    pa_context_unref(c->context);
    return nullptr;
  }
  return c;
}

void let_go(std::unique_ptr<Connection>& c) {
  if (!c) return;
  if (c->probe_timer) pa_threaded_mainloop_get_api(pulse->mainloop)->time_free(c->probe_timer);
  if (c->stream) {
    pa_stream_set_state_callback(c->stream, nullptr, nullptr);
    pa_stream_set_write_callback(c->stream, nullptr, nullptr);
    pa_stream_set_started_callback(c->stream, nullptr, nullptr);
    pa_stream_set_underflow_callback(c->stream, nullptr, nullptr);
    pa_stream_disconnect(c->stream);
    pa_stream_unref(c->stream);
  }
  pa_context_set_state_callback(c->context, nullptr, nullptr);
  pa_context_disconnect(c->context);
  pa_context_unref(c->context);
  c.reset();
}

// While lost: the mixer's frames fall due on the away clock and go nowhere; a failed connection (or
// one that has not got a stream going in kConnectWaitNs) is let go, and a new one is asked for when
// one is due.
void render_due(int64_t now) {
  const int64_t due = std::min<int64_t>(stand_in_frames(pulse->away, pulse->rendered, kStandInAheadFrames, now),
                                        kStandInAheadFrames);
  if (due > 0) render(due);
}

// True when an attempt to connect is due.
bool stand_in(int64_t now) {
  render_due(now);
  Connection* c = current();
  if (c && (c->failed || now - c->since_ns >= kConnectWaitNs)) let_go(pulse->connection);
  return !current() && reconnect_due(pulse->reconnect, now);
}

void watch() {
  while (pulse->watching) {
    pa_threaded_mainloop_lock(pulse->mainloop);
    bool attempt = false;
    const bool needed = pulse->lost || pulse->standing_in;
    if (pulse->lost) {
      attempt = stand_in(monotonic_ns());
    } else if (pulse->standing_in) {  // back, the stream not yet playing
      render_due(monotonic_ns());
    }
    pa_threaded_mainloop_unlock(pulse->mainloop);
    if (!needed) {  // the server is there: nothing to do until it goes (go_away) or the output closes
      std::unique_lock<std::mutex> hold(pulse->watch_lock);
      pulse->watch_wake.wait(hold, [] { return pulse->lost || !pulse->watching; });
      continue;
    }
    if (attempt) {
      const int64_t began = monotonic_ns();
      pa_context* context = new_context();
      pa_threaded_mainloop_lock(pulse->mainloop);
      if (pulse->lost && !current()) {
        pulse->connection = start_connection(context);
      } else if (context) {
        pa_context_unref(context);
      }
      if (std::getenv("RECORDER_TRACE"))
        std::fprintf(stderr, "trace: pulse connection attempt %d took %.1f ms, %s\n", pulse->reconnect.attempts,
                     (monotonic_ns() - began) / 1e6, current() ? "under way" : "refused");
      pa_threaded_mainloop_unlock(pulse->mainloop);
    }
    sleep_until_ns(monotonic_ns() + kStandInEveryNs);
  }
}

// ---------------------------------------------------------------- open and close

void close_pulse();

// Waits, bounded, while the mainloop runs, until ready() holds; false when failed() does first.
template <typename Ready, typename Failed>
bool wait_for(Ready ready, Failed failed) {
  const auto locked = [](auto check) {
    return [check] {
      pa_threaded_mainloop_lock(pulse->mainloop);
      const bool holds = check();
      pa_threaded_mainloop_unlock(pulse->mainloop);
      return holds;
    };
  };
  return wait_until_ready(locked(ready), locked(failed));
}

bool open_pulse() {
  const char* trace = std::getenv("RECORDER_TRACE");
  trace_reports = trace && std::strcmp(trace, "reports") == 0;
  trace_wall_less_monotonic = wall_clock_ns() - monotonic_ns();
  pulse = std::make_unique<Pulse>();
  pulse->mainloop = pa_threaded_mainloop_new();
  if (!pulse->mainloop) return false;
  pa_context* context = new_context();
  pa_threaded_mainloop_lock(pulse->mainloop);
  pulse->connection = start_connection(context);
  pa_threaded_mainloop_unlock(pulse->mainloop);
  if (!current() || pa_threaded_mainloop_start(pulse->mainloop) < 0) {
    close_pulse();
    return false;
  }
  const auto stream_ready = [] {
    return current()->stream && pa_stream_get_state(current()->stream) == PA_STREAM_READY;
  };
  const auto failed = [] { return current()->failed; };
  if (!wait_for(stream_ready, failed)) {
    pa_threaded_mainloop_lock(pulse->mainloop);
    if (current()->stream)
      std::fprintf(stderr, "recorder: the sound server refused a playback stream (%s); trying SDL audio\n",
                   pa_strerror(pa_context_errno(current()->context)));
    pa_threaded_mainloop_unlock(pulse->mainloop);
    close_pulse();
    return false;
  }
  wait_for([] { return current()->server_known; }, failed);  // unknown: taken for PulseAudio
  pa_threaded_mainloop_lock(pulse->mainloop);
  pulse->opened = true;
  // A failure after the stream was ready waited for this (go_away is no loss before it): the server
  // went during the open, and the watcher, started next, stands in and connects again.
  if (current()->failed) go_away(pa_strerror(pa_context_errno(current()->context)));
  pa_threaded_mainloop_unlock(pulse->mainloop);
  pulse->watching = true;
  pulse->watcher = std::thread(watch);
  return true;
}

void close_pulse() {
  if (!pulse || !pulse->mainloop) return;
  pulse->watching = false;
  wake_watcher();
  if (pulse->watcher.joinable()) pulse->watcher.join();
  const ReportCounts& counts = pulse->report_counts;
  if (std::getenv("RECORDER_TRACE") && counts.reports > 0)
    std::fprintf(stderr,
                 "trace: pulse take reports %lld, a cycle behind the recent ones %lld (answered within 1 ms %lld), "
                 "longest wait for an answer %.1f ms\n",
                 static_cast<long long>(counts.reports), static_cast<long long>(counts.stale),
                 static_cast<long long>(counts.stale_answered_at_once), counts.longest_wait_us / 1000.0);
  pa_threaded_mainloop_lock(pulse->mainloop);
  pulse->opened = false;  // letting go is no loss
  let_go(pulse->connection);
  pa_threaded_mainloop_unlock(pulse->mainloop);
  pa_threaded_mainloop_stop(pulse->mainloop);
  pa_threaded_mainloop_free(pulse->mainloop);
  pulse->mainloop = nullptr;
}

// ---------------------------------------------------------------- the slots

// The frame at the speaker from the latest timing updates asked for right after the server took
// frames: the read index less the sink's latency (and, on PipeWire's pulse server, less the cycle it
// holds back), run on by the time since while the stream plays. libpulse's own interpolation smooths
// the clock's rate and so drifts by tens of ms after a start or a stall; with an update every 20 ms
// the plain line is closer. While the server is away, and until a stream back plays the music and has
// caught up, the away clock's. Never back, never past what was rendered.
int64_t pulse_played_frames() {
  pa_threaded_mainloop_lock(pulse->mainloop);
  const int64_t now = monotonic_ns();
  int64_t played = current() && !pulse->lost ? stream_played_now(*current(), now) : INT64_MIN;
  if (is_away(pulse->away) || (pulse->standing_in && pulse->away.at_ns >= 0)) {  // away, or back but silent
    played = away_played(pulse->away, now);
  } else if (is_handing_over(pulse->away)) {
    if (handed_over(pulse->away, played, now))
      pulse->away = AwayClock{};
    else
      played = handover_played(pulse->away, played, now);
  }
  pulse->last_played = never_back(pulse->last_played, played, pulse->rendered);
  const int64_t result = pulse->last_played;
  pa_threaded_mainloop_unlock(pulse->mainloop);
  return result;
}

// A play or a stop is heard after everything already written unless that is taken back. It places
// the music where the caller wants it from then on: the follower starts afresh instead of dropping a
// lag the move already made up for.
void pulse_take_back() {
  pa_threaded_mainloop_lock(pulse->mainloop);
  if (!pulse->lost) {
    rewrite_buffered(0);
    clock_follower_restart(pulse->follower);
  }
  pa_threaded_mainloop_unlock(pulse->mainloop);
}

// Started once a timing update says the stream plays (some servers send no start event for a stream
// that starts at once; the next write request's update says it then). On PipeWire's pulse server the
// played frame is only known once its cycle is.
bool pulse_started() {
  pa_threaded_mainloop_lock(pulse->mainloop);
  const Connection* c = current();
  const bool started = c && pulse_now(c->reports, monotonic_ns()).playing &&
                       (!c->reports.on_pipewire || held_back_frames(*c) > 0);
  pa_threaded_mainloop_unlock(pulse->mainloop);
  return started;
}
int64_t pulse_underruns() { return pulse->underrun_count; }
int64_t pulse_dropped_to_keep_time() { return pulse->dropped_frames; }
double pulse_followed_rate() { return static_cast<double>(pulse->stream_rate) / kMixRate; }
bool pulse_lost() { return pulse && pulse->lost; }

}  // namespace

extern const AudioOutput kPulseOutput = [] {
  AudioOutput o;
  o.name = "pulse";
  o.server = true;
  o.open = open_pulse;
  o.close = close_pulse;
  o.played_frames = pulse_played_frames;
  o.started = pulse_started;
  o.underruns = pulse_underruns;
  o.take_back = pulse_take_back;
  o.dropped_to_keep_time = pulse_dropped_to_keep_time;
  o.followed_rate = pulse_followed_rate;
  o.lost = pulse_lost;
  return o;
}();
