// output_clock.cpp — see output_clock.h.
#include "platform/audio/output_clock.h"

#include <algorithm>
#include <cstdlib>

int64_t callback_played(const CallbackClock& c, int64_t now_ns) {
  if (c.at_ns < 0) return 0;
  const int64_t at_speaker = std::max<int64_t>(0, c.handed - c.queued);
  return std::min(at_speaker + frames_in_ns(std::max<int64_t>(0, now_ns - c.at_ns)), c.handed + c.chunk);
}

int64_t graph_played(int64_t taken, int64_t queued, int64_t buffered, int64_t delay, uint32_t rate_num,
                     uint32_t rate_denom) {
  const int64_t delay_frames = rate_denom > 0 ? delay * kMixRate * rate_num / rate_denom : 0;
  return taken - queued - buffered - delay_frames;
}

namespace {

// Sets the rate at the end of each span: the music's drift against the system clock over the span (at
// the rate then) gives the device's own rate; the music heard ahead of the alignment, or behind it by
// less than a drop, is brought back over the next span.
void follow_rate(ClockFollower& f, int64_t now_ns) {
  if (f.span_ns < 0 || now_ns - f.span_ns >= kRateSpanNs) {
    double mean = 0;
    for (int64_t alignment : f.recent) mean += static_cast<double>(alignment);
    mean /= ClockFollower::kWindow;
    if (f.span_ns >= 0) {
      const double gained =
          static_cast<double>(f.drift - f.span_drift) / static_cast<double>(frames_in_ns(now_ns - f.span_ns));
      const double ahead = (mean - static_cast<double>(f.best)) / static_cast<double>(frames_in_ns(kRateSpanNs));
      f.rate = std::clamp(f.rate * (1 - ahead) / (1 + gained), 1 - kMaxRateChange, 1 + kMaxRateChange);
    }
    f.span_ns = now_ns;
    f.span_drift = f.drift;
  }
}

// The most ahead of the reports over the latest kLagHoldNs (kMinLagReports at least, the whole window
// at most).
int64_t latest_most(const ClockFollower& f, int64_t now_ns) {
  int64_t most = INT64_MIN;
  for (int k = 1; k <= ClockFollower::kWindow; ++k) {
    const int at = (f.next - k + ClockFollower::kWindow) % ClockFollower::kWindow;
    most = std::max(most, f.recent[at]);
    if (k >= kMinLagReports && now_ns - f.recent_ns[at] >= kLagHoldNs) break;
  }
  return most;
}

}  // namespace

int64_t follow_system_clock(ClockFollower& f, int64_t played, int64_t now_ns) {
  if (f.epoch_ns < 0) f.epoch_ns = now_ns;
  const int64_t alignment = played - frames_in_ns(now_ns - f.epoch_ns);
  // The drift counts only gradual change: a step from one report to the next is a lost cycle, a late
  // report or a latency that changed, never the device's rate.
  if (f.seen > 0 && std::abs(alignment - f.last_alignment) <= kDriftStepFrames) f.drift += alignment - f.last_alignment;
  f.last_alignment = alignment;
  f.recent[f.next] = alignment;
  f.recent_ns[f.next] = now_ns;
  f.next = (f.next + 1) % ClockFollower::kWindow;
  if (f.seen < ClockFollower::kWindow) {
    ++f.seen;
    return 0;
  }
  // Only what held counts: a better alignment when every report in the window was better, a lag when
  // every report in it was behind, or, for a lag of a cycle or more, every report over kLagHoldNs.
  const auto [least, most] = std::minmax_element(f.recent, f.recent + ClockFollower::kWindow);
  const bool settling = now_ns - f.epoch_ns < kSettleNs;
  if (*least > f.best && (settling || f.best == INT64_MIN)) {
    f.best = *least;
    return 0;
  }
  if (f.best - *most > kFollowToleranceFrames) return f.best - *most;
  const int64_t recent_lag = f.best - latest_most(f, now_ns);
  if (recent_lag > kQuickLagFrames) return recent_lag;
  // A window that spans a step (a stall not yet dropped, a late report) would skew where the music is.
  if (!settling && *most - *least <= kFollowToleranceFrames) follow_rate(f, now_ns);
  return 0;
}

void clock_follower_dropped(ClockFollower& f, int64_t frames) {
  for (int64_t& alignment : f.recent) alignment += frames;
  f.last_alignment += frames;
}

void clock_follower_restate(ClockFollower& f, int64_t since_ns, int64_t frames) {
  for (int k = 0; k < std::min(f.seen, ClockFollower::kWindow); ++k)
    if (f.recent_ns[k] >= since_ns) f.recent[k] -= frames;
}

void clock_follower_restart(ClockFollower& f) {
  const double rate = f.rate;
  f = ClockFollower{};
  f.rate = rate;
}

ServerReport pulse_report(const PulseTiming& t) {
  const int64_t round_trip = std::max<int64_t>(0, t.answered_ns - t.asked_ns);
  const int64_t at_ns = t.asked_ns + std::clamp<int64_t>(t.transport_usec * 1000, 0, round_trip);
  return ServerReport{t.read, t.read - server_played(static_cast<uint64_t>(t.sink_usec)), at_ns, t.playing};
}

namespace {
const ServerReport& latest(const RecentReports& r) {
  return r.reports[(r.next + RecentReports::kReports - 1) % RecentReports::kReports];
}
}  // namespace

