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
