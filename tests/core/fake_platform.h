// fake_platform.h — a scripted platform for testing the core and the tracks without a window.
//
// Time is virtual: it moves only through sleeps, presents (to their blank, by the
// window's own rule: platform/sdl/blank_grid.h), per-iteration work and scripted
// hold-ups. The millisecond count is that time in 31 bits, so it wraps to 0 as the
// real one does after 24.8 days. Keys are scripted by iteration (one iteration =
// one keyboard read). Everything the program draws, prints, presents and plays is
// recorded in order.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/input.h"

namespace fake {

struct Sound {
  std::string name;
  bool playing = false;
  double position_ms = 0;     // position when last started or stopped
  double started_at_ms = 0;   // virtual time of the last play
  double rate = 1.0;          // how fast it runs against the virtual clock
};

struct Script {
  int start_result = 0;
  int back_buffer_result = 0;
  std::function<std::set<int>(int iteration)> keys_down = [](int) { return std::set<int>{}; };
  std::function<MouseState(int iteration)> mouse_at = [](int) { return MouseState{}; };  // by keyboard reads so far
  int close_at_iteration = -1;           // pump reports closed from this iteration on (-1 never), until keep_window_open
  bool close_is_quit = false;            // the close is a quit (a signal): keep_window_open cannot take it back
  std::map<int, long> inactive_before;   // iteration -> ms the window stays inactive before it
  std::map<int, long> stall_before;      // iteration -> ms the loop is stuck (not inactive) before it
  double work_ms_per_iteration = 0.0;    // virtual time each iteration costs besides waits
  std::set<std::string> loadable_sounds; // names that load
  double sound_rate = 1.0;
  double start_ms = 0;                   // virtual time at reset; the millisecond count is it modulo 2^31
  int screen_width = 640, screen_height = 480;   // what screen_size reports
  std::map<int, std::pair<int, int>> resize_before;  // iteration -> the window's new size from then on
};

struct Record {
  std::vector<std::string> events;        // "clear", "present", "text x,y,color:str", "log:str", "wait_key", "end", ...
  std::vector<std::string> texts;         // draw_text output only
  std::string log;                        // everything printed into the on-screen log
  std::vector<int> sleeps;
  int presents = 0;
  int iterations = 0;                     // keyboard reads
  std::vector<double> reads_at;           // virtual ms of each keyboard read
  std::vector<std::pair<int, double>> presents_at;  // (iteration, virtual ms) of each present
  std::vector<std::string> sound_calls;   // "load name", "play h from_start", "stop h", "seek h ms"
  std::vector<int> random_bounds;
};

void reset(const Script& script);
Record& record();
Script& script();
double now_ms();
void advance_ms(double ms);  // work that takes time
Sound& sound(int handle);
int sound_count();

}  // namespace fake
