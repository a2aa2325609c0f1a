#include "core/pacer.h"

#include "platform/clock.h"
#include "platform/text.h"

namespace {
constexpr int kWindowLength = 60;
constexpr double kSlotMs = 1000.0 / 60.0;
}  // namespace

void pace(PacerState& pacer) {
  const int now = millis();
  if (pacer.index == 0) {
    const int window_ms = now - pacer.window_start_ms;
    if (pacer.window_started && window_ms > 0) pacer.measured_fps = static_cast<float>(60000.0 / window_ms);
  } else {
    const int target = static_cast<int>(pacer.window_start_ms + pacer.index * kSlotMs);
    const int wait = target - millis();
    if (wait > 0) sleep_ms(wait);
  }
  const int after = millis();
  if (pacer.index == 0) {
    pacer.window_start_ms = after;
    pacer.window_started = true;
  }
  pacer.index = (pacer.index + 1) % kWindowLength;
}

void draw_fps_readout(const PacerState& pacer, int x, int y) {
  draw_text(x, y, make_color(0, 255, 255), "FPS[%.2f]", static_cast<double>(pacer.measured_fps));
}
