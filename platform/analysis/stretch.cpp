// stretch.cpp — slowed playback with Rubber Band in real-time mode.
//
// The worker feeds the stretcher from the source position on and pushes what
// comes out into a stream voice, keeping up to half a second queued so a busy
// machine does not starve it. It takes out of the stretcher only what the voice
// has room for and keeps what the voice did not take until it does: every
// stretched frame is heard, in order.
// The stretcher's own start-up is taken out (the pad it asks for before the
// music, the delay it reports dropped from its output), so stream frame n is
// source frame from + n x speed and the heard position maps straight back.
#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/os/monotonic_clock.h"
#include "platform/analysis/stretch_worker.h"

namespace {

using RubberBand::RubberBandStretcher;

constexpr size_t kBlock = 512;

}  // namespace

void stretch_into(int voice, std::shared_ptr<const PcmBuffer> pcm, int64_t from, double speed,
                  const std::atomic<bool>& running) {
  RubberBandStretcher stretcher(kMixRate, kMixChannels,
                                RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFaster,
                                1.0 / speed, 1.0);
  stretcher.setMaxProcessSize(kBlock);
  const int64_t frames = static_cast<int64_t>(pcm->size() / kMixChannels);
  std::vector<float> in[2] = {std::vector<float>(kBlock), std::vector<float>(kBlock)};
  std::vector<float> out[2] = {std::vector<float>(kBlock * 4), std::vector<float>(kBlock * 4)};
  std::vector<int16_t> interleaved;
  float* in_ptr[2] = {in[0].data(), in[1].data()};
  float* out_ptr[2] = {out[0].data(), out[1].data()};

  // The pad the stretcher wants before the first real sample.
  size_t pad = stretcher.getPreferredStartPad();
  size_t to_drop = stretcher.getStartDelay();
  int64_t at = from;
  bool fed_all = false;
  int idle_passes = 0;  // after the last input: passes that brought nothing out
  size_t waiting = 0;   // frames of `interleaved` not yet taken by the voice, from `interleaved_at`
  size_t interleaved_at = 0;
  while (running) {
    // What the voice did not take last time goes first, and nothing more is made until it has:
    // the stream frame count is what maps back to the source frame, so no frame may be lost.
    if (waiting > 0) {
      const int pushed = mixer_stream_push(voice, interleaved.data() + interleaved_at * 2, static_cast<int>(waiting));
      waiting -= static_cast<size_t>(pushed);
      interleaved_at += static_cast<size_t>(pushed);
      if (waiting > 0) {
        sleep_until_ns(monotonic_ns() + 2000000);
        continue;
      }
    }
    int available = stretcher.available();
    if (!fed_all && available >= 0 && available < static_cast<int>(kBlock * 4)) {
      const size_t wanted = std::min(kBlock, std::max<size_t>(1, stretcher.getSamplesRequired()));
      size_t n = 0;
      for (; n < wanted && pad > 0; ++n, --pad) in[0][n] = in[1][n] = 0;
      for (; n < wanted && at < frames; ++n, ++at) {
        in[0][n] = (*pcm)[static_cast<size_t>(at) * 2] / 32768.0f;
        in[1][n] = (*pcm)[static_cast<size_t>(at) * 2 + 1] / 32768.0f;
      }
      fed_all = at >= frames && pad == 0;
      stretcher.process(in_ptr, n, fed_all);
      available = stretcher.available();
    }
    if (available < 0 || (fed_all && available == 0 && ++idle_passes > 100)) {
      mixer_stream_finish(voice);
      break;
    }
    if (available == 0) continue;
    // Only as much as the voice has room for now; the rest waits in the stretcher, which is fed
    // no more while it holds a few blocks.
    const size_t room = static_cast<size_t>(std::max(0, mixer_stream_free(voice)));
    if (room < kBlock && to_drop == 0) {
      sleep_until_ns(monotonic_ns() + 2000000);
      continue;
    }
    const size_t got = stretcher.retrieve(out_ptr, std::min({static_cast<size_t>(available), room + to_drop, kBlock * 4}));
    const size_t skip = std::min(to_drop, got);
    to_drop -= skip;
    interleaved.clear();
    for (size_t i = skip; i < got; ++i)
      for (int c = 0; c < 2; ++c)
        interleaved.push_back(static_cast<int16_t>(std::clamp(out[c][i] * 32768.0f, -32768.0f, 32767.0f)));
    idle_passes = 0;
    waiting = interleaved.size() / 2;
    interleaved_at = 0;
  }
}
