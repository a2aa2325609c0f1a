/*
 * Implements the platform's functions on plain globals: a script decides what they return, a
 * virtual clock says when, and a record keeps what was called. A test calls reset, runs the code
 * under test, then looks at the record. The iteration number ties these together: read_keyboard
 * raises it, pump_messages looks up scripted events for the read still to come, and read_mouse and
 * present refer to the read just made. Waits return at once and only move the clock.
 */
#include "tests/core/fake_platform.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <random>

#include "platform/clock.h"
#include "platform/input.h"
#include "platform/movie.h"
#include "platform/random.h"
#include "platform/sound.h"
#include "platform/text.h"
#include "platform/window.h"
#include "platform/sdl/blank_grid.h"

namespace fake {
namespace {

Script the_script;
Record the_record;
double clock_ms = 0;
long held_ms = 0;
BlankGrid blank_grid;  // the real window's blanks, on the virtual clock
bool closed = false;
bool close_seen = false;  // the scripted close happens once; keep_window_open can take it back
std::vector<Sound> sounds;
// A fixed seed, set again by reset, makes each test draw the same numbers whatever ran before it.
std::mt19937 generator(12345);

int64_t clock_ns() { return std::llround(clock_ms * 1e6); }

// Text beyond 4095 characters is cut off. The argument list is used up here, and the caller still
// has to end it.
std::string format(const char* fmt, va_list args) {
  char buffer[4096];
  std::vsnprintf(buffer, sizeof buffer, fmt, args);
  return buffer;
}

// Worked out on demand, so moving the clock needs no update of the sounds: started from 1000 at
// time 200 with rate 2, a sound stands at 1000 + 500 * 2 = 2000 at time 700.
double sound_now(const Sound& s) {
  return s.playing ? s.position_ms + (clock_ms - s.started_at_ms) * s.rate : s.position_ms;
}

}  // namespace

void reset(const Script& script) {
  // The script is copied because pump_messages erases entries and changes the screen size as it
  // goes; the caller's own stays as it was.
  the_script = script;
  the_record = Record{};
  clock_ms = script.start_ms;
  held_ms = 0;
  blank_grid = BlankGrid{};
  closed = false;
  close_seen = false;
  sounds.clear();
  generator.seed(12345);
}

Record& record() { return the_record; }
Script& script() { return the_script; }
double now_ms() { return clock_ms; }
void advance_ms(double ms) { clock_ms += ms; }
// Throws for a bad handle. The reference points into a vector, so a later load_sound may leave it
// dangling.
Sound& sound(int handle) { return sounds.at(handle); }
int sound_count() { return static_cast<int>(sounds.size()); }

}  // namespace fake

using namespace fake;

// window.h
int ChangeWindowMode(int windowed) {
  the_record.events.push_back("window_mode " + std::to_string(windowed));
  return 0;
}
int platform_start() {
  the_record.events.push_back("start");
  return the_script.start_result;
}
int select_draw_target(int target) {
  the_record.events.push_back("target " + std::to_string(target));
  return the_script.back_buffer_result;
}
int pump_messages() {
  blank_grid_pump(blank_grid, clock_ns());
  // The reads so far are also the number of the next read, counted from 0, so an entry for 0
  // applies before the first one.
  const int next = the_record.iterations;
  auto hold = the_script.inactive_before.find(next);
  if (hold != the_script.inactive_before.end()) {
    clock_ms += hold->second;
    held_ms += hold->second;
    // An inactive spell is reported to the blank grid and added to held_ms, unlike a stall, which
    // moves only the clock.
    blank_grid_hold(blank_grid, static_cast<int64_t>(hold->second) * 1000000);
    // Erased once used, so pumping again before the next keyboard read does not hold the window a
    // second time.
    the_script.inactive_before.erase(hold);
  }
  auto stall = the_script.stall_before.find(next);
  if (stall != the_script.stall_before.end()) {
    clock_ms += stall->second;
    the_script.stall_before.erase(stall);
  }
  auto resize = the_script.resize_before.find(next);
  if (resize != the_script.resize_before.end()) {
    the_script.screen_width = resize->second.first;
    the_script.screen_height = resize->second.second;
    the_script.resize_before.erase(resize);
  }
  // close_seen stays set after keep_window_open clears closed; without it the next pump would
  // close the window again, as next is still past the scripted iteration.
  if (the_script.close_at_iteration >= 0 && next >= the_script.close_at_iteration && !close_seen) closed = close_seen = true;
  return closed ? 1 : 0;
}
int keep_window_open() {
  the_record.events.push_back("keep_open");
  if (the_script.close_is_quit) return -1;
  closed = false;
  return 0;
}
void clear_screen() {
  // An iteration's work is charged here, so a loop that never clears the screen pays none.
  clock_ms += the_script.work_ms_per_iteration;
  the_record.events.push_back("clear");
}
void present() {
  the_record.events.push_back("present");
  ++the_record.presents;
  // Records the time of the call, before the wait for the blank. The iteration is the one last
  // read, or -1 if present comes before any read.
  the_record.presents_at.emplace_back(the_record.iterations - 1, clock_ms);
  // The clock passes through whole nanoseconds and back, and the max keeps rounding from turning
  // it backwards.
  clock_ms = std::max(clock_ms, blank_grid_show_ns(blank_grid, clock_ns()) / 1e6);
}
void platform_end() { the_record.events.push_back("end"); }
long held_inactive_ms() { return held_ms; }
void ask_for_resizable_window(int width, int height) {
  the_record.events.push_back("resizable " + std::to_string(width) + "x" + std::to_string(height));
}
void screen_size(int& width, int& height) {
  width = the_script.screen_width;
  height = the_script.screen_height;
}

