// output_sdl.cpp — SDL audio: where no sound server answers, and on Windows.
//
// SDL calls back for each period of the device's buffer. The frames the
// device still holds ahead of a new chunk are the buffer it granted (one
// buffer queued behind the one playing) plus what the system reports it
// holds past that (WASAPI's stream latency), not guessed from the driver's
// name. SDL's dummy driver is not used: it does not keep real time,
// and the silent output does.
//
// Thread rules: open and close run on the thread that opens the mixer; SDL's
// audio thread only calls back into the mixer. `device` is written before the
// device starts and after it is closed.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/audio/mixer.h"
#include "platform/audio/output.h"

namespace {

constexpr int kPeriodFrames = 441;  // 10 ms at 44.1 kHz: the latency SDL's buffer adds stays small

SDL_AudioDeviceID device = 0;
int64_t queued_frames = 0;

void sdl_callback(void*, Uint8* stream, int bytes) {
  const int frames = bytes / (kMixChannels * static_cast<int>(sizeof(int16_t)));
  mixer_render_callback(reinterpret_cast<int16_t*>(stream), frames, queued_frames);
}

bool no_device() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::fprintf(stderr, "recorder: no audio device (%s); playing silently\n", SDL_GetError());
  return false;
}

bool open_sdl() {
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return no_device();
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver && std::strcmp(driver, "dummy") == 0) return no_device();
  SDL_AudioSpec want{}, have{};
  want.freq = kMixRate;
  want.format = AUDIO_S16SYS;
  want.channels = kMixChannels;
  want.samples = kPeriodFrames;
  want.callback = sdl_callback;
  device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) return no_device();
  queued_frames = have.samples + audio_device_latency_frames();
  if (std::getenv("RECORDER_TRACE"))
    std::fprintf(stderr, "trace: SDL audio driver %s, %lld frames held ahead of each chunk\n",
                 SDL_GetCurrentAudioDriver(), static_cast<long long>(queued_frames));
  SDL_PauseAudioDevice(device, 0);
  return true;
}

void close_sdl() {
  if (device == 0) return;
  SDL_CloseAudioDevice(device);
  device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

}  // namespace

extern const AudioOutput kSdlOutput = [] {
  AudioOutput o;
  o.name = "sdl";
  o.open = open_sdl;
  o.close = close_sdl;
  return o;
}();
