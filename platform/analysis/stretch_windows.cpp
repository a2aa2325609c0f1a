// stretch_windows.cpp — slowed playback with SoundTouch (Windows build).
//
// The worker feeds SoundTouch from the source position on and pushes what
// comes out into a stream voice of the mixer, keeping up to half a second
// queued so a busy machine does not starve it.
//
// SoundTouch copies the music in short sequences, each at its own pace, so a
// sound comes out a little before n x speed: by 5 to 65 ms of output at these
// settings, by a steady amount for a given speed (within 3 ms), by more with
// its default ones. That lead is measured on a fresh stretcher with clicks, and
// the feeding starts that much earlier in the music, so stream frame n is
// source frame from + n x speed and the heard position maps straight back, as
// with Rubber Band on Linux.
#include <SoundTouch.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/os/monotonic_clock.h"
#include "platform/analysis/stretch_worker.h"

namespace {

constexpr int kBlock = 512;

// Short sequences keep the lead steady: 20 ms copied, searched over 10 ms, 8 ms overlapped.
void set_up(soundtouch::SoundTouch& stretcher, double speed) {
  stretcher.setSampleRate(kMixRate);
  stretcher.setChannels(kMixChannels);
  stretcher.setTempo(speed);
  stretcher.setSetting(SETTING_SEQUENCE_MS, 20);
  stretcher.setSetting(SETTING_SEEKWINDOW_MS, 10);
  stretcher.setSetting(SETTING_OVERLAP_MS, 8);
}

// How many output frames early a sound comes out of the stretcher at this speed: the median over
// clicks placed at uneven distances, so they fall at different places in SoundTouch's sequences.
int64_t lead_frames(double speed) {
  constexpr int kClicks = 9, kClickFrames = 200, kGap = 3001;
  soundtouch::SoundTouch stretcher;
  set_up(stretcher, speed);
  std::vector<int64_t> clicks;
  std::vector<float> in(static_cast<size_t>((kClicks + 2) * kGap * kMixChannels));
  for (int k = 1; k <= kClicks; ++k) {
    const int64_t at = k * kGap + (k * 577) % 1000;
    clicks.push_back(at);
    for (int i = 0; i < kClickFrames; ++i)
      for (int c = 0; c < kMixChannels; ++c)
        in[static_cast<size_t>((at + i) * kMixChannels + c)] = 0.5f * std::sin(i * 0.3f) * std::exp(-i / 50.0f);
  }
  stretcher.putSamples(in.data(), static_cast<unsigned>(in.size() / kMixChannels));
  stretcher.flush();
  std::vector<float> out(in.size() * 5);
  const int64_t got = stretcher.receiveSamples(out.data(), static_cast<unsigned>(out.size() / kMixChannels));
  std::vector<double> leads;
  int64_t last_loud = -kGap;
  for (int64_t i = 0; i < got; ++i) {
    if (std::fabs(out[static_cast<size_t>(i * kMixChannels)]) < 0.1f) continue;
    if (i - last_loud > kGap / 2) {  // a click's first loud sample: the click it is, is the nearest in time
      const double source = i * speed;
      const int64_t click = *std::min_element(clicks.begin(), clicks.end(), [&](int64_t a, int64_t b) {
        return std::fabs(a - source) < std::fabs(b - source);
      });
      leads.push_back(click / speed - i);
    }
    last_loud = i;
  }
  if (leads.empty()) return 0;
  std::nth_element(leads.begin(), leads.begin() + leads.size() / 2, leads.end());
  return std::max<int64_t>(0, std::lround(leads[leads.size() / 2]));
}

}  // namespace

void stretch_into(int voice, std::shared_ptr<const PcmBuffer> pcm, int64_t from, double speed,
                  const std::atomic<bool>& running) {
  soundtouch::SoundTouch stretcher;
  set_up(stretcher, speed);
  const int64_t frames = static_cast<int64_t>(pcm->size() / kMixChannels);
  std::vector<float> in(kBlock * kMixChannels);
  std::vector<float> out(kBlock * 4 * kMixChannels);
  std::vector<int16_t> interleaved(out.size());
  int64_t at = from - std::lround(lead_frames(speed) * speed);  // before the music: silence
  bool fed_all = false;
  while (running) {
    if (mixer_stream_free(voice) < kBlock * 4) {
      sleep_until_ns(monotonic_ns() + 2000000);
      continue;
    }
    if (!fed_all) {
      const int n = static_cast<int>(std::min<int64_t>(kBlock, std::max<int64_t>(0, frames - at)));
      for (int i = 0; i < n; ++i, ++at)
        for (int c = 0; c < kMixChannels; ++c)
          in[i * kMixChannels + c] = at < 0 ? 0 : (*pcm)[static_cast<size_t>(at * kMixChannels + c)] / 32768.0f;
      if (n > 0) stretcher.putSamples(in.data(), n);
      if (at >= frames) {
        stretcher.flush();  // what it still holds comes out, padded with silence
        fed_all = true;
      }
    }
    for (;;) {
      const int got = static_cast<int>(stretcher.receiveSamples(out.data(), kBlock * 4));
      if (got <= 0) break;
      for (int i = 0; i < got * kMixChannels; ++i)
        interleaved[i] = static_cast<int16_t>(std::clamp(out[i] * 32768.0f, -32768.0f, 32767.0f));
      mixer_stream_push(voice, interleaved.data(), got);
      if (mixer_stream_free(voice) < kBlock * 4) break;
    }
    if (fed_all && stretcher.numSamples() == 0) {
      mixer_stream_finish(voice);
      break;
    }
  }
}
