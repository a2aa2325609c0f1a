// output_clock.h — which device frame is at the speaker now (the played
// frame), as pure functions of "now".
//
// Each output can say which device frame is at the speaker at a given moment:
// SDL and the silent output from when their last callback came and how much the
// device still held then (CallbackClock); a sound server from its own reports,
// which count its buffer and the sink's latency (a PipeWire stream's time
// report, libpulse's timing updates and the few recent ones that say where the
// server is, the cycle PipeWire's pulse server holds back), kept on the system
// clock by the ClockFollower. The voices' heard positions follow from the
// played frame (voice_timeline.h). No locks, no clocks read here: the outputs
// and the tests pass everything in.
#pragma once

#include <cstdint>

#include "platform/audio/mixer.h"  // kMixRate: the rate of every voice and of the output

// Frames in ns nanoseconds at kMixRate, rounded down.
inline int64_t frames_in_ns(int64_t ns) { return ns * kMixRate / 1000000000; }

// The played frame of an output driven by callbacks (SDL, the silent output).
struct CallbackClock {
  int64_t handed = 0;   // device frames handed over before the latest callback's chunk
  int64_t chunk = 0;    // frames in that chunk
  int64_t queued = 0;   // frames the device held ahead of the chunk when it asked for it
  int64_t at_ns = -1;   // when that callback came; -1 before the first
};

// At the callback the speaker is `queued` frames behind the new chunk and runs
// on with the wall clock. A late next callback is the device's scheduling, not
// a stall of the sound: the estimate runs on, but never past the chunk's end.
int64_t callback_played(const CallbackClock& c, int64_t now_ns);

// The played frame from a sound server's stream time (microseconds of the
// stream heard so far, its buffer and the sink's latency already taken off).
inline int64_t server_played(uint64_t stream_time_us) {
  return static_cast<int64_t>(stream_time_us) * kMixRate / 1000000;
}

// The played frame from a PipeWire stream's time report: of the `taken`
// frames handed to the stream, `queued` (in the stream's buffers) and
// `buffered` (in its resampler) are not yet in the graph, and the graph's
// delay to the device is `delay` ticks of its clock, at rate_num/rate_denom
// seconds a tick.
int64_t graph_played(int64_t taken, int64_t queued, int64_t buffered, int64_t delay, uint32_t rate_num,
                     uint32_t rate_denom);

// A sound server's report of its stream, asked for right after it took frames: its read index and
// the frame at the speaker (stream frames), as they were at at_ns on the monotonic clock.
struct ServerReport {
  int64_t read = 0;
  int64_t played = 0;
  int64_t at_ns = -1;  // -1: no report yet
  bool playing = false;
};

// A libpulse timing update. The server answers with its read index and its sink's latency as they are
// when it answers, and libpulse stamps the update with that moment: the server's time, on the wall
// clock, the request's one-way transport (the time from asking to the answer) after the moment it was
// asked. The played frame is the read index less the sink's latency at that moment; the transport is
// already in the stamp, so adding it as well would run the frame ahead by the time the request waited,
// most on a busy server.
struct PulseTiming {
  int64_t read = 0;            // the stream's read index, in frames
  int64_t sink_usec = 0;       // the sink's latency
  int64_t transport_usec = 0;  // from asking to the server's answer, on the wall clock
  bool playing = false;
  int64_t asked_ns = 0;     // when the update was asked for, on the monotonic clock
  int64_t answered_ns = 0;  // when its answer came
};

// The report a timing update makes, on the monotonic clock: the moment the server answered is the time
// of asking plus the transport, kept within the round trip (a step of the wall clock between the two
// stamps changes the transport, never more than the round trip).
ServerReport pulse_report(const PulseTiming& t);

