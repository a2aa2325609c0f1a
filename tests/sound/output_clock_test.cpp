// output_clock_test.cpp — the played frame on a virtual clock: a scripted
// output (its callbacks' times, a sound server's stream time with a known
// latency, its reports) checked against the frame at the speaker at given
// moments, and the follower that keeps a server's music on the system clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "platform/audio/output_clock.h"
#include "platform/audio/voice_timeline.h"

namespace {

constexpr int64_t kMs = 1000000;             // ns
constexpr int64_t kPeriod = 441;             // frames in one 10 ms render
constexpr int64_t frames_of(int64_t ms) { return ms * kMixRate / 1000; }

// Callback outputs: where the speaker is, given the latest callback and now.
TEST(OutputClock, CallbackClockRunsWithTheWallClockUpToWhatWasHandedOver) {
  struct Case {
    const char* name;
    CallbackClock clock;
    int64_t now_ns;
    int64_t played;
  };
  const Case cases[] = {
      {"before any callback", {0, 0, 0, -1}, 50 * kMs, 0},
      {"no queue: the new chunk starts at the callback", {4410, kPeriod, 0, 100 * kMs}, 100 * kMs, 4410},
      {"half a period later", {4410, kPeriod, 0, 100 * kMs}, 105 * kMs, 4410 + 220},
      {"late callback, no queue: stalls at the chunk's end", {4410, kPeriod, 0, 100 * kMs}, 135 * kMs, 4410 + kPeriod},
      {"one period queued: the speaker is a period behind", {4410, kPeriod, kPeriod, 100 * kMs}, 100 * kMs,
       4410 - kPeriod},
      {"one period queued, callback 5 ms late: runs on", {4410, kPeriod, kPeriod, 100 * kMs}, 115 * kMs,
       4410 - kPeriod + frames_of(15)},
      {"one period queued, long stall: never past what was handed over", {4410, kPeriod, kPeriod, 100 * kMs},
       400 * kMs, 4410 + kPeriod},
      {"queue deeper than what was handed over: not before the start", {100, kPeriod, kPeriod, 0}, 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(callback_played(c.clock, c.now_ns), c.played) << c.name;
}

// A sound server's stream time already has its buffer and the sink's latency taken off.
TEST(OutputClock, ServerTimeWithKnownLatencyGivesTheFrameAtTheSpeaker) {
  // The server started the stream at 0 and has 70 ms buffered and in the sink: at 1 s wall time the
  // stream time is 930 ms, and a clip mixed from the start since device frame 0 is heard at 930 ms.
  VoiceTimeline clip;
  timeline_restart(clip, 0);
  for (int64_t device = 0; device < frames_of(1070); device += kPeriod) timeline_add(clip, device, device, kPeriod);
  EXPECT_EQ(clip.count, 1) << "contiguous renders should make one span";
  EXPECT_EQ(heard_position(clip, server_played(930000)), frames_of(930));
  // Music started later, mixed from device frame 22050 (0.5 s into the stream), is heard 0.5 s less.
  VoiceTimeline later;
  timeline_restart(later, 0);
  timeline_add(later, frames_of(500), 0, frames_of(570));
  EXPECT_EQ(heard_position(later, server_played(930000)), frames_of(430));
  EXPECT_EQ(heard_position(later, server_played(400000)), 0) << "not yet audible";
}

// A PipeWire stream's time report: the graph's delay is in ticks of the graph's clock (48 kHz here),
// the stream's queue and resampler in our frames.
TEST(OutputClock, GraphTimeReportGivesTheFrameAtTheSpeaker) {
  struct Case {
    const char* name;
    int64_t taken, queued, buffered, delay;
    uint32_t num, denom;
    int64_t played;
  };
  const Case cases[] = {
      {"nothing queued, no delay: all taken is at the speaker", 44100, 0, 0, 0, 1, 48000, 44100},
      {"one quantum of 1024 queued (941 of our frames)", 44100, 941, 0, 0, 1, 48000, 44100 - 941},
      {"resampler holds 32 frames", 44100, 941, 32, 0, 1, 48000, 44100 - 941 - 32},
      {"graph delay of 1024 ticks at 48 kHz is 940.8 of our frames", 44100, 0, 0, 1024, 1, 48000, 44100 - 940},
      {"graph delay at our own rate", 44100, 0, 0, 441, 1, 44100, 44100 - 441},
      {"everything together", 88200, 235, 32, 2048, 1, 48000, 88200 - 235 - 32 - 1881},
      {"no rate in the report: the delay is not counted", 44100, 100, 0, 5000, 0, 0, 44100 - 100},
      {"before the first frames reach the graph: behind the start", 0, 941, 0, 0, 1, 48000, -941},
  };
  for (const Case& c : cases)
    EXPECT_EQ(graph_played(c.taken, c.queued, c.buffered, c.delay, c.num, c.denom), c.played) << c.name;
}

// A server reporting its played frame once per graph cycle (256 ticks at 48 kHz, 5.33 ms): lag(i)
// is how far behind the system clock the server has fallen by report i, before anything is dropped;
// the device's clock runs device_ppm fast (negative: slow) and plays the music at the follower's rate.
// The output drops at most `can_drop` at once.
struct FollowRun {
  std::vector<int64_t> drops;  // the frames dropped at each report
  std::vector<int64_t> ahead;  // the music heard against the system clock at each report, in frames
  ClockFollower follower;
};

constexpr int64_t kCycleNs = 256 * 1000000000LL / 48000;

FollowRun follow(int reports, int64_t (*lag)(int), int64_t can_drop = 1 << 30, double device_ppm = 0,
                 int64_t cycle_ns = kCycleNs) {
  FollowRun run;
  ClockFollower& f = run.follower;
  int64_t dropped_so_far = 0;
  double device_frames = 50000;  // what the device has played of the music, dropped frames aside
  for (int i = 0; i < reports; ++i) {
    const int64_t now = 1000 * kMs + i * cycle_ns;
    if (i > 0) device_frames += cycle_ns * 1e-9 * kMixRate * f.rate * (1 + device_ppm * 1e-6);
    const int64_t played = static_cast<int64_t>(device_frames) - lag(i) + dropped_so_far;
    const int64_t drop = std::min(follow_system_clock(f, played, now), can_drop);
    if (drop > 0) clock_follower_dropped(f, drop);
    dropped_so_far += drop;
    run.drops.push_back(drop);
    run.ahead.push_back(played + drop - 50000 - frames_in_ns(i * cycle_ns));
  }
  return run;
}

int64_t total(const std::vector<int64_t>& drops) {
  int64_t sum = 0;
  for (int64_t d : drops) sum += d;
  return sum;
}

int count_drops(const std::vector<int64_t>& drops) {
  int n = 0;
  for (int64_t d : drops) n += d > 0;
  return n;
}

TEST(OutputClock, ClockFollowerDropsWhatTheServerLostAndNothingElse) {
  constexpr int64_t kCycle = 235;  // one lost graph cycle, in our frames
  struct Case {
    const char* name;
    int64_t (*lag)(int);
    int64_t dropped;  // in all
    int drops;        // in how many steps
  };
  const Case cases[] = {
      {"on time", [](int) -> int64_t { return 0; }, 0, 0},
      {"report jitter of a frame or two", [](int i) -> int64_t { return i % 3; }, 0, 0},
      {"one late report", [](int i) -> int64_t { return i == 300 ? kCycle : 0; }, 0, 0},
      {"a start that settles: 32 frames then on time", [](int i) -> int64_t { return i == 0 ? 32 : 0; }, 0, 0},
      {"latency shrinks by 10 ms: ahead from then on, nothing to drop",
       [](int i) -> int64_t { return i < 300 ? 0 : -441; }, 0, 0},
      {"one lost cycle", [](int i) -> int64_t { return i < 300 ? 0 : kCycle; }, kCycle, 1},
      {"two lost cycles far apart", [](int i) -> int64_t { return (i >= 300) * kCycle + (i >= 600) * kCycle; },
       2 * kCycle, 2},
      {"a lost cycle after the latency shrank: from the new alignment",
       [](int i) -> int64_t { return (i >= 200) * -441 + (i >= 600) * kCycle; }, kCycle, 1},
      {"a graph stalled 85 ms", [](int i) -> int64_t { return i < 300 ? 0 : 3748; }, 3748, 1},
      {"lag under the tolerance stays", [](int i) -> int64_t { return i < 300 ? 0 : kFollowToleranceFrames; }, 0, 0},
  };
  for (const Case& c : cases) {
    const std::vector<int64_t> drops = follow(1000, c.lag).drops;
    EXPECT_EQ(total(drops), c.dropped) << c.name;
    EXPECT_EQ(count_drops(drops), c.drops) << c.name;
  }
}

TEST(OutputClock, ClockFollowerDropsALostCycleSoonAndCatchesUpWhatItCouldNotDropAtOnce) {
  const std::vector<int64_t> soon = follow(400, [](int i) -> int64_t { return i < 300 ? 0 : 235; }).drops;
  for (int i = 0; i < 400; ++i) {
    if (soon[i] > 0) {
      EXPECT_LE(i, 300 + ClockFollower::kWindow) << "dropped at report " << i;
    }
  }
  // At a quantum of 1024 (21 ms a report) a lost cycle is dropped within three reports (64 ms), before
  // the drift check, every 500 ms, is likely to see it; one late report still drops nothing, nor do
  // three reports in a row 3 ms late (jitter, not a cycle).
  constexpr int64_t kCycle1024Ns = 1024 * 1000000000LL / 48000;
  const auto lost_at_1024 = [](int i) -> int64_t { return i < 150 ? 0 : 941; };
  const std::vector<int64_t> at_1024 = follow(200, lost_at_1024, 1 << 30, 0, kCycle1024Ns).drops;
  EXPECT_EQ(total(at_1024), 941);
  for (int i = 0; i < 200; ++i) {
    if (at_1024[i] > 0) {
      EXPECT_LE(i, 150 + 2) << "dropped at report " << i;
    }
  }
  const auto late_at_1024 = [](int i) -> int64_t { return i == 150 ? 941 : 0; };
  EXPECT_EQ(total(follow(200, late_at_1024, 1 << 30, 0, kCycle1024Ns).drops), 0);
  const auto jitter_at_1024 = [](int i) -> int64_t { return i % 20 < 3 ? 132 : 0; };
  EXPECT_EQ(total(follow(200, jitter_at_1024, 1 << 30, 0, kCycle1024Ns).drops), 0);
  // The ring held only 100 frames to drop each time: the rest follows at the next reports, down to
  // the tolerance.
  const std::vector<int64_t> partial = follow(400, [](int i) -> int64_t { return i < 300 ? 0 : 235; }, 100).drops;
  EXPECT_GE(total(partial), 235 - kFollowToleranceFrames);
  EXPECT_GT(total(partial), 100);
}

TEST(OutputClock, ClockFollowerFollowsADeviceClockThatRunsFastOrSlowByRate) {
  constexpr int kMinute = static_cast<int>(60 * 1000 * kMs / kCycleNs);  // reports
  struct Case {
    const char* name;
    double device_ppm;
    int64_t (*lag)(int);
  };
  const Case cases[] = {
      {"on time, reports jittering", 0, [](int i) -> int64_t { return i % 3; }},
      {"200 ppm fast, which no drop can follow", 200, [](int i) -> int64_t { return i % 3; }},
      {"500 ppm slow", -500, [](int i) -> int64_t { return i % 3; }},
      {"on time, a cycle lost every 3 s", 0, [](int i) -> int64_t { return i / 563 * 235; }},
      {"100 ppm fast, a cycle lost every 3 s", 100, [](int i) -> int64_t { return i / 563 * 235; }},
  };
  for (const Case& c : cases) {
    const FollowRun run = follow(2 * kMinute, c.lag, 1 << 30, c.device_ppm);
    const double expected_rate = 1 / (1 + c.device_ppm * 1e-6);
    EXPECT_NEAR(run.follower.rate, expected_rate, 20e-6) << c.name;
    // The second minute: the music heard stays within 1 ms of where it was at the start, against the
    // clock, and no more drops than the lost cycles ask for (a slow clock needs none). Just after a
    // lost cycle, before its drop, is left out.
    int64_t worst = 0;
    int drops_without_a_loss = 0;
    for (int i = kMinute; i < 2 * kMinute; ++i) {
      if (c.lag(i) != c.lag(i - 20)) continue;
      worst = std::max(worst, std::abs(run.ahead[i] - run.ahead[100]));
      drops_without_a_loss += run.drops[i] > 0;
    }
    EXPECT_LE(worst, kMixRate / 1000) << c.name;
    EXPECT_EQ(drops_without_a_loss, 0) << c.name;
  }
  // A play or a stop learns the alignment again but keeps the device's rate.
  FollowRun fast = follow(kMinute, [](int) -> int64_t { return 0; }, 1 << 30, 200);
  const double learnt = fast.follower.rate;
  clock_follower_restart(fast.follower);
  EXPECT_EQ(fast.follower.rate, learnt);
  EXPECT_EQ(fast.follower.seen, 0);
}

// A libpulse timing update, asked for at 1 s: the server's read index 44100 frames and its sink 20 ms
// behind it when it answered. Wherever the request waited, the frame at the speaker at that answer is
// 44100 - 882, and the report runs on from the answer's moment, asked_ns + transport.
TEST(OutputClock, PulseTimingUpdateIsTheServersFrameWhenItAnswered) {
  struct Case {
    const char* name;
    int64_t transport_usec;
    int64_t answered_ns;
    bool playing;
    int64_t at_ns;  // when the report's frame was at the speaker
  };
  const Case cases[] = {
      {"an idle server answers at once", 200, 1000 * kMs + 400000, true, 1000 * kMs + 200000},
      {"the server's main thread busy: the request waited 15 ms", 15000, 1015 * kMs + 300000, true, 1015 * kMs},
      {"a stream that does not play", 15000, 1015 * kMs + 300000, false, 1015 * kMs},
      {"the wall clock stepped 1 s between the stamps: within the round trip", 1000000, 1000 * kMs + 500000, true,
       1000 * kMs + 500000},
      {"an answer stamped before the request: at the request", 0, 1000 * kMs + 500000, true, 1000 * kMs},
  };
  for (const Case& c : cases) {
    const ServerReport report = pulse_report(PulseTiming{44100, 20000, c.transport_usec, c.playing, 1000 * kMs,
                                                         c.answered_ns});
    EXPECT_EQ(report.read, 44100) << c.name;
    EXPECT_EQ(report.played, 44100 - 882) << c.name;
    EXPECT_EQ(report.at_ns, c.at_ns) << c.name;
    EXPECT_EQ(report.playing, c.playing) << c.name;
    RecentReports r;
    note_report(r, report);
    const int64_t later = c.at_ns + 10 * kMs;
    EXPECT_EQ(report_now(r, later).played, 44100 - 882 + (c.playing ? frames_of(10) : 0)) << c.name;
  }
}

// The misreading of a busy pulse server: updates asked for every 20 ms of a stream that plays on time
// (its read index is the frame heard at any moment, the sink's latency aside), where the server's main
// thread made some requests wait before it answered them. The furthest along of the recent reports is
// where the stream is, whatever the waits: had a report counted its wait twice (the answer's moment
// and the transport as well), it would run a cycle ahead for eight reports, and the music heard would
// be taken for a cycle ahead of where it is.
TEST(OutputClock, ReportsThatWaitedOnABusyServerAreNotFurtherAlong) {
  struct Case {
    const char* name;
    int64_t (*wait_us)(int);  // how long request i waited for its answer
  };
  const Case cases[] = {
      {"an idle server", [](int) -> int64_t { return 200; }},
      {"one request waited a cycle at a quantum of 1024", [](int i) -> int64_t { return i == 20 ? 21300 : 200; }},
      {"a second of waits up to a cycle", [](int i) -> int64_t { return i >= 20 && i < 70 ? 5000 + i % 4 * 5000 : 200; }},
  };
  for (const Case& c : cases) {
    RecentReports r;
    int64_t worst = 0;
    for (int i = 0; i < 100; ++i) {
      const int64_t asked_ns = 1000 * kMs + i * 20 * kMs, answer_ns = asked_ns + c.wait_us(i) * 1000;
      const int64_t read = frames_in_ns(answer_ns);
      note_report(r, pulse_report(PulseTiming{read, 0, c.wait_us(i), true, asked_ns, answer_ns + 100000}));
      const int64_t now_ns = answer_ns + kMs;
      worst = std::max(worst, std::abs(report_now(r, now_ns).played - frames_in_ns(now_ns)));
    }
    EXPECT_LE(worst, 1) << c.name;
  }
}

// Reports asked for after each take, one every 20 ms of a stream that plays on time from 0 at 0: a
// report whose read index is stale (the server's main thread busy) reads as the frame it gives at its
// time, a real loss as every report from then on that much behind.
TEST(OutputClock, RecentReportsRunOnFromTheFurthestAlong) {
  auto on_time = [](int64_t ms, int64_t behind_ms = 0) {
    return ServerReport{frames_of(ms - behind_ms) + 941, frames_of(ms - behind_ms), ms * kMs, true};
  };
  RecentReports r;
  EXPECT_EQ(report_now(r, 5 * kMs).at_ns, -1) << "nothing reported yet";
  EXPECT_FALSE(report_now(r, 5 * kMs).playing);
  note_report(r, on_time(20));
  note_report(r, on_time(40, 16));  // a cycle's read passed on 16 ms late
  EXPECT_EQ(report_now(r, 50 * kMs).played, frames_of(50));
  EXPECT_EQ(report_now(r, 50 * kMs).read, frames_of(50) + 941);
  // The stale report came first: the next one, on time, is the frame from then on.
  RecentReports late_first;
  note_report(late_first, on_time(20, 16));
  EXPECT_EQ(report_now(late_first, 30 * kMs).played, frames_of(14));
  note_report(late_first, on_time(40));
  EXPECT_EQ(report_now(late_first, 50 * kMs).played, frames_of(50));
  // The server lost 10 ms at 100 ms: the frame follows once the reports from before it have passed.
  RecentReports lost;
  for (int64_t ms = 20; ms <= 400; ms += 20) {
    note_report(lost, on_time(ms, ms > 100 ? 10 : 0));
    const int64_t now_ms = ms + 5;
    const int64_t expected = ms < 100 + 20 * RecentReports::kReports ? frames_of(now_ms) : frames_of(now_ms - 10);
    EXPECT_EQ(report_now(lost, now_ms * kMs).played, expected) << ms;
  }
  // An underrun: the stream stands still at the report that says it stopped, then runs from its restart.
  note_report(lost, ServerReport{9000, 8000, 410 * kMs, false});
  EXPECT_EQ(report_now(lost, 500 * kMs).played, 8000);
  EXPECT_FALSE(report_now(lost, 500 * kMs).playing);
  note_report(lost, ServerReport{9441, 8000, 520 * kMs, true});
  EXPECT_EQ(report_now(lost, 530 * kMs).played, 8000 + frames_of(10));
}

// What the follower is given: the report itself, or where the recent reports put the stream at its
// time. At a quantum of 1024 (a report every 21 ms) the server's main thread is busy for 2 s: of every
// four reports only one is fresh, the others up to a cycle old; a cycle is really lost later on.
TEST(OutputClock, StaleReportsAreNoLostTimeWhenTheFollowerTakesTheFurthestAlong) {
  constexpr int64_t kCycle1024Ns = 1024 * 1000000000LL / 48000;
  struct Dropped {
    int64_t before_the_loss = 0, in_all = 0;
  };
  const auto run = [](bool furthest) {
    const auto stale = [](int i) -> int64_t { return i >= 100 && i < 200 && i % 4 != 0 ? 300 * (i % 4) : 0; };
    ClockFollower f;
    RecentReports reports;
    Dropped dropped;
    for (int i = 0; i < 400; ++i) {
      const int64_t now = 1000 * kMs + i * kCycle1024Ns;
      const int64_t lost = i >= 300 ? 941 : 0;
      const int64_t played = 50000 + frames_in_ns(i * kCycle1024Ns) - lost - stale(i) + dropped.in_all;
      note_report(reports, ServerReport{played + 941, played, now, true});
      const int64_t drop = follow_system_clock(f, furthest ? report_now(reports, now).played : played, now);
      if (drop > 0) clock_follower_dropped(f, drop);
      dropped.in_all += drop;
      if (i < 300) dropped.before_the_loss = dropped.in_all;
    }
    return dropped;
  };
  EXPECT_GT(run(false).before_the_loss, 0) << "the report alone takes a stale run for lost time";
  EXPECT_EQ(run(true).before_the_loss, 0);
  EXPECT_EQ(run(true).in_all, 941) << "the loss is still dropped";
}

// PipeWire's pulse server as the traces show it: a graph cycle of `cycle` frames, whose read index counts
// the cycle queued next, so during cycle n it is n + 1 cycles less those the graph ran without the stream
// (lost). Take reports come as a cycle starts, one every `cycles_a_take` cycles; probes every
// 7 ms at any phase. A stale update carries the read index of an earlier moment with its own time.
struct PulseUpdates {
  int64_t cycle;          // frames
  int cycles_a_take;      // 1 at a quantum of 1024, 4 at 256 (a take every 20 ms or so)
  int64_t lost_at_ns;     // the first cycle the graph ran without the stream; -1: none
  int lost_cycles;
  // Where an update at at_ns (a take or not) has its read index from, and when it is answered: a fresh
  // update is read at its own time.
  void (*stale)(bool take, int64_t& at_ns, int64_t& read_ns);
  int64_t cycle_ns() const { return cycle * 1000000000 / kMixRate; }
  int64_t lost_by(int64_t ns) const {
    return lost_at_ns >= 0 && ns / cycle_ns() >= lost_at_ns / cycle_ns() ? lost_cycles : 0;
  }
  int64_t read_at(int64_t ns) const { return (ns / cycle_ns() + 1 - lost_by(ns)) * cycle; }
  // The frame at the speaker: one cycle behind the read index, on from the cycle's start.
  int64_t heard_at(int64_t ns) const { return frames_in_ns(ns) - lost_by(ns) * cycle; }
};

struct Update {
  bool take;
  ServerReport report;
};

std::vector<Update> updates_until(const PulseUpdates& p, int64_t until_ns) {
  std::vector<Update> found;
  const auto add = [&](bool take, int64_t at_ns) {
    int64_t read_ns = at_ns;
    p.stale(take, at_ns, read_ns);
    const int64_t read = p.read_at(read_ns);
    found.push_back(Update{take, ServerReport{read, read, at_ns, true}});
  };
  for (int64_t at = p.cycle_ns() * p.cycles_a_take; at < until_ns; at += p.cycle_ns() * p.cycles_a_take)
    add(true, at);
  for (int64_t at = 1300000; at < until_ns; at += 7 * kMs) add(false, at);
  std::stable_sort(found.begin(), found.end(),
                   [](const Update& a, const Update& b) { return a.report.at_ns < b.report.at_ns; });
  return found;
}

// A report a cycle behind the others is a lost cycle or a stale read index; the updates after it tell
// which. A real loss is followed within two take reports of the first that shows it, and the follower,
// given the frame at each take report and told of the loss, drops it at the next; a stale report, a run of
// them as traced under load, or a burst of updates held up by the server is never followed: the frame
// stays within two frames of the music heard throughout, and nothing is dropped.
TEST(OutputClock, RecentReportsFollowALostCycleSoonAndNeverAStaleReport) {
  constexpr int64_t kLossNs = 3000 * kMs;  // the follower has settled
  const auto fresh = [](bool, int64_t&, int64_t&) {};
  struct Case {
    const char* name;
    PulseUpdates server;
  };
  const Case cases[] = {
      {"quantum 1024, a cycle lost", {941, 1, kLossNs, 1, fresh}},
      {"quantum 256, a cycle lost", {235, 4, kLossNs, 1, fresh}},
      {"quantum 256, two cycles lost at once", {235, 4, kLossNs, 2, fresh}},
      {"quantum 1024, a cycle lost and the take after it stale",
       {941, 1, kLossNs, 1,
        [](bool take, int64_t& at, int64_t& read) {
          if (take && at > kLossNs + 21 * kMs && at < kLossNs + 42 * kMs) read = at - 20 * kMs;
        }}},
      {"quantum 1024, one take report a cycle stale",
       {941, 1, -1, 0,
        [](bool take, int64_t& at, int64_t& read) {
          if (take && at > kLossNs && at < kLossNs + 21 * kMs) read = at - 21 * kMs;
        }}},
      {"quantum 1024, every other take report stale for a second",
       {941, 1, -1, 0,
        [](bool take, int64_t& at, int64_t& read) {
          if (take && at > kLossNs && at < kLossNs + 1000 * kMs && at / (21 * kMs) % 2 == 0) read = at - 21 * kMs;
        }}},
      {"quantum 256, a take report a cycle stale and the six updates after it too (four seen in the traces)",
       {235, 4, -1, 0,
        [](bool, int64_t& at, int64_t& read) {
          if (at > kLossNs && at < kLossNs + 40 * kMs) read = at - 5400000;
        }}},
      {"quantum 1024, the server held up 80 ms: what was asked meanwhile answered at once, read at its start",
       {941, 1, -1, 0,
        [](bool, int64_t& at, int64_t& read) {
          if (at >= kLossNs && at < kLossNs + 80 * kMs) {
            read = kLossNs;
            at = kLossNs + 80 * kMs;
          }
        }}},
  };
  for (const Case& c : cases) {
    const PulseUpdates& server = c.server;
    const std::vector<Update> updates = updates_until(server, 4000 * kMs);
    // Followed within two take reports (21 ms apart at either quantum) and a probe of the first that
    // shows the loss.
    int64_t followed_by_ns = -1;
    for (const Update& u : updates) {
      if (u.take && server.lost_by(u.report.at_ns) > 0) {
        followed_by_ns = u.report.at_ns + 45 * kMs;
        break;
      }
    }
    RecentReports r;
    ClockFollower f;
    int64_t worst = 0, worst_at = 0, dropped = 0, first_drop_ns = -1;
    for (size_t k = 0; k + 1 < updates.size(); ++k) {
      const Update& u = updates[k];
      if (u.take) {
        note_report(r, u.report, server.cycle);
      } else {
        note_probe(r, u.report, server.cycle);
      }
      if (r.lost_frames > 0) {
        clock_follower_restate(f, r.lost_since_ns, r.lost_frames);
        r.lost_frames = 0;
      }
      if (u.take) {
        const int64_t at = u.report.at_ns;
        const int64_t drop = follow_system_clock(f, report_now(r, at).played - server.cycle + dropped, at);
        if (drop > 0) {
          clock_follower_dropped(f, drop);
          dropped += drop;
          if (first_drop_ns < 0) first_drop_ns = at;
        }
      }
      const int64_t now_ns = (u.report.at_ns + updates[k + 1].report.at_ns) / 2;  // before the next update
      if (r.count == 0 || (server.lost_by(now_ns) > 0 && now_ns < followed_by_ns)) continue;
      const int64_t off = std::abs(report_now(r, now_ns).played - server.cycle - server.heard_at(now_ns));
      if (off > worst) {
        worst = off;
        worst_at = now_ns / kMs;
      }
    }
    EXPECT_LE(worst, 2) << c.name << ": " << worst << " frames off at " << worst_at << " ms";
    EXPECT_NEAR(dropped, server.lost_cycles * server.cycle, 2) << c.name;
    if (followed_by_ns >= 0) {
      EXPECT_GE(first_drop_ns, 0) << c.name;
      // At the first take report once it is followed.
      EXPECT_LE(first_drop_ns, followed_by_ns + server.cycles_a_take * server.cycle_ns())
          << c.name << ": dropped at " << first_drop_ns / kMs << " ms";
    }
  }
}

// Another program forces the graph's quantum mid-take (pw-metadata clock.force-quantum), here 1024,
// then 256 from 3 s, then 1024 again from 5 s: the speaker plays on unbroken, while the read index,
// which counts the cycle queued next, steps back or on by the difference of the two cycles. Take reports
// come as a cycle starts (every cycle at 1024, every fourth at 256), probes every 7 ms. The follower,
// given what the reports say at each take report, drops nothing; the frame at the speaker is the music
// heard within two frames but for the first 150 ms after each change, while the new cycle is learnt.
TEST(OutputClock, PulseReportsFollowAQuantumForcedMidTake) {
  struct Stretch {
    int64_t from_ns;
    int64_t cycle;
    int cycles_a_take;
  };
  const Stretch stretches[] = {{0, 941, 1}, {3000 * kMs, 235, 4}, {5000 * kMs, 941, 1}};
  const auto stretch_at = [&](int64_t ns) {
    const Stretch* at = &stretches[0];
    for (const Stretch& s : stretches)
      if (ns >= s.from_ns) at = &s;
    return *at;
  };
  const auto cycle_ns = [](const Stretch& s) { return s.cycle * 1000000000 / kMixRate; };
  // The frames through the end of the cycle playing at ns: the speaker's frame plus what is queued.
  const auto read_at = [&](int64_t ns) {
    const Stretch s = stretch_at(ns);
    return frames_in_ns(s.from_ns) + ((ns - s.from_ns) / cycle_ns(s) + 1) * s.cycle;
  };
  struct Timed {
    bool take;
    int64_t at_ns;
  };
  std::vector<Timed> updates;
  for (const Stretch& s : stretches) {
    const int64_t end = &s == &stretches[2] ? 7000 * kMs : (&s)[1].from_ns;
    for (int64_t at = s.from_ns + cycle_ns(s) * s.cycles_a_take; at < end; at += cycle_ns(s) * s.cycles_a_take)
      updates.push_back(Timed{true, at});
  }
  for (int64_t at = 1300000; at < 7000 * kMs; at += 7 * kMs) updates.push_back(Timed{false, at});
  std::sort(updates.begin(), updates.end(), [](const Timed& a, const Timed& b) { return a.at_ns < b.at_ns; });

  PulseReports p;
  p.on_pipewire = true;
  ClockFollower f;
  int64_t dropped = 0, worst = 0, worst_at = 0;
  for (size_t k = 0; k + 1 < updates.size(); ++k) {
    const int64_t at = updates[k].at_ns, read = read_at(at);
    const ServerReport report{read, read, at, true};
    if (updates[k].take) {
      const int64_t drop = follow_system_clock(f, pulse_note_take(p, report) + dropped, at);
      if (drop > 0) {
        clock_follower_dropped(f, drop);
        dropped += drop;
      }
    } else {
      pulse_note_probe(p, report);
    }
    const int64_t now_ns = (at + updates[k + 1].at_ns) / 2;
    const int64_t since_change = now_ns - stretch_at(now_ns).from_ns;
    if (pulse_held_back(p) == 0 || (stretch_at(now_ns).from_ns > 0 && since_change < 150 * kMs)) continue;
    const int64_t off = std::abs(pulse_now(p, now_ns).played - frames_in_ns(now_ns));
    if (off > worst) {
      worst = off;
      worst_at = now_ns / kMs;
    }
  }
  EXPECT_EQ(dropped, 0) << "the music was on time throughout";
  EXPECT_LE(worst, 2) << worst << " frames off at " << worst_at << " ms";
}

// PipeWire's pulse server: a graph of `quantum` frames a cycle at 48 kHz takes the stream's 44.1 kHz
// frames a cycle at a time; the timing reports asked for right after each write request (the server
// asks once its 20 ms minimum request has been taken) and the probes every 7 ms show the read index.
// The cycle learnt is the frames of one cycle, whatever the quantum, never a request's worth.
struct ReadServer {
  int64_t quantum;
  int64_t cycle_ns() const { return quantum * 1000000000LL / 48000; }
  int64_t read_at(int64_t ns) const { return (ns / cycle_ns() + 1) * quantum * kMixRate / 48000; }
};

int64_t learn_cycle(ReadCycle& c, const ReadServer& server, int64_t from_ns, int64_t until_ns) {
  const int64_t per_request = (kMixRate / 50 + server.read_at(0) - 1) / server.read_at(0);  // cycles a request
  int64_t next_take = (from_ns / server.cycle_ns() / per_request + 1) * per_request * server.cycle_ns();
  int64_t next_probe = from_ns + 1300 * 1000;
  while (std::min(next_take, next_probe) < until_ns) {
    if (next_take <= next_probe) {
      note_read_index(c, server.read_at(next_take + 100 * 1000), next_take);
      next_take += per_request * server.cycle_ns();
    } else {
      note_read_index(c, server.read_at(next_probe), next_probe);
      next_probe += 7 * kMs;
    }
  }
  return read_cycle_frames(c);
}

TEST(OutputClock, ReadCycleIsOneGraphCycleAtAnyQuantum) {
  for (const int64_t quantum : {64, 128, 256, 1024, 2048}) {
    ReadCycle c;
    const int64_t one_cycle = quantum * kMixRate / 48000;  // 940 or 941 at 1024
    EXPECT_NEAR(learn_cycle(c, ReadServer{quantum}, 0, 200 * kMs), one_cycle, 1) << quantum;
  }
  // A quantum that grows (another client left) is learnt within 200 ms, one that shrinks at once.
  ReadCycle c;
  learn_cycle(c, ReadServer{256}, 0, 1000 * kMs);
  EXPECT_NEAR(learn_cycle(c, ReadServer{1024}, 1000 * kMs, 1200 * kMs), 941, 1);
  EXPECT_NEAR(learn_cycle(c, ReadServer{128}, 2000 * kMs, 2010 * kMs), 118, 1);
  // Nothing is known before the read index moves, and a flushed stream's index going back is no step.
  ReadCycle still;
  for (int i = 0; i < 5; ++i) note_read_index(still, 4096, i * kMs);
  EXPECT_EQ(read_cycle_frames(still), 0);
  note_read_index(still, 0, 5 * kMs);
  note_read_index(still, 235, 6 * kMs);
  EXPECT_EQ(read_cycle_frames(still), 235);
}

}  // namespace
