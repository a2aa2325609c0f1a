// playback_test.cpp — sound handles through the real mixer on its silent
// real-time device: the position is what has been heard, stop keeps it,
// a stopped sound can be moved, and the end is reported once played out.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/audio/mixer.h"
#include "platform/audio/sound_handles.h"
#include "platform/clock.h"
#include "platform/sound.h"
#include "sound_test_util.h"
#include "tests/temp_folder.h"

namespace {

class Playback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // no device: the mixer keeps time on its own thread
    ASSERT_EQ(mixer_open(), 0);
  }
  static void TearDownTestSuite() {
    sound_end_all();
    mixer_close();
  }
  static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Every figure below allows 50 ms for scheduling on a busy machine; the clocks themselves are exact to a period.
constexpr int kSlackMs = 50;

TEST_F(Playback, PositionFollowsWhatIsHeardAndStopKeepsIt) {
  const int sound = load_sound(sound_test::fixture_path("pcm16_stereo_44100.wav").c_str());
  ASSERT_GE(sound, 0);
  EXPECT_EQ(sound_position_ms(sound), 0);
  ASSERT_EQ(play_sound(sound, 1), 0);
  const int started = millis();
  wait_ms(300);
  const int heard = sound_position_ms(sound);
  EXPECT_NEAR(heard, millis() - started, kSlackMs);

  ASSERT_EQ(stop_sound(sound), 0);
  const int stopped_at = sound_position_ms(sound);
  wait_ms(100);
  EXPECT_EQ(sound_position_ms(sound), stopped_at);

  // A stopped sound moves; playing from the current position starts there at once.
  ASSERT_EQ(set_sound_position_ms(100, sound), 0);
  EXPECT_EQ(sound_position_ms(sound), 100);
  ASSERT_EQ(play_sound(sound, 0), 0);
  const int resumed = millis();
  wait_ms(100);
  EXPECT_NEAR(sound_position_ms(sound), 100 + (millis() - resumed), kSlackMs);
  EXPECT_EQ(set_sound_position_ms(0, sound), -1);  // only a stopped sound can be moved
  stop_sound(sound);
}

TEST_F(Playback, PlayedOutSoundReportsItsEndAndRestartsFromTheBeginning) {
  const int sound = load_sound(sound_test::fixture_path("pcm16_stereo_44100.wav").c_str());
  ASSERT_GE(sound, 0);
  ASSERT_EQ(set_sound_position_ms(300, sound), 0);
  ASSERT_EQ(play_sound(sound, 0), 0);
  wait_ms(400);  // well past the end of the half-second fixture
  const int end = sound_position_ms(sound);
  EXPECT_NEAR(end, 500, 1);
  wait_ms(50);
  EXPECT_EQ(sound_position_ms(sound), end);
  ASSERT_EQ(play_sound(sound, 1), 0);
  const int restarted = millis();
  wait_ms(100);
  EXPECT_NEAR(sound_position_ms(sound), millis() - restarted, kSlackMs);
  stop_sound(sound);
}

// Archives made on Japanese Windows unpack with Shift-JIS file names: asked
// for by its UTF-8 name, the sound is found under its Shift-JIS bytes.
TEST_F(Playback, ShiftJisNamedFileIsFoundByItsUtf8Name) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string utf8_name = dir / "音楽.wav";
  EXPECT_EQ(load_sound(utf8_name.c_str()), -1);
  ASSERT_TRUE(sound_test::write_file(dir / "\x89\xb9\x8a\x79.wav", sound_test::fixture("pcm16_stereo_44100.wav")));
  const int sound = load_sound(utf8_name.c_str());
  EXPECT_GE(sound, 0);
}

TEST_F(Playback, BadHandlesAndMissingFilesFail) {
  EXPECT_EQ(load_sound("no such file.ogg"), -1);
  for (int handle : {-1, 999}) {
    EXPECT_EQ(play_sound(handle, 1), -1);
    EXPECT_EQ(stop_sound(handle), -1);
    EXPECT_EQ(sound_position_ms(handle), -1);
    EXPECT_EQ(set_sound_position_ms(0, handle), -1);
  }
}

}  // namespace