// The latest few reports of a playing stream. PipeWire's pulse server moves the read index it reports
// on its main thread, after the graph's thread took the frames: while that thread is busy (another
// client connecting, often right as a stream starts, or a busy machine) it answers with a read index
// up to a cycle old and a fresh time, now and then for seconds on end. Run on by the time since, an
// earlier report is then the closer, so where the server is now is the furthest along of the recent
// reports.
//
// Time the server really lost (a cycle its graph ran without the stream) puts every later report a
// whole cycle or more behind that furthest line, while a stale read index is followed, within a few
// updates, by one back on it: a stale read only ever makes a report later, never earlier, so one update
// back on the line says the stream is there. Updates here are the take reports and the probes (timing
// updates at any phase of the cycle: the read index at the latest cycle's start, so at most where the
// stream is). A take report behind the furthest line by over a cycle (less kLineMarginFrames) is
// taken as a loss, and the reports from before it forgotten, once kConfirmingUpdates updates since it
// have come with none back within that of the line, the latest with a read index two cycles past the
// report's: updates queued behind a stalled main thread come all at once with one read index.
struct RecentReports {
  static constexpr int kReports = 8;             // 160 ms at a report every write request
  static constexpr int kConfirmingUpdates = 8;   // about 40 ms of takes and probes
  ServerReport reports[kReports];
  int count = 0;
  int next = 0;
  ServerReport behind;        // the take report a cycle behind the line; at_ns -1: none
  ServerReport line;          // where the reports before it put the stream then
  int updates_since = 0;      // updates since it, none back on the line
  int takes_since = 0;        // take reports from it on
  // A loss just told from a stale report: the frames lost and the time of the first report that showed
  // it, for the output to restate what it told the follower since (clock_follower_restate); 0: none.
  int64_t lost_frames = 0;
  int64_t lost_since_ns = -1;
};

// The margin a report a cycle behind may come short of a whole cycle by: the reports' own jitter.
constexpr int64_t kLineMarginFrames = kMixRate / 1000;

// Notes a take report; one that changes whether the stream plays (its start, an underrun) starts
// afresh. `cycle`: the frames of one graph cycle, 0 where unknown or none (the latest report then
// never stands for the earlier ones).
void note_report(RecentReports& r, const ServerReport& report, int64_t cycle = 0);
// Notes a probe (a timing update at any phase of the cycle): it only tells whether a report behind the
// line was a loss.
void note_probe(RecentReports& r, const ServerReport& probe, int64_t cycle);
// Where the server is at now_ns: the furthest along of the recent reports, run on by the time since
// while the stream plays (at_ns is then now_ns); the latest report as it was while it does not.
ServerReport report_now(const RecentReports& r, int64_t now_ns);

// The frames a sound server takes from the stream in one cycle of its graph, learnt from the read
// indexes its timing reports show. PipeWire's pulse server counts a cycle's frames as read when it
// queues them for the graph's next cycle, so the frame heard is one cycle behind its read index, and
// the protocol tells neither the cycle nor that queue. Between two reports the read index moves by
// whole cycles; reports at every phase of the cycle make some of those steps a single cycle, so the
// least recent step is one. Recent: the steps of the latest kWindowNs, kMinSteps at least, so a cycle
// that grew (a larger quantum forced mid-take) is learnt once the old cycle's steps are that old,
// where the latest 32 steps take most of a second at a quantum of 1024.
struct ReadCycle {
  static constexpr int kSteps = 32;  // kept: more than a window of reports a few ms apart
  static constexpr int64_t kWindowNs = 100000000;  // five steps at 1024, of one cycle each
  static constexpr int kMinSteps = 4;  // a large quantum's window holds one step; a held-up answer is never alone
  int64_t last_read = -1;
  int64_t steps[kSteps] = {};
  int64_t steps_ns[kSteps] = {};  // when each step was seen
  int count = 0;
  int next = 0;
};

// Notes the read index of a report answered at at_ns, in the order the reports came.
void note_read_index(ReadCycle& c, int64_t read, int64_t at_ns);
// The frames of one cycle: the least of the recent steps; 0 before the read index has moved.
int64_t read_cycle_frames(const ReadCycle& c);

// A libpulse stream's reports as its output keeps them. PulseAudio's reports scatter both ways about
// its clock, so there the latest take report alone counts. PipeWire's pulse server holds back a cycle
// (ReadCycle, learnt from the read index of every update) and now and then answers with a stale read
// index (RecentReports over its take reports, the probes telling a loss from a stale report).
//
// The take reports are kept with the held-back cycle taken out: they say where the speaker is, and the
// follower and the line of the recent reports see the speaker, so a quantum another program forces
// mid-take (the cycle queued next changing size, the speaker playing on) is neither lost time nor
// time gained. A cycle that shrank is learnt at its first step; one that grew a few steps late, and the
// reports since then are restated by the growth.
struct PulseReports {
  bool on_pipewire = false;
  ReadCycle read_cycle;
  RecentReports takes;  // `played`: the stream frame at the speaker
  int64_t cycle = 0;    // the held-back cycle taken out of `takes`
};
// The frames PipeWire's pulse server holds back from the speaker; 0 on PulseAudio or while unknown.
int64_t pulse_held_back(const PulseReports& p);
// Notes a take report (its played frame: the read index less the sink's latency); returns the stream
// frame at the speaker at the report's moment by the recent reports, which the follower is given.
int64_t pulse_note_take(PulseReports& p, const ServerReport& report);
// Notes a probe: a timing update at any phase of the cycle.
void pulse_note_probe(PulseReports& p, const ServerReport& probe);
// Where the stream is at now_ns by the recent reports: `played` is the stream frame at the speaker.
ServerReport pulse_now(const PulseReports& p, int64_t now_ns);

