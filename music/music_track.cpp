#include "music/music_track.h"

#include <cstdio>
#include <cstdlib>

#include "platform/input.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr int kCheckPeriod = 30;
constexpr double kIterationMs = 16.66666603088379;  // 1000/60 as a float, used in double arithmetic
constexpr int kToleranceMs = 20;

int music = -1;
int check_counter = 0;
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
  if (check_counter % kCheckPeriod == kCheckPeriod - 1) {
    const int heard_ms = sound_position_ms(music);
    const int expected_ms = static_cast<int>(check_counter * kIterationMs);
    if (std::abs(heard_ms - expected_ms) > kToleranceMs) {
      stop_sound(music);
      set_sound_position_ms(expected_ms, music);
      play_sound(music, 0);
      ++corrections;
      if (std::getenv("RECORDER_TRACE"))
        std::fprintf(stderr, "music: heard %d ms, expected %d ms at iteration %d: moved\n", heard_ms,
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
