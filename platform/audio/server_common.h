// server_common.h — what the sound-server outputs share: real-time scheduling
// for their own threads, the bounded wait for a connection, the clock's
// follow → drop → count step and its "never back" clamp, and the rules for a
// server that goes away mid-take and comes back.
//
// A server away. The output says so once on stderr, its lost slot turns true
// (output.h), and the clock carries on on the system clock from where the
// music was, or where the follower has it belong (AwayClock, away_on_time):
// the output renders the mixer's frames into nothing as they fall due
// (stand_in_frames), so every voice, a movie's sound too, runs on as on the
// silent output, and the music heard stays on the frame clock, so no drift
// correction is ever due. The output keeps trying to
// connect again (ReconnectTimer: at once, then about once a second, each
// attempt started from a thread of the output's, never the frame loop's).
//
// A server back. The new stream takes the mixer's frames on from the frame the
// away clock has reached, so the device frames run on unbroken; its first frames
// reach the speaker after its start-up, later than the away clock says. Until
// its own clock has caught up (handed_over), the played frame stays on the
// away clock (handover_played); the output's ClockFollower, which keeps the
// alignment it learnt before the loss, sees the start-up as lost time and
// drops it, and the music is heard again where the frame clock is.
//
// A device driven by callbacks (SDL) is taken over again once its callbacks
// are steady (note_callback). docs/audio-timing.md has the reasons.
//
// Everything but ask_for_real_time and wait_until_ready is a pure function of
// the times passed in (server_common_test.cpp).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "platform/audio/output_clock.h"
#include "platform/os/monotonic_clock.h"

// A server that answers at all is ready well within this.
constexpr int64_t kConnectWaitNs = 2000000000;

// Asks once per thread for real-time scheduling (granted to root, or through limits set for the
// user): only for threads of ours that keep the sound going (a feeder, libpulse's mainloop), never a
// server library's own data thread, which has its own and must not be lowered to ours.
void ask_for_real_time();

// Polls every millisecond until ready() holds (true) or failed() does or the wait is over (false).
template <typename Ready, typename Failed>
bool wait_until_ready(Ready ready, Failed failed, int64_t timeout_ns = kConnectWaitNs) {
  const int64_t give_up = monotonic_ns() + timeout_ns;
  while (monotonic_ns() < give_up) {
    if (ready()) return true;
    if (failed()) return false;
    sleep_until_ns(monotonic_ns() + 1000000);
  }
  return ready();
}

// The played frame an output reports: never back from the last it reported, never past `limit`
// (what it has rendered), so a late or stale report never moves the music heard backwards.
inline int64_t never_back(int64_t last, int64_t played, int64_t limit) {
  return std::max(last, std::min(played, limit));
}

// One step of keeping the music on the system clock: the follower's verdict on `played` at now_ns,
// the frames dropped from what the output holds (drop(frames) returns how many it could), the
// follower told, the count kept. Returns the frames dropped.
template <typename Drop>
int64_t follow_then_drop(ClockFollower& f, int64_t played, int64_t now_ns, Drop drop,
                         std::atomic<int64_t>& dropped_count) {
  const int64_t due = follow_system_clock(f, played, now_ns);
  if (due <= 0) return 0;
  const int64_t dropped = drop(due);
  if (dropped <= 0) return 0;
  clock_follower_dropped(f, dropped);
  dropped_count += dropped;
  return dropped;
}

// The played frame while the server is away: from the frame at the speaker when it went, on the
// system clock.
struct AwayClock {
  int64_t played = 0;    // the device frame at the speaker at at_ns
  int64_t at_ns = -1;    // -1: the server is not away, nor handing over
  int64_t back_ns = -1;  // when a stream came back; -1: still away
};

inline bool is_away(const AwayClock& c) { return c.at_ns >= 0 && c.back_ns < 0; }
inline bool is_handing_over(const AwayClock& c) { return c.at_ns >= 0 && c.back_ns >= 0; }
// The clock from the output's last note (its frame at the speaker at note_ns), run on to now_ns:
// the loss is seen a little after the last note, and the music went on being heard until then.
AwayClock away_from(int64_t noted_played, int64_t note_ns, int64_t now_ns);
// The same from where the follower has learnt the music belongs, once it has (its best alignment,
// on the same clock as now_ns): time the server lost just before it went, not yet dropped, is not
// carried on through the whole time away, where the drift check would see it.
AwayClock away_on_time(const ClockFollower& f, int64_t noted_played, int64_t note_ns, int64_t now_ns);
int64_t away_played(const AwayClock& c, int64_t now_ns);
// The frames to render into nothing now so the mixer's voices are `ahead` frames past the away clock
// (`rendered`: device frames rendered so far): an attempt to connect holds the stand-in's thread up
// for a moment, and the voices must not stall meanwhile. A stream that comes back first takes back
// what was rendered past the away clock (mixer_rewind), so it plays the frame due then; its start-up
// then only ever makes it late, which a drop mends.
int64_t stand_in_frames(const AwayClock& c, int64_t rendered, int64_t ahead, int64_t now_ns);

// A new stream's start, in two steps around filling it and starting it (WASAPI). Its frame 0 is the
// device frame stream_begins_at gives: while away, the frame the away clock has reached, where the
// mixer is rewound to (what was rendered past it went nowhere); otherwise what was rendered. Only a
// stream that then plays (its Start succeeded) ends the time away (stream_start_ended): one that
// failed to fill or to start leaves the output lost, what it was given counts as rendered into
// nothing, and the next attempt begins from the away clock again.
int64_t stream_begins_at(const AwayClock& c, int64_t rendered, int64_t now_ns);
void stream_start_ended(AwayClock& c, bool playing, int64_t now_ns);

// A stream back from away (c.back_ns set) plays the device frames on from where the stand-in left
// them, while its clock lags the away clock by its start-up. The played frame is the further of the
// two until the stream's own has caught up (within the follower's tolerance) or kHandOverNs have
// passed since it came back (a server whose clock never catches up is then taken at its word); the
// output then forgets the away clock.
constexpr int64_t kHandOverNs = 2000000000;
bool handed_over(const AwayClock& c, int64_t output_played, int64_t now_ns);
int64_t handover_played(const AwayClock& c, int64_t output_played, int64_t now_ns);

// A device opened again that asks for frames by callbacks (SDL) is taken at its word only once its
// callbacks come at the device's pace: a stream that is not yet playing asks for a buffer's worth in
// a burst and then nothing, and a clock run from those callbacks would stand still meanwhile. Steady:
// the latest kSteadyCallbacks came with no gap over two periods, and over at least three quarters of
// the time they stand for.
constexpr int kSteadyCallbacks = 10;
struct SteadyCallbacks {
  int64_t first_ns = -1;  // the first callback of the current run; -1: none yet
  int64_t last_ns = -1;
  int count = 0;
};
// Notes a callback at now_ns; true once they are steady.
bool note_callback(SteadyCallbacks& s, int64_t now_ns, int64_t period_ns);

// When to try to connect again: at once when the server goes, then every kReconnectEveryNs.
constexpr int64_t kReconnectEveryNs = 1000000000;
struct ReconnectTimer {
  int64_t next_ns = -1;  // -1: connected, nothing to try
  int attempts = 0;
};
void reconnect_start(ReconnectTimer& r, int64_t now_ns);  // the server just went
// True when an attempt is due at now_ns; the next is then due kReconnectEveryNs later.
bool reconnect_due(ReconnectTimer& r, int64_t now_ns);
void reconnect_done(ReconnectTimer& r);  // connected again