// Keeps the music heard on the system clock, which the frame loop runs on. A
// sound server that loses time (a graph that skips cycles on a busy or
// virtual machine, a device clock slower than the system's) would otherwise
// play every later frame that much late, until the drift check moves the music
// 20 ms or more at once. The output reports each played frame with the system
// time it belongs to; once the music has stayed behind its best alignment for
// a few reports, the output drops that many frames, so the music heard comes
// back on time with one small jump where the server already had a gap.
//
// A device clock that runs steadily fast or slow is followed by rate instead:
// the follower sums the music's gradual drift against the system clock (steps
// from one report to the next are lost cycles or late reports, not a rate),
// and at the end of each kRateSpanNs sets `rate`, the factor the output plays
// the music at (the server resamples), so the music neither runs ahead, which
// no drop can mend, nor falls behind a drop at a time. The alignment is learnt
// while the output settles (kSettleNs); music heard ahead of it after that is
// brought back by the rate.
struct ClockFollower {
  static constexpr int kWindow = 8;  // reports a better alignment must last, and the most a lag must
  int64_t epoch_ns = -1;             // the first report's time; -1 before it
  int64_t best = INT64_MIN;          // the played frame's best alignment with the system clock so far
  int64_t recent[kWindow] = {};      // the latest reports' alignments
  int64_t recent_ns[kWindow] = {};   // and when each came
  int seen = 0;                      // reports so far, up to kWindow
  int next = 0;
  int64_t last_alignment = 0;        // the latest report's alignment, drops counted in
  int64_t drift = 0;                 // the gradual change of the alignment since the first report
  int64_t span_ns = -1;              // when the current rate span began; -1: none yet
  int64_t span_drift = 0;            // the drift then
  double rate = 1.0;                 // the factor to play the music at; the device's, kept by a restart
};

// Lag the follower lets be: the server's own report jitters by a frame or two.
constexpr int64_t kFollowToleranceFrames = kMixRate * 2 / 1000;
// A lag of a graph cycle or more (over kQuickLagFrames) is lost time once it has held this long, over
// kMinLagReports reports at least: all eight at a quantum of 256, three at 1024, where waiting for eight
// (171 ms) would let the drift check see a lost cycle before it is dropped. A smaller lag, which the
// reports' own jitter can make for a few reports in a row (libpulse's interpolated time, every 20 ms),
// must hold for the whole window.
constexpr int64_t kLagHoldNs = 40000000;
constexpr int kMinLagReports = 3;  // one late report, or two, is not lost time
constexpr int64_t kQuickLagFrames = kMixRate * 5 / 1000;  // under a cycle at 256 (5.3 ms), over any jitter
constexpr int64_t kDriftStepFrames = kMixRate / 1000;  // a device clock drifts far less between two reports
constexpr int64_t kSettleNs = 2000000000;             // a stream's latency settles within this of its start
constexpr int64_t kRateSpanNs = 10000000000;          // long enough that report jitter is a few ppm
constexpr double kMaxRateChange = 0.002;              // far past any working clock; the pitch moves 3.5 cents

// Notes that device frame `played` was at the speaker at system time now_ns;
// returns the frames to drop now (0 while on time), which the output reports
// back with clock_follower_dropped once dropped. The output applies f.rate
// whenever it changes.
int64_t follow_system_clock(ClockFollower& f, int64_t played, int64_t now_ns);
void clock_follower_dropped(ClockFollower& f, int64_t frames);
// The played frames the follower was given from since_ns on were `frames` too far along (the lost cycle
// a server's recent reports hid until the updates after it told it from a stale report): they are
// restated, so the lag counts as held from the report that first showed it.
void clock_follower_restate(ClockFollower& f, int64_t since_ns, int64_t frames);
// A play or a stop placed the music anew: the alignment is learnt again, the rate kept.
void clock_follower_restart(ClockFollower& f);
