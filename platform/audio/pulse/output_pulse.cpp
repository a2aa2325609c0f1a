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
// Thread rules: open and close run on the thread that opens the mixer, with
// the mainloop's thread stopped before and after. Every pa_* call made from
// another thread holds the mainloop lock; the callbacks run on the mainloop's
// thread with that lock held. The mainloop lock is taken before the mixer's
// lock (the write callback renders with it held), never after. The counters
// read from other threads are atomics.

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>


#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/audio/output_clock.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/audio/server_common.h"
#include "platform/os/monotonic_clock.h"

namespace {

// What the server keeps buffered: a busy machine's hiccups are then not dropouts. 60 ms still ran dry
// under two busy loops on a shared 2-core machine; 100 ms did not (bench/README.md).
constexpr int kBufferMs = 100;

pa_threaded_mainloop* mainloop = nullptr;
pa_context* context = nullptr;
pa_stream* stream = nullptr;
std::atomic<int64_t> underrun_count{0};
int64_t last_played = 0;  // the latest played frame reported; under the mainloop lock
// A take-back starts this far past the server's read index: the time for the write to reach the
// server. What the server reads before the write arrives it plays as it was.
constexpr int64_t kTakeBackMarginNs = 10000000;
std::vector<int16_t> taken_back;  // under the mainloop lock

// Device frames are the stream's frames plus a shift: a drop to keep time mixes on from further in the
// music than the stream's frames have reached. From stream frame shift_from on the device frames run
// `shift` ahead, before it (what the server still plays first) `shift_before`. Under the mainloop lock.
int64_t shift = 0, shift_before = 0, shift_from = 0;
ClockFollower follower;  // under the mainloop lock
std::atomic<int64_t> dropped_frames{0};
std::atomic<uint32_t> stream_rate{kMixRate};  // the sample rate the stream was last given
bool rate_refused = false;                    // the server cannot change it; under the mainloop lock
constexpr int64_t kFrameBytes = kMixChannels * sizeof(int16_t);

// The server's state at the latest timing updates asked for right after the server took frames (at a
// write request, or at the stream's start). PipeWire's pulse server stamps a report with the time it
// answers, not the time its read index last moved, so an update at any other moment (libpulse's own,
// or a probe) can carry a read index most of a cycle old with a fresh time: the played frame runs on
// from these only, and there from the furthest along of them (RecentReports). Under the mainloop lock.
RecentReports takes;
// For RECORDER_TRACE: the take reports, those a cycle behind the recent ones (stale), of those the
// ones the server answered within 1 ms, and the longest the server kept a request waiting. Under the
// mainloop lock.
struct ReportCounts {
  int64_t reports = 0, stale = 0, stale_answered_at_once = 0, longest_wait_us = 0;
};
ReportCounts report_counts;

// PipeWire's pulse server (its name says so) counts the frames it queued for the graph's next cycle
// as played: the output learns that cycle from timing updates asked for every kProbeEveryUs, at a
// phase of their own. Under the mainloop lock.
bool on_pipewire = false;
bool server_known = false;
ReadCycle read_cycle;
pa_time_event* probe_timer = nullptr;
constexpr pa_usec_t kProbeEveryUs = 7000;  // a period no graph cycle (a power of two of frames) divides

// The frames the server counts as played but still holds back from the speaker.
int64_t held_back_frames() { return on_pipewire ? read_cycle_frames(read_cycle) : 0; }

int64_t device_of(int64_t stream_frame) { return stream_frame + (stream_frame >= shift_from ? shift : shift_before); }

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

// Mixes what is buffered anew from a little past the server's read index on, `skip` mixer frames
// further in than it was, and writes it over the old frames at the same stream offsets (an absolute
// seek, which both servers apply in place and whose byte count they account for). What the server
// reads before the write arrives it plays as it was. False when nothing buffered could be rewritten.
bool rewrite_buffered(int64_t skip) {
  const ServerReport now = report_now(takes, monotonic_ns());
  if (!stream || !now.playing) return false;
  const int64_t from = now.read + frames_in_ns(kTakeBackMarginNs);
  const int64_t device_from = device_of(from);
  const int64_t dropped = mixer_rewind(device_from);
  if (dropped <= 0) return false;
  if (skip > 0) {
    taken_back.resize(static_cast<size_t>(skip) * kMixChannels);
    mixer_render(taken_back.data(), static_cast<int>(skip));  // the music the server lost time over
  }
  taken_back.resize(static_cast<size_t>(dropped) * kMixChannels);
  mixer_render(taken_back.data(), static_cast<int>(dropped));
  pa_stream_write(stream, taken_back.data(), taken_back.size() * sizeof(int16_t), nullptr, from * kFrameBytes,
                  PA_SEEK_ABSOLUTE);
  shift_before = device_from - from;
  shift = shift_before + skip;
  shift_from = from;
  return true;
}

void on_rate_updated(pa_stream*, int success, void*) {
  if (!success) rate_refused = true;
}

// The stream's rate in whole Hz (what the protocol carries): the follower's next span makes up for
// the rounding.
void apply_followed_rate(pa_stream* s) {
  const auto rate = static_cast<uint32_t>(std::lround(kMixRate * follower.rate));
  if (rate_refused || rate == stream_rate) return;
  if (pa_operation* op = pa_stream_update_sample_rate(s, rate, on_rate_updated, nullptr)) {
    pa_operation_unref(op);
    stream_rate = rate;
  }
}

void count_report(const ServerReport& report, int64_t wait_us) {
  ReportCounts& c = report_counts;
  ++c.reports;
  c.longest_wait_us = std::max(c.longest_wait_us, wait_us);
  const int64_t cycle = held_back_frames();
  if (cycle > 0 && report.playing && report_now(takes, report.at_ns).played - report.played > cycle / 2) {
    ++c.stale;
    c.stale_answered_at_once += wait_us <= 1000;
  }
}

// Each timing update places the played frame on the system clock for the follower.
void on_timing_update(pa_stream* s, int success, void* asked) {
  const pa_timing_info* t = pa_stream_get_timing_info(s);
  if (!success || !t || t->read_index_corrupt) return;
  const ServerReport report = report_of(t, asked_at(asked));
  // PulseAudio's reports scatter both ways about its clock, and the furthest along of them would run
  // ahead of it: there only the latest counts.
  if (!on_pipewire) takes = RecentReports{};
  count_report(report, static_cast<int64_t>(t->transport_usec));
  note_report(takes, report);
  note_read_index(read_cycle, t->read_index / kFrameBytes);
  if (!t->playing) return;
  // A stale report is no lost time: the follower, too, takes where the recent reports put the stream.
  follow_then_drop(follower, device_of(report_now(takes, report.at_ns).played), report.at_ns,
                   [](int64_t due) { return rewrite_buffered(due) ? due : 0; }, dropped_frames);
  apply_followed_rate(s);
}

// libpulse's own timing updates thin out to one every 1.5 s; the stream time
// is interpolated between them, and a busy machine or a server that takes
// its frames in bursts makes that drift. Asking for one every kTimingEveryNs
// keeps the interpolation short.
constexpr int64_t kTimingEveryNs = 20000000;
int64_t last_timing_request_ns = -kTimingEveryNs;

// Asked for right after the server took frames: a write request, or the stream's start.
void ask_for_timing(pa_stream* s) {
  last_timing_request_ns = monotonic_ns();
  if (pa_operation* op = pa_stream_update_timing_info(s, on_timing_update, asked_at(last_timing_request_ns)))
    pa_operation_unref(op);
}

void refresh_timing(pa_stream* s) {
  if (monotonic_ns() - last_timing_request_ns >= kTimingEveryNs) ask_for_timing(s);
}

void on_write(pa_stream* s, size_t bytes, void*) {
  ask_for_real_time();  // the mainloop's thread, once
  refresh_timing(s);
  while (bytes > 0) {
    void* data = nullptr;
    size_t size = bytes;
    if (pa_stream_begin_write(s, &data, &size) < 0 || !data || size == 0) return;
    const int frames = static_cast<int>(size / (kMixChannels * sizeof(int16_t)));
    if (frames == 0) {
      pa_stream_cancel_write(s);
      return;
    }
    mixer_render(static_cast<int16_t*>(data), frames);
    const size_t used = static_cast<size_t>(frames) * kMixChannels * sizeof(int16_t);
    if (pa_stream_write(s, data, used, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes = used < bytes ? bytes - used : 0;
  }
}

void on_probe(pa_stream* s, int success, void*) {
  const pa_timing_info* t = pa_stream_get_timing_info(s);
  if (success && t && !t->read_index_corrupt) note_read_index(read_cycle, t->read_index / kFrameBytes);
}

void on_probe_timer(pa_mainloop_api*, pa_time_event* e, const struct timeval*, void*) {
  if (stream && pa_stream_get_state(stream) == PA_STREAM_READY)
    if (pa_operation* op = pa_stream_update_timing_info(stream, on_probe, nullptr)) pa_operation_unref(op);
  pa_context_rttime_restart(context, e, pa_rtclock_now() + kProbeEveryUs);
}

void on_server_info(pa_context* c, const pa_server_info* info, void*) {
  on_pipewire = info && info->server_name && std::strstr(info->server_name, "PipeWire");
  server_known = true;
  if (on_pipewire && !probe_timer)
    probe_timer = pa_context_rttime_new(c, pa_rtclock_now() + kProbeEveryUs, on_probe_timer, nullptr);
}

// The stream began playing: the played frame runs from the next timing update on.
void on_started(pa_stream* s, void*) { ask_for_timing(s); }
void on_underflow(pa_stream*, void*) { ++underrun_count; }

void close_pulse();

// Waits, bounded, while the mainloop runs, until ready() holds; false when failed() does first.
template <typename Ready>
bool wait_for(Ready ready, bool (*failed)()) {
  const auto locked = [](auto check) {
    return [check] {
      pa_threaded_mainloop_lock(mainloop);
      const bool holds = check();
      pa_threaded_mainloop_unlock(mainloop);
      return holds;
    };
  };
  return wait_until_ready(locked(ready), locked(failed));
}

bool context_failed() { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)); }
bool stream_failed() { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)); }

