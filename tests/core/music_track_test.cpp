// The music track: the order of names, and the drift check against the frame clock.
#include "tests/core/test_support.h"

namespace {

using MusicTrackTest = InTempFolder;

TEST_F(MusicTrackTest, TriesTheNamesInOrderAndPlaysTheFirstThatLoads) {
  fake::Script script;
  script.loadable_sounds = {"音楽.wav"};
  script.keys_down = [](int) { return std::set<int>{kKeyEscape}; };
  EXPECT_EQ(run_music(script), 0);
  EXPECT_EQ(fake::record().sound_calls,
            (std::vector<std::string>{"load 音楽.ogg", "load 音楽.mp3", "load 音楽.wav", "play 0 1"}));
}

// Drift step alone: iterations 0..28 do nothing, iteration 29 compares with 483 ms.
struct DriftCase {
  int heard_ms;
  bool moved;
};

class DriftCheck : public InTempFolder, public ::testing::WithParamInterface<DriftCase> {};

TEST_P(DriftCheck, MovesTheMusicOnlyBeyondTwentyMilliseconds) {
  fake::Script script;
  script.loadable_sounds = {"音楽.ogg"};
  fake::reset(script);
  const MediaTrack track = music_track();
  ASSERT_EQ(track.open_and_start(), 0);
  for (int n = 0; n < 29; ++n) track.drift_step();
  EXPECT_EQ(fake::record().sound_calls.size(), 2u);  // load, play: no check before iteration 29
  fake::Sound& music = fake::sound(0);
  music.playing = true;
  music.started_at_ms = fake::now_ms();
  music.position_ms = GetParam().heard_ms;
  track.drift_step();
  const auto& calls = fake::record().sound_calls;
  if (GetParam().moved) {
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()),
              (std::vector<std::string>{"stop 0", "seek 0 483", "play 0 0"}));
    EXPECT_EQ(music_drift_corrections(), 1);
  } else {
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(music_drift_corrections(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Tolerance, DriftCheck,
                         ::testing::Values(DriftCase{483, false}, DriftCase{503, false}, DriftCase{463, false},
                                           DriftCase{504, true}, DriftCase{462, true}));

// Weeks into a run the expected time passes 2^31 ms and the check counter passes INT_MAX.
// Times are taken modulo 2^31, as the millisecond count is, and compared as 31-bit differences.
TEST_F(MusicTrackTest, DriftCheckKeepsWorkingPastTheWrapAndAtHugeCounters) {
  struct Case {
    const char* name;
    long long counter;  // check counter before the first step
    int steps;
    int heard_ms;
    std::vector<std::string> moves;  // sound calls after load and play
  };
  const std::vector<std::string> none;
  const auto moved_to = [](const char* ms) { return std::vector<std::string>{"stop 0", std::string("seek 0 ") + ms, "play 0 0"}; };
  const Case cases[] = {
      {"just before the wrap, in step", 128849009, 1, 2147483401, none},            // expects 2147483401
      {"just after the wrap, in step", 128849039, 1, 253, none},                     // 2147483901 mod 2^31
      {"just after the wrap, 21 ms off", 128849039, 1, 274, moved_to("253")},
      {"just after the wrap, heard from before it", 128849039, 1, 2147483401, moved_to("253")},
      {"below INT_MAX", 2147483639, 1, 1431654250, none},                            // 35791392618 mod 2^31
      {"counting past INT_MAX", 2147483640, 30, 0, moved_to("1431654749")},          // checks at 2147483669 only
      {"past INT_MAX, in step", 2147483669, 30, 1431654749, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake::Script script;
    script.loadable_sounds = {"音楽.ogg"};
    fake::reset(script);
    reset_music_track();
    const MediaTrack track = music_track();
    ASSERT_EQ(track.open_and_start(), 0);
    set_music_check_counter(c.counter);
    fake::Sound& music = fake::sound(0);
    music.playing = false;  // holds its position, so every check hears the same
    music.position_ms = c.heard_ms;
    for (int i = 0; i < c.steps; ++i) track.drift_step();
    const auto& calls = fake::record().sound_calls;
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 2, calls.end()), c.moves);
  }
}

TEST_F(MusicTrackTest, UndisturbedRunNeedsNoCorrection) {
  fake::Script script;
  script.work_ms_per_iteration = 2.0;
  script.keys_down = [](int i) { return i >= 3600 ? std::set<int>{kKeyEscape} : std::set<int>{}; };
  run_music(script);
  EXPECT_EQ(music_drift_corrections(), 0);
}

TEST_F(MusicTrackTest, InactiveWindowPullsTheMusicBackToTheFrameClock) {
  fake::Script script;
  script.work_ms_per_iteration = 1.0;
  script.inactive_before = {{200, 2000}};  // two seconds elsewhere; the music plays on
  script.keys_down = [](int i) { return i >= 260 ? std::set<int>{kKeyEscape} : std::set<int>{}; };
  run_music(script);
  EXPECT_EQ(music_drift_corrections(), 1);
  // The check at iteration 209 moves the music to where iteration 209 stands: 3483 ms.
  const auto& calls = fake::record().sound_calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "seek 0 3483"), calls.end());
}

TEST_F(MusicTrackTest, SlowMusicIsDraggedInStepsWheneverTheGapPassesTheTolerance) {
  fake::Script script;
  script.work_ms_per_iteration = 1.0;
  script.sound_rate = 0.99;  // one percent slow: 20 ms behind after two seconds
  script.keys_down = [](int i) { return i >= 600 ? std::set<int>{kKeyEscape} : std::set<int>{}; };
  run_music(script);
  EXPECT_GE(music_drift_corrections(), 3);
  EXPECT_LE(music_drift_corrections(), 6);
}

}  // namespace