// input.h
void read_keyboard(uint8_t state[kKeyCount]) {
  for (int i = 0; i < kKeyCount; ++i) state[i] = 0;
  // Scripted key codes index the array directly, so they must lie in 0 to kKeyCount - 1.
  for (int key : the_script.keys_down(the_record.iterations)) state[key] = 1;
  the_record.reads_at.push_back(clock_ms);
  // Counted last, so keys_down gets 0 on the first read and reads_at[i] belongs to iteration i.
  ++the_record.iterations;
}
void read_mouse(MouseState& mouse) { mouse = the_script.mouse_at(the_record.iterations - 1); }  // after this iteration's keys
void wait_for_key() { the_record.events.push_back("wait_key"); }

// clock.h
int millis() { return static_cast<int>(static_cast<int64_t>(clock_ms) & 0x7fffffff); }
void sleep_ms(int ms) {
  the_record.sleeps.push_back(ms);
  // Zero and negative sleeps are recorded but take no time.
  if (ms > 0) clock_ms += ms;
}

// random.h
int random_int(int bound) {
  the_record.random_bounds.push_back(bound);
  // The bound itself can come up: random_int(9) gives 0 to 9. It must not be negative.
  return std::uniform_int_distribution<int>(0, bound)(generator);
}

// text.h
Color make_color(int red, int green, int blue) {
  // Packs as 0xRRGGBB, so 255, 128, 0 gives 0xff8000. Parts are not masked, and a value above 255
  // would spill into its neighbour.
  return (static_cast<Color>(red) << 16) | (static_cast<Color>(green) << 8) | static_cast<Color>(blue);
}
int draw_text(int x, int y, Color color, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  char where[64];
  std::snprintf(where, sizeof where, "text %d,%d,%06x:", x, y, color);
  const std::string text = where + format(fmt, args);
  va_end(args);
  the_record.events.push_back(text);
  the_record.texts.push_back(text);
  return 0;
}
int log_print(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const std::string text = format(fmt, args);
  va_end(args);
  the_record.log += text;
  the_record.events.push_back("log:" + text);
  return 0;
}

// sound.h
int load_sound(const char* name) {
  the_record.sound_calls.push_back(std::string("load ") + name);
  // A failed load is still recorded but takes no handle, so handles stay equal to positions in
  // sounds.
  if (!the_script.loadable_sounds.count(name)) return -1;
  Sound s;
  s.name = name;
  s.rate = the_script.sound_rate;
  sounds.push_back(s);
  return static_cast<int>(sounds.size()) - 1;
}
int play_sound(int handle, int from_start) {
  if (handle < 0 || handle >= sound_count()) return -1;
  Sound& s = sounds[handle];
  the_record.sound_calls.push_back("play " + std::to_string(handle) + " " + std::to_string(from_start));
  if (from_start) s.position_ms = 0;
  s.playing = true;
  // Playing time is counted from here on top of position_ms, so a stopped sound resumes where it
  // stopped unless from_start is set.
  s.started_at_ms = clock_ms;
  return 0;
}
int stop_sound(int handle) {
  if (handle < 0 || handle >= sound_count()) return -1;
  Sound& s = sounds[handle];
  the_record.sound_calls.push_back("stop " + std::to_string(handle));
  // Must come before playing is cleared, because sound_now adds the elapsed time only while the
  // sound plays.
  s.position_ms = sound_now(s);
  s.playing = false;
  return 0;
}
int sound_position_ms(int handle) {
  if (handle < 0 || handle >= sound_count()) return -1;
  return static_cast<int>(sound_now(sounds[handle]));
}
int set_sound_position_ms(int position_ms, int handle) {
  // A playing sound cannot be moved: the call fails and leaves no trace in the record, so stop it
  // first.
  if (handle < 0 || handle >= sound_count() || sounds[handle].playing) return -1;
  the_record.sound_calls.push_back("seek " + std::to_string(handle) + " " + std::to_string(position_ms));
  sounds[handle].position_ms = position_ms;
  return 0;
}

// movie.h — the core tests need no movie; these exist so every platform header links.
int open_movie(const char*) { return -1; }
int play_movie(int) { return -1; }
int draw_image_stretched(int, int, int, int, int) { return -1; }
