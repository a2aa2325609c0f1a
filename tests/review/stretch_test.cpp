// Slowed playback through the real mixer, rendered by hand (no output open):
// every stretched frame reaches the voice in order, so a click of the music
// is heard at its own frame divided by the speed, however the worker and the
// output take turns.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/output.h"  // mixer_render: the test is the output
#include "platform/stretch.h"

namespace {

constexpr int kRate = 44100;
constexpr int kClickEvery = kRate / 2;
constexpr int kClicks = 12;

// Six seconds of stereo with a 10 ms 1 kHz click every 500 ms, the first at 0.
std::shared_ptr<const PcmBuffer> click_track() {
  auto pcm = std::make_shared<PcmBuffer>(static_cast<size_t>(kClicks * kClickEvery) * 2, 0);
  const double pi = std::acos(-1.0);
  for (int start = 0; start < kClicks * kClickEvery; start += kClickEvery)
    for (int i = 0; i < 441; ++i) {
      const double t = i / double(kRate);
      const auto v = static_cast<int16_t>(16000 * std::sin(2 * pi * 1000 * t) * std::exp(-t * 300));
      (*pcm)[static_cast<size_t>(start + i) * 2] = (*pcm)[static_cast<size_t>(start + i) * 2 + 1] = v;
    }
  return pcm;
}

// Output frames where a click begins: loud after at least 100 ms of near silence.
std::vector<int64_t> click_starts(const std::vector<int16_t>& out) {
  std::vector<int64_t> starts;
  int64_t quiet = kRate;
  for (size_t i = 0; i < out.size() / 2; ++i) {
    if (std::abs(out[i * 2]) > 2000) {
      if (quiet >= kRate / 10) starts.push_back(static_cast<int64_t>(i));
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return starts;
}

// The slowed playback's stream voice: the only voice of this test program's mixer.
constexpr int kSlowVoice = 0;

// Waits until the voice holds `frames` to hand out (or has room for no more), so that a render
// never runs it dry: silence from a worker that is late would move the clicks too.
bool wait_until_queued(int frames) {
  const int capacity = kRate / 2;  // the ring stretch.cpp asks for
  for (int i = 0; i < 5000; ++i) {
    if (capacity - mixer_stream_free(kSlowVoice) >= frames) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(SlowPlayback, EveryStretchedFrameIsHeardSoClicksFallAtTheirFrameOverTheSpeed) {
  // (render size, pause between renders): a device that takes a little often keeps the voice
  // nearly full, so the worker finds little room at a time; one that takes big gulps leaves
  // much room at once.
  struct Case {
    const char* name;
    int frames;
    int pause_ms;
  };
  const Case cases[] = {{"small steady renders", 128, 1}, {"large renders", 8192, 0}};
  for (double speed : {0.25, 0.5, 0.75}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at speed " + std::to_string(speed));
      ASSERT_TRUE(slow_start(click_track(), 0, speed));
      // Rendered up to the last click: the stretcher's last few frames come only with its flush.
      const int64_t length = static_cast<int64_t>((kClicks - 1) * kClickEvery / speed) + kRate / 10;
      std::vector<int16_t> out;
      std::vector<int16_t> block(static_cast<size_t>(c.frames) * 2);
      while (static_cast<int64_t>(out.size() / 2) < length) {
        std::this_thread::sleep_for(std::chrono::milliseconds(c.pause_ms));
        ASSERT_TRUE(wait_until_queued(c.frames)) << "the worker stopped at output frame " << out.size() / 2;
        mixer_render(block.data(), c.frames);
        out.insert(out.end(), block.begin(), block.end());
      }
      slow_stop();
      // Each click where its source frame over the speed says, counted from the second: a phase
      // vocoder blurs a click ahead by a few ms (more the slower it plays), and Rubber Band's real-time
      // ratio is exact to about a thousandth. A dropped block of output moves every later click
      // earlier by the block.
      const std::vector<int64_t> starts = click_starts(out);
      const auto nearest = [&](double expected) {
        return *std::min_element(starts.begin(), starts.end(), [&](int64_t a, int64_t b) {
          return std::abs(a - expected) < std::abs(b - expected);
        });
      };
      ASSERT_FALSE(starts.empty());
      const double spacing = kClickEvery / speed;
      const int64_t second = nearest(spacing);
      for (int k = 2; k < kClicks; ++k) {
        const double expected = second + (k - 1) * spacing;
        EXPECT_NEAR(nearest(expected), expected, kRate / 200 + (k - 1) * spacing / 1000) << "click " << k;
      }
    }
  }
}

}  // namespace
