// output_sdl.cpp — SDL audio: where no sound server answers, and on Windows.
//
// SDL calls back for each period of the device's buffer. The frames the
// device still holds ahead of a new chunk are the buffer it granted (one
// buffer queued behind the one playing) plus what the system reports it
// holds past that (WASAPI's stream latency), not guessed from the driver's
// name. SDL's dummy driver is not used: it does not keep real time,
// and the silent output does.
//
// A device lost (unplugged, its server gone: SDL reports it stopped and posts
// SDL_AUDIODEVICEREMOVED): SDL goes on calling back, but on a sleep of its own
// that falls behind real time, so a watcher thread of ours stands in instead.
// It renders the mixer's periods on an absolute schedule, as the silent output
// does, with a queue that puts the music at the speaker where the latest
// callback's timing had it, run on by the time since, and tries to open the
// default device again at once and then about once a second
// (server_common.h), starting SDL's audio afresh for each attempt: SDL's
// pulseaudio driver keeps the one server connection it made at its start. The
// device that opens plays silence until its callbacks come at its pace (a new
// stream asks for a buffer in a burst, then nothing until it plays), then
// takes over.
//
// State: one SdlOutput per open, made by open_sdl. Thread rules: open and
// close run on the thread that opens the mixer, while the watcher is stopped;
// the watcher alone changes the device in between. SDL's audio thread only
// calls back into the mixer, and reads `lost` and the queue (atomics).
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/audio/server_common.h"
#include "platform/os/monotonic_clock.h"

namespace {

constexpr int kPeriodFrames = 441;  // 10 ms at 44.1 kHz: the latency SDL's buffer adds stays small
constexpr int64_t kPeriodNs = int64_t{kPeriodFrames} * 1000000000 / kMixRate;

struct SdlOutput {
  SDL_AudioDeviceID device = 0;
  std::atomic<int64_t> queued_frames{0};  // what the device holds ahead of each new chunk
  std::atomic<bool> lost{false};
  std::atomic<bool> watching{false};
  std::thread watcher;
  // Frames handed to the mixer (by the device's callbacks, or the stand-in's), and where the latest
  // device callback's chunk began and when it came: where the music was when the device went.
  std::atomic<int64_t> handed{0};
  std::atomic<int64_t> chunk_from{0};
  std::atomic<int64_t> callback_ns{-1};
  int64_t stand_in_queued = 0;  // the stand-in's queue, which runs the clock on from there; watcher only
  int64_t stand_in_skip = 0;    // frames the device never took that the clock has already passed; watcher only
  ReconnectTimer reconnect;     // watcher only
  // A device opened again takes over once its callbacks are steady (its callback only, but the flag).
  SteadyCallbacks steady;
  std::atomic<bool> reopened{false};
  std::atomic<bool> steady_now{false};
};

std::unique_ptr<SdlOutput> sdl;

void sdl_callback(void*, Uint8* stream, int bytes) {
  const int frames = bytes / (kMixChannels * static_cast<int>(sizeof(int16_t)));
  if (sdl->lost.load(std::memory_order_acquire)) {  // the watcher renders on time meanwhile
    std::memset(stream, 0, static_cast<size_t>(bytes));
    if (sdl->reopened && note_callback(sdl->steady, monotonic_ns(), int64_t{frames} * 1000000000 / kMixRate))
      sdl->steady_now = true;
    return;
  }
  sdl->chunk_from = sdl->handed.load();
  sdl->callback_ns = monotonic_ns();
  mixer_render_callback(reinterpret_cast<int16_t*>(stream), frames, sdl->queued_frames.load());
  sdl->handed += frames;
}

// Opens the default device, playing; 0 when none opens.
SDL_AudioDeviceID open_device() {
  SDL_AudioSpec want{}, have{};
  want.freq = kMixRate;
  want.format = AUDIO_S16SYS;
  want.channels = kMixChannels;
  want.samples = kPeriodFrames;
  want.callback = sdl_callback;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) return 0;
  sdl->queued_frames = have.samples + audio_device_latency_frames();
  if (std::getenv("RECORDER_TRACE"))
    std::fprintf(stderr, "trace: SDL audio driver %s, %lld frames held ahead of each chunk\n",
                 SDL_GetCurrentAudioDriver(), static_cast<long long>(sdl->queued_frames.load()));
  return device;
}

