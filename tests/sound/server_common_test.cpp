// server_common_test.cpp — the rules the sound-server outputs share, on a
// virtual clock: the "never back" clamp, the follow → drop → count step, a
// server that goes away (the away clock and the stand-in's renders), the
// stream that comes back (the hand-over) and when to try to connect again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "platform/audio/output_clock.h"
#include "platform/audio/voice_timeline.h"
#include "platform/audio/server_common.h"

namespace {

constexpr int64_t kMs = 1000000;  // ns
constexpr int64_t kSecond = 1000 * kMs;
constexpr int64_t frames_of(int64_t ms) { return ms * kMixRate / 1000; }

TEST(ServerCommon, PlayedFrameNeverGoesBackNorPastWhatWasRendered) {
  struct Case {
    const char* name;
    int64_t last, played, limit, expected;
  };
  const Case cases[] = {
      {"runs on", 1000, 1200, 5000, 1200},
      {"a stale report: stays", 1000, 900, 5000, 1000},
      {"past what was rendered: stops there", 1000, 6000, 5000, 5000},
      {"rendered less than already reported: stays", 1000, 6000, 800, 1000},
  };
  for (const Case& c : cases) EXPECT_EQ(never_back(c.last, c.played, c.limit), c.expected) << c.name;
}

// The follower's verdict is dropped as far as the output can, and only what was dropped is counted
// and told to the follower: what could not be dropped at once is dropped at later reports.
TEST(ServerCommon, FollowThenDropCountsWhatTheOutputCouldDrop) {
  const int64_t lag = frames_of(30);
  struct Case {
    const char* name;
    int64_t can_drop;  // the most the output's buffer lets go at a time, while it is short
    int64_t first_drop;
  };
  const Case cases[] = {
      {"all at once", frames_of(100), lag},
      {"a third at a time", lag / 3, lag / 3},
      {"nothing buffered for a while", 0, lag},
  };
  for (const Case& c : cases) {
    ClockFollower follower;
    std::atomic<int64_t> count{0};
    int64_t now = 0, played = 0, first = 0;
    auto report = [&](int64_t can) {
      const int64_t dropped =
          follow_then_drop(follower, played, now, [&](int64_t due) { return std::min(due, can); }, count);
      played += dropped;  // the frames skipped: the one at the speaker is that much further on
      if (first == 0) first = dropped;
    };
    for (; now < 3 * kSecond; now += 10 * kMs, played += frames_of(10)) report(c.can_drop);
    ASSERT_EQ(count, 0) << c.name << ": a server on time loses nothing";
    played -= lag;  // the graph stalls for 30 ms
    for (int i = 0; i < 8; ++i, now += 10 * kMs, played += frames_of(10)) report(c.can_drop);
    EXPECT_EQ(count, c.can_drop == 0 ? 0 : std::min(lag, c.can_drop * 8)) << c.name;
    for (int i = 0; i < 20; ++i, now += 10 * kMs, played += frames_of(10)) report(frames_of(100));
    EXPECT_EQ(first, c.first_drop) << c.name;
    EXPECT_EQ(count, lag) << c.name << ": the whole stall, nothing more";
  }
}

TEST(ServerCommon, AwayClockRunsOnFromTheLastNote) {
  struct Case {
    const char* name;
    int64_t noted, note_ns, lost_ns, now_ns, played;
  };
  const Case cases[] = {
      {"at the loss: the note run on to it", 10000, 1000 * kMs, 1030 * kMs, 1030 * kMs, 10000 + frames_of(30)},
      {"a second later", 10000, 1000 * kMs, 1030 * kMs, 2030 * kMs, 10000 + frames_of(1030)},
      {"no note yet: from the loss on", 0, -1, 500 * kMs, 700 * kMs, frames_of(200)},
      {"a note stamped after the loss is seen: from the loss on", 10000, 1040 * kMs, 1030 * kMs, 1130 * kMs,
       10000 + frames_of(100)},
  };
  for (const Case& c : cases) {
    const AwayClock away = away_from(c.noted, c.note_ns, c.lost_ns);
    EXPECT_TRUE(is_away(away)) << c.name;
    EXPECT_EQ(away_played(away, c.now_ns), c.played) << c.name;
  }
  EXPECT_FALSE(is_away(AwayClock{})) << "a connected output";
}

// A server that lost 30 ms just before it went: the away clock runs on from where the music belongs
// (the follower's alignment), not 30 ms behind it for the whole time away.
TEST(ServerCommon, AwayClockStartsWhereTheFollowerHasTheMusic) {
  ClockFollower learnt;
  std::atomic<int64_t> count{0};
  const auto never = [](int64_t) { return int64_t{0}; };
  for (int64_t now = 0; now < 3 * kSecond; now += 10 * kMs) follow_then_drop(learnt, frames_of(now / kMs), now, never, count);
  ClockFollower afresh;  // restarted by a play just before: nothing learnt yet
  follow_then_drop(afresh, frames_of(3000), 3000 * kMs, never, count);
  clock_follower_restart(afresh);
  struct Case {
    const char* name;
    const ClockFollower& follower;
    int64_t noted, note_ns, lost_ns, now_ns, played;
  };
  const Case cases[] = {
      {"on time", learnt, frames_of(3000), 3000 * kMs, 3005 * kMs, 4000 * kMs, frames_of(4000)},
      {"30 ms lost before it went", learnt, frames_of(2970), 3000 * kMs, 3005 * kMs, 4000 * kMs, frames_of(4000)},
      {"nothing learnt: from the note", afresh, frames_of(2970), 3000 * kMs, 3005 * kMs, 4000 * kMs, frames_of(3970)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(away_played(away_on_time(c.follower, c.noted, c.note_ns, c.lost_ns), c.now_ns), c.played) << c.name;
}

// While the server is away the stand-in keeps the voices a little ahead of the away clock, and the
// music heard on that clock is where the system clock says: the drift check finds it on time.
TEST(ServerCommon, MusicHeardWhileAwayStaysOnTheSystemClock) {
  // Music mixed from device frame 0 at system time 0 and heard on time; the output had rendered
  // 100 ms ahead when the server went at 5 s, its last note 10 ms before.
  const int64_t ahead = frames_of(200);
  VoiceTimeline music;
  timeline_restart(music, 0);
  int64_t rendered = frames_of(5100);
  timeline_add(music, 0, 0, rendered);
  const AwayClock away = away_from(frames_of(4990), 4990 * kMs, 5000 * kMs);
  EXPECT_EQ(stand_in_frames(away, rendered, ahead, 5000 * kMs), frames_of(100)) << "up to 200 ms ahead";
  for (int64_t now = 5000 * kMs; now <= 9000 * kMs; now += 10 * kMs) {
    const int64_t due = stand_in_frames(away, rendered, ahead, now);
    timeline_add(music, rendered, rendered, due);
    rendered += due;
    ASSERT_EQ(rendered, away_played(away, now) + ahead) << "rendered ahead, and no further";
    ASSERT_EQ(heard_position(music, away_played(away, now)), frames_of(now / kMs)) << now / kMs << " ms";
  }
  // Held up 150 ms by an attempt to connect: the voices had that much in hand, and catch up at once.
  const int64_t late = 9150 * kMs;
  ASSERT_EQ(heard_position(music, away_played(away, late)), frames_of(9150)) << "no stall";
  EXPECT_EQ(stand_in_frames(away, rendered, ahead, late), frames_of(150));
}

TEST(ServerCommon, HandOverKeepsTheAwayClockUntilTheStreamHasCaughtUp) {
  AwayClock c = away_from(frames_of(1000), 1000 * kMs, 1000 * kMs);
  c.back_ns = 4000 * kMs;  // the stream came back at 4 s; the away clock says frames_of(4000) then
  struct Case {
    const char* name;
    int64_t output_played, now_ns;
    bool handed_over;
    int64_t played;
  };
  const Case cases[] = {
      {"just back, the stream's clock still at its first frame", frames_of(3940), 4000 * kMs, false, frames_of(4000)},
      {"its start-up not yet dropped", frames_of(3980), 4040 * kMs, false, frames_of(4040)},
      {"the follower dropped the start-up", frames_of(4060), 4060 * kMs, true, frames_of(4060)},
      {"within the tolerance", frames_of(4099), 4100 * kMs, true, frames_of(4100)},
      {"ahead of the away clock: the stream's own", frames_of(4130), 4100 * kMs, true, frames_of(4130)},
      {"never caught up: taken at its word after the hand-over's time", frames_of(5900), 6000 * kMs, true,
       frames_of(6000)},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(handed_over(c, k.output_played, k.now_ns), k.handed_over) << k.name;
    EXPECT_EQ(handover_played(c, k.output_played, k.now_ns), k.played) << k.name;
  }
  EXPECT_FALSE(is_away(c));
  EXPECT_TRUE(is_handing_over(c));
}

// The whole return on a virtual clock: the stream back plays the device frames on from where the
// stand-in left them, first heard 60 ms late; the follower, which kept the alignment it learnt before
// the loss, drops the start-up, and from then on the music is heard where the system clock is.
TEST(ServerCommon, StreamBackIsHeardOnTheSystemClockOnceItsStartUpIsDropped) {
  ClockFollower follower;
  std::atomic<int64_t> count{0};
  int64_t shift = 0;  // frames dropped from the stream: its frame at the speaker runs that much further
  for (int64_t now = 0; now < 5 * kSecond; now += 10 * kMs)
    follow_then_drop(follower, frames_of(now / kMs), now, [](int64_t due) { return due; }, count);
  ASSERT_EQ(count, 0);
  AwayClock c = away_from(frames_of(5000), 5 * kSecond, 5 * kSecond);
  const int64_t back = 7 * kSecond, start_up = 60 * kMs;
  const int64_t first = away_played(c, back);  // the stand-in rendered up to here
  c.back_ns = back;
  int64_t last = 0;
  bool done = false;
  for (int64_t now = back + start_up; now < back + kSecond; now += 10 * kMs) {
    const int64_t stream = first + frames_of((now - back - start_up) / kMs) + shift;
    shift += follow_then_drop(follower, stream, now, [](int64_t due) { return due; }, count);
    const int64_t output = first + frames_of((now - back - start_up) / kMs) + shift;
    const int64_t played = done ? output : handover_played(c, output, now);
    if (!done && handed_over(c, output, now)) done = true;
    ASSERT_GE(played, last) << "never back";
    last = played;
    if (done) {
      ASSERT_NEAR(played, away_played(c, now), kFollowToleranceFrames) << (now - back) / kMs << " ms";
    }
  }
  EXPECT_TRUE(done) << "the stream never caught up";
  EXPECT_NEAR(count, frames_of(60), kFollowToleranceFrames) << "the start-up is dropped, nothing more";
}

// A device back from away (WASAPI): the new stream is filled, then started, and either step can fail.
// The output is back only once a stream plays; one that failed leaves it lost, and the next stream
// still begins with the frame the away clock has reached, not a queue ahead of it (which the music
// would be heard early by).
TEST(ServerCommon, OnlyAStreamThatPlaysEndsTheTimeAway) {
  enum Outcome { fails_to_fill, fails_to_start, plays };
  struct Attempt {
    int64_t at_ms;
    Outcome outcome;
  };
  struct Case {
    const char* name;
    std::vector<Attempt> attempts;
  };
  const Case cases[] = {
      {"fails in top_up", {{4000, fails_to_fill}}},
      {"fails in Start", {{4000, fails_to_start}}},
      {"plays", {{4000, plays}}},
      {"fails in Start, plays 1 s later", {{4000, fails_to_start}, {5000, plays}}},
      {"fails in top_up, plays 1 s later", {{4000, fails_to_fill}, {5000, plays}}},
      {"fails twice, then plays", {{4000, fails_to_start}, {5000, fails_to_fill}, {6000, plays}}},
  };
  const int64_t queue = frames_of(100);  // what a stream is filled with, and the stand-in's lead
  for (const Case& k : cases) {
    // The device went at 1 s with the music on time; the stand-in renders every 10 ms meanwhile.
    AwayClock away = away_from(frames_of(1000), 1000 * kMs, 1000 * kMs);
    int64_t rendered = frames_of(1000) + queue, now = 1000 * kMs;
    for (const Attempt& a : k.attempts) {
      for (; now <= a.at_ms * kMs; now += 10 * kMs) rendered += stand_in_frames(away, rendered, queue, now);
      now = a.at_ms * kMs;
      const int64_t first = stream_begins_at(away, rendered, now);
      ASSERT_LE(first, rendered) << k.name;
      rendered = first;                                   // the mixer rewound there
      if (a.outcome != fails_to_fill) rendered += queue;  // and the stream filled from there
      stream_start_ended(away, a.outcome == plays, now);
      const std::string at = std::string(k.name) + ", at " + std::to_string(a.at_ms) + " ms";
      EXPECT_EQ(is_away(away), a.outcome != plays) << at << ": lost while no stream plays";
      if (a.outcome == plays) {
        EXPECT_EQ(first, away_played(away, now)) << at << ": the stream begins with the frame due now";
        EXPECT_TRUE(is_handing_over(away)) << at;
      } else {
        EXPECT_EQ(away_played(away, now), frames_of(a.at_ms)) << at << ": the away clock runs on unmoved";
      }
    }
  }
}

// A device opened again is taken over once its callbacks come at its pace, not at its first burst.
TEST(ServerCommon, CallbacksAreSteadyOnlyAtTheDevicesPace) {
  const int64_t period = 10 * kMs;
  struct Case {
    const char* name;
    std::vector<int64_t> gaps_ms;  // from one callback to the next, after a first at 0
    bool steady;
  };
  const Case cases[] = {
      {"ten at the pace", std::vector<int64_t>(9, 10), true},
      {"nine at the pace: not yet", std::vector<int64_t>(8, 10), false},
      {"a burst of ten: a buffer filled, nothing played", std::vector<int64_t>(9, 0), false},
      {"a burst, then at the pace", {0, 0, 0, 0, 0, 0, 0, 10, 10, 10, 10, 10, 10, 10}, true},
      {"a burst, a stall, then nine at the pace", {0, 0, 0, 0, 0, 500, 10, 10, 10, 10, 10, 10, 10, 10}, false},
      {"a burst, a stall, then ten at the pace", {0, 0, 0, 0, 0, 500, 10, 10, 10, 10, 10, 10, 10, 10, 10}, true},
      {"two periods apart is still the pace", {10, 20, 10, 20, 10, 20, 10, 20, 10}, true},
      {"a late callback starts the count again", {10, 10, 10, 10, 10, 25, 10, 10, 10}, false},
  };
  for (const Case& c : cases) {
    SteadyCallbacks s;
    int64_t now = 1000 * kMs;
    bool steady = note_callback(s, now, period);
    for (int64_t gap : c.gaps_ms) steady = note_callback(s, now += gap * kMs, period);
    EXPECT_EQ(steady, c.steady) << c.name;
  }
}

TEST(ServerCommon, ReconnectIsTriedAtOnceThenAboutOnceASecond) {
  ReconnectTimer r;
  EXPECT_FALSE(reconnect_due(r, 0)) << "connected: nothing to try";
  reconnect_start(r, 10 * kSecond);
  struct Step {
    int64_t now_ns;
    bool due;
  };
  const Step steps[] = {
      {10 * kSecond, true},            // at once
      {10 * kSecond + 5 * kMs, false},  // the feeder's next round
      {10 * kSecond + 999 * kMs, false},
      {11 * kSecond, true},
      {11 * kSecond + 1, false},
      {13 * kSecond + 500 * kMs, true},  // a thread held up: one attempt, not a burst
      {14 * kSecond, false},
      {14 * kSecond + 500 * kMs, true},
  };
  for (const Step& s : steps) EXPECT_EQ(reconnect_due(r, s.now_ns), s.due) << s.now_ns / kMs << " ms";
  EXPECT_EQ(r.attempts, 4);
  reconnect_done(r);
  EXPECT_FALSE(reconnect_due(r, 20 * kSecond)) << "connected again";
}

}  // namespace
