// stretch_voice.cpp — slowed playback's stream voice and its thread
// (platform/stretch.h), the same over either stretcher (stretch_worker.h).
#include <atomic>
#include <cstdio>
#include <functional>
#include <system_error>
#include <thread>

#include "platform/analysis/stretch_worker.h"
#include "platform/os/monotonic_clock.h"

namespace {

std::thread worker;
std::atomic<bool> running{false};
int voice = -1;
int64_t start_frame = 0;
double current_speed = 1;

}  // namespace

bool slow_start(std::shared_ptr<const PcmBuffer> pcm, int64_t from_frame, double speed) {
  slow_stop();
  if (!pcm || speed <= 0 || speed > 1) return false;
  voice = mixer_add_stream(kStretchStreamFrames);
  if (voice < 0) return false;
  start_frame = from_frame;
  current_speed = speed;
  running = true;
  try {
    worker = std::thread(stretch_into, voice, std::move(pcm), from_frame, speed, std::cref(running));
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "take_review: cannot start slowed playback: %s\n", error.what());
    running = false;
    mixer_remove(voice);
    voice = -1;
    return false;
  }
  // A little sound queued first, so the stream does not start on an empty ring.
  for (int i = 0; i < 200 && mixer_stream_free(voice) > kStretchStreamFrames * 3 / 4; ++i)
    sleep_until_ns(monotonic_ns() + 1000000);
  mixer_play(voice, true);
  return true;
}

int64_t slow_heard_frame() {
  if (voice < 0) return -1;
  return start_frame + static_cast<int64_t>(mixer_heard_frames(voice) * current_speed);
}

void slow_stop() {
  running = false;
  if (worker.joinable()) worker.join();
  if (voice >= 0) mixer_remove(voice);
  voice = -1;
}