// Lets the lost device go with SDL's audio: a driver whose server went (SDL's pulseaudio driver keeps
// one connection from its start) only connects again when SDL's audio starts again.
void let_go() {
  if (sdl->device == 0) return;
  SDL_CloseAudioDevice(sdl->device);
  sdl->device = 0;
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

// SDL's audio started again and the default device opened; false, with SDL's audio stopped, if not.
bool reopen() {
  let_go();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
  const char* driver = SDL_GetCurrentAudioDriver();
  if (!(driver && std::strcmp(driver, "dummy") == 0)) sdl->device = open_device();
  if (sdl->device == 0) SDL_QuitSubSystem(SDL_INIT_AUDIO);
  return sdl->device != 0;
}

// While the device is lost: a period rendered into nothing at each tick, and the default device
// opened again when an attempt is due. The new device takes over at its first callback.
// The device reopened plays silence until its callbacks are steady, then takes over.
void stand_in(std::vector<int16_t>& sink, int64_t now) {
  if (sdl->reopened && sdl->steady_now) {
    sdl->reopened = false;
    sdl->lost.store(false, std::memory_order_release);
    std::fprintf(stderr, "recorder: an audio device is back; the music plays again\n");
    return;
  }
  for (; sdl->stand_in_skip > 0; sdl->stand_in_skip -= kPeriodFrames) {
    const int frames = static_cast<int>(std::min<int64_t>(sdl->stand_in_skip, kPeriodFrames));
    mixer_render_callback(sink.data(), frames, 0);
    sdl->handed += frames;
  }
  mixer_render_callback(sink.data(), kPeriodFrames, sdl->stand_in_queued);
  sdl->handed += kPeriodFrames;
  if (sdl->reopened || !reconnect_due(sdl->reconnect, now) || !reopen()) return;
  reconnect_done(sdl->reconnect);
  sdl->steady = SteadyCallbacks{};
  sdl->steady_now = false;
  sdl->reopened = true;
  SDL_PauseAudioDevice(sdl->device, 0);
}

// The device went: the stand-in's clock runs on from where the latest callback put the music, by the
// time since (the device played on until it went, which SDL notices a little later).
void go_away(int64_t now) {
  const int64_t callback_ns = sdl->callback_ns.load();
  const AwayClock away =
      away_from(sdl->chunk_from.load() - sdl->queued_frames.load(), callback_ns < 0 ? now : callback_ns, now);
  // The stand-in's periods go from `handed` on: a queue of handed - away puts the music at the speaker
  // where the clock has it; a clock already past what the device took first skips the difference.
  const int64_t ahead = sdl->handed.load() - away_played(away, now);
  sdl->stand_in_queued = std::max<int64_t>(0, ahead);
  sdl->stand_in_skip = std::max<int64_t>(0, -ahead);
  sdl->lost.store(true, std::memory_order_release);
  reconnect_start(sdl->reconnect, now);
  std::fprintf(stderr, "recorder: the audio device was lost; the music runs on silently until one is back\n");
}

void watch() {
  std::vector<int16_t> sink(static_cast<size_t>(kPeriodFrames) * kMixChannels);
  int64_t next = monotonic_ns();
  while (sdl->watching) {
    if (!sdl->lost && SDL_GetAudioDeviceStatus(sdl->device) == SDL_AUDIO_STOPPED) {
      next = monotonic_ns();
      go_away(next);
    }
    if (sdl->lost) {
      stand_in(sink, monotonic_ns());
      next += kPeriodNs;
    } else {
      next = monotonic_ns() + kPeriodNs;
    }
    sleep_until_ns(next);
  }
}

bool no_device() {
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  std::fprintf(stderr, "recorder: no audio device (%s); playing silently\n", SDL_GetError());
  return false;
}

bool open_sdl() {
  sdl = std::make_unique<SdlOutput>();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return no_device();
  const char* driver = SDL_GetCurrentAudioDriver();
  if (driver && std::strcmp(driver, "dummy") == 0) return no_device();
  sdl->device = open_device();
  if (sdl->device == 0) return no_device();
  SDL_PauseAudioDevice(sdl->device, 0);
  sdl->watching = true;
  sdl->watcher = std::thread(watch);
  return true;
}

void close_sdl() {
  if (!sdl) return;
  sdl->watching = false;
  if (sdl->watcher.joinable()) sdl->watcher.join();
  let_go();
}

bool sdl_lost() { return sdl->lost; }

}  // namespace

extern const AudioOutput kSdlOutput = [] {
  AudioOutput o;
  o.name = "sdl";
  o.open = open_sdl;
  o.close = close_sdl;
  o.lost = sdl_lost;
  return o;
}();