bool open_stream() {
  const pa_sample_spec spec{PA_SAMPLE_S16NE, kMixRate, kMixChannels};
  stream = pa_stream_new(context, "music", &spec, nullptr);
  if (!stream) return false;
  pa_stream_set_write_callback(stream, on_write, nullptr);
  pa_stream_set_started_callback(stream, on_started, nullptr);
  pa_stream_set_underflow_callback(stream, on_underflow, nullptr);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kBufferMs * PA_USEC_PER_MSEC, &spec));
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                                    PA_STREAM_ADJUST_LATENCY | PA_STREAM_VARIABLE_RATE);
  return pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
}

bool open_pulse() {
  last_timing_request_ns = -kTimingEveryNs;
  last_played = 0;
  shift = shift_before = shift_from = 0;
  follower = ClockFollower{};
  takes = RecentReports{};
  report_counts = ReportCounts{};
  read_cycle = ReadCycle{};
  on_pipewire = server_known = false;
  dropped_frames = 0;
  stream_rate = kMixRate;
  rate_refused = false;
  underrun_count = 0;
  mainloop = pa_threaded_mainloop_new();
  if (!mainloop) return false;
  context = pa_context_new(pa_threaded_mainloop_get_api(mainloop), "note recorder");
  // No autospawn: without a running server the recorder uses SDL, it does not start one.
  if (!context || pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 ||
      pa_threaded_mainloop_start(mainloop) < 0) {
    close_pulse();
    return false;
  }
  if (!wait_for([] { return pa_context_get_state(context) == PA_CONTEXT_READY; }, context_failed)) {
    close_pulse();
    return false;
  }
  pa_threaded_mainloop_lock(mainloop);
  // Which server this is comes back while the stream is set up: the answer is handled once the lock
  // is released, with the stream made.
  if (pa_operation* op = pa_context_get_server_info(context, on_server_info, nullptr)) pa_operation_unref(op);
  const bool connected = open_stream();
  pa_threaded_mainloop_unlock(mainloop);
  if (!connected || !wait_for([] { return pa_stream_get_state(stream) == PA_STREAM_READY; }, stream_failed)) {
    std::fprintf(stderr, "recorder: the sound server refused a playback stream (%s); trying SDL audio\n",
                 pa_strerror(pa_context_errno(context)));
    close_pulse();
    return false;
  }
  wait_for([] { return server_known; }, context_failed);  // unknown: taken for PulseAudio
  return true;
}

