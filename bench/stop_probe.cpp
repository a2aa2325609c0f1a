// stop_probe.cpp — plays a song through the mixer and stops and resumes it at
// known moments, for bench/stop_bench.py: each line on stdout is "stop T" or
// "play T", T the CLOCK_MONOTONIC second the call was made, the position
// heard just before it in ms. Whatever output the mixer picks plays it.
//
// Usage: stop_probe SONG [CYCLES]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/audio/mixer.h"
#include "platform/audio/sound_handles.h"
#include "platform/os/monotonic_clock.h"
#include "platform/sound.h"

namespace {

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: stop_probe SONG [CYCLES]\n");
    return 2;
  }
  const int cycles = argc > 2 ? std::atoi(argv[2]) : 10;
  clock_start();
  mixer_open();
  const int song = load_sound(argv[1]);
  if (song < 0) {
    std::fprintf(stderr, "stop_probe: %s does not load\n", argv[1]);
    return 1;
  }
  play_sound(song, 1);
  for (int i = 0; i < cycles; ++i) {
    wait_ms(700);
    std::printf("stop %.6f %d\n", now_s(), sound_position_ms(song));
    stop_sound(song);
    wait_ms(300);
    std::printf("play %.6f %d\n", now_s(), sound_position_ms(song));
    play_sound(song, 0);
  }
  wait_ms(500);
  std::fflush(stdout);
  sound_end_all();
  mixer_close();
  return 0;
}