namespace {

// How far short of a whole cycle a report may be and still count as a cycle behind: the jitter, or half
// a cycle where the cycle is a few ms at most.
int64_t behind_by(int64_t cycle) { return cycle - std::min(kLineMarginFrames, cycle / 2); }

// Keeps the latest `keep` reports only.
void keep_latest(RecentReports& r, int keep) {
  ServerReport kept[RecentReports::kReports];
  const int n = std::min(keep, r.count);
  for (int k = 0; k < n; ++k)
    kept[k] = r.reports[(r.next - n + k + RecentReports::kReports) % RecentReports::kReports];
  for (int k = 0; k < n; ++k) r.reports[k] = kept[k];
  r.count = n;
  r.next = n % RecentReports::kReports;
}

// An update after a report behind the line: back on the line, the report was stale; the last of
// kConfirmingUpdates behind it, two cycles of reads on, the stream lost the time.
void weigh_update(RecentReports& r, const ServerReport& update, int64_t cycle) {
  if (r.behind.at_ns < 0) return;
  const int64_t line = r.line.played + frames_in_ns(update.at_ns - r.line.at_ns);
  if (update.played > line - behind_by(cycle)) {
    r.behind = ServerReport{};
    return;
  }
  ++r.updates_since;
  if (r.updates_since >= RecentReports::kConfirmingUpdates && update.read >= r.behind.read + 2 * cycle) {
    keep_latest(r, r.takes_since);
    r.lost_frames = line - report_now(r, update.at_ns).played;
    r.lost_since_ns = r.behind.at_ns;
    r.behind = ServerReport{};
  }
}

}  // namespace

void note_report(RecentReports& r, const ServerReport& report, int64_t cycle) {
  if (r.count > 0 && latest(r).playing != report.playing) r = RecentReports{};
  if (cycle > 0 && report.playing && r.count > 0) {
    weigh_update(r, report, cycle);
    if (r.behind.at_ns >= 0) {
      ++r.takes_since;
    } else {
      const ServerReport line = report_now(r, report.at_ns);
      if (report.played < line.played - behind_by(cycle)) {
        r.behind = report;
        r.line = line;
        r.updates_since = 0;
        r.takes_since = 1;
      }
    }
  }
  r.reports[r.next] = report;
  r.next = (r.next + 1) % RecentReports::kReports;
  r.count = std::min(r.count + 1, RecentReports::kReports);
}

void note_probe(RecentReports& r, const ServerReport& probe, int64_t cycle) {
  if (cycle > 0 && probe.playing && r.count > 0 && latest(r).playing) weigh_update(r, probe, cycle);
}

ServerReport report_now(const RecentReports& r, int64_t now_ns) {
  if (r.count == 0) return ServerReport{};
  if (!latest(r).playing) return latest(r);
  ServerReport now{0, INT64_MIN, now_ns, true};
  for (int k = 0; k < r.count; ++k) {
    const ServerReport& report = r.reports[k];
    const int64_t since = frames_in_ns(now_ns - report.at_ns);
    if (report.played + since > now.played)
      now = ServerReport{report.read + since, report.played + since, now_ns, true};
  }
  return now;
}

void note_read_index(ReadCycle& c, int64_t read, int64_t at_ns) {
  // A read index that stood still says nothing of the cycle; one that went back (a flushed stream)
  // is only where the next step starts.
  if (c.last_read >= 0 && read > c.last_read) {
    c.steps[c.next] = read - c.last_read;
    c.steps_ns[c.next] = at_ns;
    c.next = (c.next + 1) % ReadCycle::kSteps;
    c.count = std::min(c.count + 1, ReadCycle::kSteps);
  }
  c.last_read = read;
}

int64_t read_cycle_frames(const ReadCycle& c) {
  if (c.count == 0) return 0;
  const int latest = (c.next - 1 + ReadCycle::kSteps) % ReadCycle::kSteps;
  int64_t least = c.steps[latest];
  for (int k = 2; k <= c.count; ++k) {
    const int at = (c.next - k + ReadCycle::kSteps) % ReadCycle::kSteps;
    if (k > ReadCycle::kMinSteps && c.steps_ns[latest] - c.steps_ns[at] > ReadCycle::kWindowNs) break;
    least = std::min(least, c.steps[at]);
  }
  return least;
}

int64_t pulse_held_back(const PulseReports& p) { return p.on_pipewire ? read_cycle_frames(p.read_cycle) : 0; }

namespace {

// Learns the cycle from an update's read index; returns the update at the speaker. The reports kept
// since a cycle that grew was last learnt took out too little of it: they are restated by the growth.
// Those from before it then stand behind the later ones, which the furthest along passes over.
ServerReport at_speaker(PulseReports& p, ServerReport update) {
  note_read_index(p.read_cycle, update.read, update.at_ns);
  const int64_t cycle = pulse_held_back(p);
  if (cycle > p.cycle) {
    RecentReports& r = p.takes;
    for (int k = 0; k < r.count; ++k) r.reports[k].played -= cycle - p.cycle;
    r.behind.played -= cycle - p.cycle;
    r.line.played -= cycle - p.cycle;
  }
  p.cycle = cycle;
  update.played -= cycle;
  return update;
}

}  // namespace

int64_t pulse_note_take(PulseReports& p, const ServerReport& report) {
  if (!p.on_pipewire) p.takes = RecentReports{};
  note_report(p.takes, at_speaker(p, report), p.cycle);
  return report_now(p.takes, report.at_ns).played;
}

void pulse_note_probe(PulseReports& p, const ServerReport& probe) { note_probe(p.takes, at_speaker(p, probe), p.cycle); }

ServerReport pulse_now(const PulseReports& p, int64_t now_ns) { return report_now(p.takes, now_ns); }