void close_pulse() {
  if (!mainloop) return;
  if (std::getenv("RECORDER_TRACE"))
    std::fprintf(stderr,
                 "trace: pulse take reports %lld, a cycle behind the recent ones %lld (answered within 1 ms %lld), "
                 "longest wait for an answer %.1f ms\n",
                 static_cast<long long>(report_counts.reports), static_cast<long long>(report_counts.stale),
                 static_cast<long long>(report_counts.stale_answered_at_once), report_counts.longest_wait_us / 1000.0);
  pa_threaded_mainloop_lock(mainloop);
  if (probe_timer) {
    pa_threaded_mainloop_get_api(mainloop)->time_free(probe_timer);
    probe_timer = nullptr;
  }
  if (stream) {
    pa_stream_set_write_callback(stream, nullptr, nullptr);
    pa_stream_disconnect(stream);
    pa_stream_unref(stream);
    stream = nullptr;
  }
  if (context) {
    pa_context_disconnect(context);
    pa_context_unref(context);
    context = nullptr;
  }
  pa_threaded_mainloop_unlock(mainloop);
  pa_threaded_mainloop_stop(mainloop);
  pa_threaded_mainloop_free(mainloop);
  mainloop = nullptr;
}

// The frame at the speaker from the latest timing updates asked for right after the server took
// frames: the read index less the sink's latency (and, on PipeWire's pulse server, less the cycle it
// holds back), run on by the time since while the stream plays. libpulse's own interpolation smooths
// the clock's rate and so drifts by tens of ms after a start or a stall; with an update every 20 ms
// the plain line is closer. Never back, never past what was written.
int64_t pulse_played_frames() {
  pa_threaded_mainloop_lock(mainloop);
  const pa_timing_info* t = stream ? pa_stream_get_timing_info(stream) : nullptr;
  const ServerReport now = report_now(takes, monotonic_ns());
  if (t && now.at_ns >= 0) {
    const int64_t played = now.played - held_back_frames();
    last_played = never_back(last_played, device_of(played), device_of(t->write_index / kFrameBytes));
  }
  const int64_t played = last_played;
  pa_threaded_mainloop_unlock(mainloop);
  return played;
}

// A play or a stop is heard after everything already written unless that is taken back. It places
// the music where the caller wants it from then on: the follower starts afresh instead of dropping a
// lag the move already made up for.
void pulse_take_back() {
  pa_threaded_mainloop_lock(mainloop);
  rewrite_buffered(0);
  clock_follower_restart(follower);
  pa_threaded_mainloop_unlock(mainloop);
}

// Started once a timing update says the stream plays (some servers send no start event for a stream
// that starts at once; the next write request's update says it then). On PipeWire's pulse server the
// played frame is only known once its cycle is.
bool pulse_started() {
  pa_threaded_mainloop_lock(mainloop);
  const bool started = report_now(takes, monotonic_ns()).playing && (!on_pipewire || read_cycle_frames(read_cycle) > 0);
  pa_threaded_mainloop_unlock(mainloop);
  return started;
}
int64_t pulse_underruns() { return underrun_count; }
int64_t pulse_dropped_to_keep_time() { return dropped_frames; }
double pulse_followed_rate() { return static_cast<double>(stream_rate) / kMixRate; }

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
  return o;
}();

