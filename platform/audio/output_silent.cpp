// output_silent.cpp — no device: the mix is thrown away in real time.
//
// A thread of its own takes each 10 ms period on an absolute schedule. SDL's
// dummy driver sleeps a rounded period plus its own overhead between
// callbacks and so falls several percent behind real time; the drift check
// would then move the music every second.
//
// State: one SilentOutput per open, made by open_silent. Thread rules: open
// and close run on the thread that opens the mixer; the silent thread only
// renders. `running` is the one thing they share (atomic).
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/os/monotonic_clock.h"

namespace {

constexpr int kPeriodFrames = 441;  // 10 ms: positions and starts exact to a period

struct SilentOutput {
  std::thread thread;
  std::atomic<bool> running{false};
};

std::unique_ptr<SilentOutput> silent;

void run_silent() {
  std::vector<int16_t> sink(static_cast<size_t>(kPeriodFrames) * kMixChannels);
  int64_t next = monotonic_ns();
  while (silent->running) {
    mixer_render_callback(sink.data(), kPeriodFrames, 0);
    next += static_cast<int64_t>(kPeriodFrames) * 1000000000 / kMixRate;
    sleep_until_ns(next);
  }
}

bool open_silent() {
  silent = std::make_unique<SilentOutput>();
  silent->running = true;
  silent->thread = std::thread(run_silent);
  return true;
}

void close_silent() {
  if (!silent || !silent->running) return;
  silent->running = false;
  silent->thread.join();
}

}  // namespace

extern const AudioOutput kSilentOutput = [] {
  AudioOutput o;
  o.name = "silent";
  o.open = open_silent;
  o.close = close_silent;
  return o;
}();
