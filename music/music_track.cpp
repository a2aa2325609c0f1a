/*
 * The callbacks share one sound handle and one step count. Opening sets the handle; each check
 * then derives the expected position from the count alone, not from the system clock. A correction
 * moves the sound and leaves the count untouched, so the music follows the loop.
 */
#include "music/music_track.h"

#include <cstdio>
#include <cstdlib>

#include "core/pacer.h"
#include "platform/input.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr int kCheckPeriod = 30;
constexpr double kIterationMs = 16.66666603088379;  // 1000/60 as a float, used in double arithmetic
constexpr int kToleranceMs = 20;

int music = -1;
long long check_counter = 0;  // 64 bits: one increment per iteration never reaches the end
int corrections = 0;

int open_and_start_music() {
  for (const char* name : kMusicFileNames) {
    music = load_sound(name);
    if (music != -1) break;
  }
  if (music == -1) {
    log_print("音楽ファイルが開けません\n");
    present();
    wait_for_key();
    return -1;
  }
  play_sound(music, 1);
  return 0;
}

void drift_step() {
  // First true at count 29, which expects 483 ms: music heard at 460 is 23 ms off and is moved,
  // while exactly 20 ms off is left alone.
  if (check_counter % kCheckPeriod == kCheckPeriod - 1) {
    const int heard_ms = sound_position_ms(music);
    // In 31 bits like the millisecond count: the expected time passes 2^31 ms after 24.8 days.
    const int expected_ms = wrap_millis(static_cast<long long>(check_counter * kIterationMs));
    if (std::abs(millis_between(expected_ms, heard_ms)) > kToleranceMs) {
      stop_sound(music);
      set_sound_position_ms(expected_ms, music);
      // 0 continues from the position just set.
      play_sound(music, 0);
      ++corrections;
      if (std::getenv("RECORDER_TRACE"))
        std::fprintf(stderr, "music: heard %d ms, expected %d ms at iteration %lld: moved\n", heard_ms,
                     expected_ms, check_counter);
    }
  }
  ++check_counter;
}

}  // namespace

MediaTrack music_track() { return MediaTrack{open_and_start_music, drift_step, nullptr}; }

int music_drift_corrections() { return corrections; }

void reset_music_track() {
  music = -1;
  check_counter = 0;
  corrections = 0;
}

// Passing 29 makes the next drift step run the check.
void set_music_check_counter(long long n) { check_counter = n; }
