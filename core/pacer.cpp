/*
 * Each pace call either opens a window or sleeps toward a slot counted from that window's start,
 * so rounding does not add up from slot to slot. PacerState carries the window between calls, and
 * the readout prints whatever rate pace last stored. Clock values are compared through the two
 * wrap helpers, not by plain subtraction.
 */
#include "core/pacer.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/text.h"

namespace {
constexpr int kWindowLength = 60;
constexpr double kSlotMs = 1000.0 / 60.0;
constexpr int kLongestSleepMs = 17;  // one slot, rounded up: a normal wait never needs more
constexpr long long kMillisModulus = 1LL << 31;
}  // namespace

// The second modulo lifts a negative remainder into range: -1 becomes 2^31 - 1.
int wrap_millis(long long ms) { return static_cast<int>(((ms % kMillisModulus) + kMillisModulus) % kMillisModulus); }

int millis_between(int from, int to) {
  const int difference = wrap_millis(static_cast<long long>(to) - from);
  return difference >= kMillisModulus / 2 ? static_cast<int>(difference - kMillisModulus) : difference;
}

void pace(PacerState& pacer) {
  const int now = millis();
  if (pacer.index == 0) {
    const int window_ms = millis_between(pacer.window_start_ms, now);
    // 60 iterations times 1000 ms: a window of 1000 ms reads 60.00, and a zero length would divide
    // by zero.
    if (pacer.window_started && window_ms > 0) pacer.measured_fps = static_cast<float>(60000.0 / window_ms);
  } else {
    // Truncated in 64 bits, then back into the 31-bit count: near the wrap the slot lies past 2^31.
    const long long slot = static_cast<long long>(pacer.window_start_ms + pacer.index * kSlotMs);
    const int wait = millis_between(millis(), wrap_millis(slot));
    if (wait > 0) sleep_ms(std::min(wait, kLongestSleepMs));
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
