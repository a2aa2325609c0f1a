#include "core/recorder.h"

#include <cmath>
#include <cstdio>

#include "core/notes.h"
#include "core/pacer.h"
#include "platform/clock.h"
#include "platform/input.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr int kFrameReadoutX = 540, kFrameReadoutY = 450;
constexpr int kFpsReadoutX = 540, kFpsReadoutY = 465;
// The skip test's own frame period and margin: an iteration more than 10 ms
// behind the 60 per second schedule is not drawn or presented, so the loop
// catches up without waiting for the blank.
constexpr double kSkipFramePeriodMs = 16.66666666;
constexpr double kSkipMarginMs = 10.0;
constexpr double kMillisWrap = 2147483648.0;  // the millisecond count wraps to 0 here

void show_message_and_wait(const char* message) {
  log_print("%s", message);
  present();
  wait_for_key();
}

bool behind_schedule(int frame_counter, int start_ms) {
  // Time the window spent inactive does not count: after a hold-up the
  // readouts come back at once instead of minutes later.
  const long long elapsed = static_cast<long long>(millis()) - start_ms - held_inactive_ms();
  const double due = frame_counter * kSkipFramePeriodMs + kSkipMarginMs;
  // Lateness modulo 2^31 as a signed 31-bit value, so the test holds across the wrap of the
  // millisecond count; any lateness under 2^30 ms (12 days) is taken exactly.
  double late = std::fmod(static_cast<double>(elapsed) - due, kMillisWrap);
  if (late >= kMillisWrap / 2) late -= kMillisWrap;
  if (late < -kMillisWrap / 2) late += kMillisWrap;
  return late > 0;
}

}  // namespace

int run_recorder(const MediaTrack& track) {
  ChangeWindowMode(1);
  if (platform_start() == -1) return -1;
  if (select_draw_target(kBackBuffer) != 0) return -1;

  FILE* note_file = open_note_file();
  if (!note_file) {
    show_message_and_wait("書き込みエラー");
    platform_end();
    return 0;
  }
  if (track.open_and_start() == -1) {
    std::fclose(note_file);
    platform_end();
    return 0;
  }

  const int start_ms = millis();
  int frame_counter = -1;
  int key_counters[kKeyCount] = {};
  PositionHistory history;
  PacerState pacer;

  while (pump_messages() == 0) {
    clear_screen();
    refresh_key_counters(key_counters);
    if (key_counters[kKeyEscape] != 0) break;
    if (key_counters[kKeySpace] == 1) capture_note(note_file, frame_counter, history);
    track.drift_step();
    pace(pacer);
    if (track.draw_media) track.draw_media();
    ++frame_counter;
    if (behind_schedule(frame_counter, start_ms)) continue;
    draw_fps_readout(pacer, kFpsReadoutX, kFpsReadoutY);
    draw_text(kFrameReadoutX, kFrameReadoutY, make_color(0, 255, 255), "%5d[ﾌﾚｰﾑ]", frame_counter);
    present();
  }

  if (std::fclose(note_file) != 0) std::perror("note file: close failed");
  platform_end();
  return 0;
}
