// output_wasapi.cpp — Windows' own audio API: a WASAPI shared-mode stream on
// the default endpoint, event-driven, fed by a thread of its own.
//
// The engine signals every period; the feeding thread then tops the stream up
// to kQueueMs queued. WASAPI cannot take back what was written, so a play or a
// stop is heard within that queue. The played frame comes
// from the stream's own clock (IAudioClock::GetPosition: the frame at the
// speaker and the performance-counter time it was there), read after every
// top-up and run on by the time since, so neither the callback count nor a
// latency figure is guessed. The stream has started once that clock runs at
// the system clock's pace: Wine's PulseAudio driver takes the first second or
// two of a stream about a tenth slower, and music started then was heard
// behind the frame clock until the drift check moved it.
//
// When the position falls behind the system clock (the engine lost time), the
// frames it lost are skipped in the mix (ClockFollower), so the music heard
// stays on the system clock. When the device goes away (unplugged, disabled),
// the rules of a server that went away hold (server_common.h): the played frame
// runs on on the system clock (AwayClock), the thread mixes into nothing as the
// frames fall due, and the default endpoint is opened again about once a
// second until there is one; the new stream plays on from the away clock.
//
// Thread rules: open and close run on the thread that opens the mixer; every
// COM object lives on the feeding thread. `state` is shared under `state_lock`,
// taken before the mixer's lock (the feeding thread renders with it held),
// never after.
#define NOMINMAX
#include <windows.h>

#include <audioclient.h>
#include <avrt.h>
#include <mmreg.h>
#include <mmdeviceapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/output_clock.h"
#include "platform/audio/server_common.h"
#include "platform/audio/mixer.h"
#include "platform/audio/output.h"
#include "platform/os/monotonic_clock.h"

namespace {

// What the stream holds ahead of the speaker, at most: as the pulse output's buffer. Under Wine
// 40 ms kept its PulseAudio stream short of frames, and the follower dropped some every second.
constexpr int kQueueMs = 100;
constexpr int64_t kQueueFrames = kMixRate * kQueueMs / 1000;
constexpr REFERENCE_TIME kBufferUnits = 2000000;  // the endpoint buffer: 200 ms, in 100 ns units
constexpr int64_t kLostPeriodNs = 10000000;  // the mixing pace while no device plays
// Started: the clock ran at least kSteadyPace of the system clock's pace over kSteadyNs.
constexpr int64_t kSteadyNs = 200000000;
constexpr double kSteadyPace = 0.97;

template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

// The COM objects of one stream; the feeding thread's own.
struct Device {
  IMMDeviceEnumerator* devices = nullptr;
  IMMDevice* endpoint = nullptr;
  IAudioClient* client = nullptr;
  IAudioRenderClient* render = nullptr;
  IAudioClock* clock = nullptr;
  HANDLE wake = nullptr;
  UINT64 clock_frequency = 0;
  UINT32 buffer_frames = 0;
  int channels = 0;
  bool is_float = false;
  int64_t written = 0;  // stream frames written since Start
};

// What the feeding thread and the mixer's callers share; under state_lock.
struct State {
  AwayClock away;          // the device went away (or a new one is taking over from that clock)
  ReconnectTimer reconnect;
  int64_t base = 0;        // the device frame of the current stream's frame 0
  int64_t written = 0;     // device frames handed to the stream (or, while lost, mixed into nothing)
  int64_t report_played = 0;  // the device frame at the speaker at report_ns
  int64_t report_ns = -1;  // -1 before the clock first moved
  int64_t last_played = 0; // what played_frames last said: never back
  // A drop to keep time mixes on from further in the music than the stream's frames have reached:
  // device frames from stream frame shift_from on run `shift` ahead, before it `shift_before`.
  int64_t shift = 0, shift_before = 0, shift_from = 0;
  ClockFollower follower;
};

std::mutex state_lock;
State state;
std::thread feeder;
std::atomic<bool> running{false};
std::atomic<int64_t> underrun_count{0};
std::atomic<int64_t> dropped_frames{0};
std::atomic<bool> ever_started{false};
int64_t pace_from_ns = -1, pace_from_played = 0;  // the pace's window; the feeding thread's
bool trace = false;

int64_t device_of(const State& s, int64_t stream_frame) {
  return s.base + stream_frame + (stream_frame >= s.shift_from ? s.shift : s.shift_before);
}

// The performance counter in ns, the clock GetPosition's time is on.
int64_t counter_ns() {
  static const int64_t frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<int64_t>(f.QuadPart);
  }();
  LARGE_INTEGER c;
  QueryPerformanceCounter(&c);
  return c.QuadPart / frequency * 1000000000 + c.QuadPart % frequency * 1000000000 / frequency;
}

void close_device(Device& d) {
  if (d.client) d.client->Stop();
  release(d.clock);
  release(d.render);
  release(d.client);
  release(d.endpoint);
  release(d.devices);
  if (d.wake) CloseHandle(d.wake);
  d = Device{};
}

bool failed(HRESULT result, const char* what, bool quiet) {
  if (SUCCEEDED(result)) return false;
  if (!quiet) std::fprintf(stderr, "trace: WASAPI: %s failed (0x%08lx)\n", what, static_cast<unsigned long>(result));
  return true;
}

// The mix format's sample type: its format tag, or for WAVE_FORMAT_EXTENSIBLE the tag carried in
// the subformat (KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT are {tag-0000-0010-8000-00AA00389B71}).
WORD sample_type(const WAVEFORMATEX* f) {
  if (f->wFormatTag != WAVE_FORMAT_EXTENSIBLE) return f->wFormatTag;
  const GUID& sub = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(f)->SubFormat;
  return sub.Data2 == 0 && sub.Data3 == 0x10 && sub.Data1 <= 0xFFFF ? static_cast<WORD>(sub.Data1) : 0;
}

// Opens the default endpoint's stream, stopped. `quiet`: a reopen's failures are expected, not told.
bool open_device(Device& d, bool quiet) {
  HRESULT r = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                               reinterpret_cast<void**>(&d.devices));
  if (failed(r, "the device enumerator", quiet)) return false;
  r = d.devices->GetDefaultAudioEndpoint(eRender, eConsole, &d.endpoint);
  if (failed(r, "the default endpoint", quiet)) return false;
  r = d.endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&d.client));
  if (failed(r, "the audio client", quiet)) return false;
  WAVEFORMATEX* format = nullptr;
  r = d.client->GetMixFormat(&format);
  if (failed(r, "the mix format", quiet)) return false;
  const WORD type = sample_type(format);
  d.is_float = type == WAVE_FORMAT_IEEE_FLOAT && format->wBitsPerSample == 32;
  d.channels = format->nChannels;
  if ((!d.is_float && !(type == WAVE_FORMAT_PCM && format->wBitsPerSample == 16)) || d.channels < 1) {
    if (!quiet) std::fprintf(stderr, "trace: WASAPI: a mix format of %d-bit samples is not handled\n", format->wBitsPerSample);
    CoTaskMemFree(format);
    return false;
  }
  DWORD flags = AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  if (format->nSamplesPerSec != static_cast<DWORD>(kMixRate)) {
    flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
    format->nSamplesPerSec = kMixRate;
    format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
  }
  r = d.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, kBufferUnits, 0, format, nullptr);
  CoTaskMemFree(format);
  if (failed(r, "a shared-mode stream", quiet)) return false;
  d.wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!d.wake) return false;
  r = d.client->SetEventHandle(d.wake);
  if (failed(r, "the stream's event", quiet)) return false;
  r = d.client->GetBufferSize(&d.buffer_frames);
  if (failed(r, "the buffer size", quiet)) return false;
  r = d.client->GetService(__uuidof(IAudioRenderClient), reinterpret_cast<void**>(&d.render));
  if (failed(r, "the render client", quiet)) return false;
  r = d.client->GetService(__uuidof(IAudioClock), reinterpret_cast<void**>(&d.clock));
  if (failed(r, "the stream's clock", quiet)) return false;
  r = d.clock->GetFrequency(&d.clock_frequency);
  if (failed(r, "the clock's frequency", quiet) || d.clock_frequency == 0) return false;
  if (trace)
    std::fprintf(stderr, "trace: WASAPI stream of %u frames, %d channels of %s, %d ms queued\n", d.buffer_frames,
                 d.channels, d.is_float ? "float" : "16-bit", kQueueMs);
  return true;
}

// Mixes `frames` and writes them into the stream; false when the device is gone.
bool write_frames(Device& d, int frames, std::vector<int16_t>& mix) {
  BYTE* data = nullptr;
  if (FAILED(d.render->GetBuffer(static_cast<UINT32>(frames), &data))) return false;
  mix.resize(static_cast<size_t>(frames) * kMixChannels);
  {
    std::lock_guard<std::mutex> lock(state_lock);
    mixer_render(mix.data(), frames);
    state.written = device_of(state, d.written + frames);
  }
  for (int i = 0; i < frames; ++i)
    for (int c = 0; c < d.channels; ++c) {
      const int16_t sample = c < kMixChannels ? mix[static_cast<size_t>(i) * kMixChannels + c] : 0;
      if (d.is_float)
        reinterpret_cast<float*>(data)[i * d.channels + c] = sample / 32768.0f;
      else
        reinterpret_cast<int16_t*>(data)[i * d.channels + c] = sample;
    }
  d.written += frames;
  return SUCCEEDED(d.render->ReleaseBuffer(static_cast<UINT32>(frames), 0));
}

// Tops the stream up to kQueueFrames; an empty stream after the start is an underrun.
bool top_up(Device& d, std::vector<int16_t>& mix) {
  UINT32 padding = 0;
  if (FAILED(d.client->GetCurrentPadding(&padding))) return false;
  if (padding == 0 && ever_started) ++underrun_count;
  const int64_t room = std::min<int64_t>(kQueueFrames, d.buffer_frames) - padding;
  return room <= 0 || write_frames(d, static_cast<int>(room), mix);
}

// The stream's clock: where the speaker is, and when it was there. The follower then drops what the
// engine lost time over from the frames still to be mixed.
bool read_clock(Device& d, std::vector<int16_t>& scratch) {
  UINT64 position = 0, counter = 0;
  if (FAILED(d.clock->GetPosition(&position, &counter))) return false;
  const int64_t stream_played = static_cast<int64_t>(position * static_cast<UINT64>(kMixRate) / d.clock_frequency);
  if (stream_played <= 0) return true;  // not started yet: the time stamp says nothing
  const int64_t at_ns = monotonic_ns() - std::max<int64_t>(0, counter_ns() - static_cast<int64_t>(counter) * 100);
  if (!ever_started) {
    if (pace_from_ns < 0) {
      pace_from_ns = at_ns;
      pace_from_played = stream_played;
    } else if (at_ns - pace_from_ns >= kSteadyNs) {
      if (stream_played - pace_from_played >= frames_in_ns(at_ns - pace_from_ns) * kSteadyPace) ever_started = true;
      pace_from_ns = at_ns;
      pace_from_played = stream_played;
    }
  }
  std::lock_guard<std::mutex> lock(state_lock);
  state.report_played = device_of(state, std::min(stream_played, d.written));
  state.report_ns = at_ns;
  follow_then_drop(
      state.follower, state.report_played, at_ns,
      [&](int64_t drop) {
        scratch.resize(static_cast<size_t>(drop) * kMixChannels);
        mixer_render(scratch.data(), static_cast<int>(drop));  // the music the engine lost time over
        state.shift_before = state.shift;
        state.shift += drop;
        state.shift_from = d.written;
        state.written += drop;
        if (trace)
          std::fprintf(stderr, "trace: WASAPI: %lld frames dropped to keep time at %.3f s\n",
                       static_cast<long long>(drop), at_ns / 1e9);
        return drop;
      },
      dropped_frames);
  return true;
}

// The stream's played frame at now_ns: the latest report run on by the time since.
int64_t stream_played_locked(int64_t now_ns) {
  return state.report_played + frames_in_ns(std::max<int64_t>(0, now_ns - state.report_ns));
}

// The played frame now: the stream's, or while the device is away the away clock's, and while a new
// stream takes over the further of the two. Never back, never past what was handed over. Under
// state_lock.
int64_t played_locked(int64_t now_ns) {
  int64_t played = state.report_ns >= 0 ? stream_played_locked(now_ns) : state.last_played;
  if (is_away(state.away) || (is_handing_over(state.away) && state.report_ns < 0)) {
    played = away_played(state.away, now_ns);  // the new stream's clock has not moved yet
  } else if (is_handing_over(state.away)) {
    if (handed_over(state.away, played, now_ns))
      state.away = AwayClock{};
    else
      played = handover_played(state.away, played, now_ns);
  }
  state.last_played = never_back(state.last_played, played, state.written);
  return state.last_played;
}

// No device: the music goes on in real time, mixed into nothing ahead of the away clock as the stream
// would have mixed it.
void mix_while_away(std::vector<int16_t>& mix) {
  std::lock_guard<std::mutex> lock(state_lock);
  const int64_t due = stand_in_frames(state.away, state.written, kQueueFrames, monotonic_ns());
  if (due <= 0) return;
  mix.resize(static_cast<size_t>(due) * kMixChannels);
  mixer_render(mix.data(), static_cast<int>(due));
  state.written += due;
}

void lose(Device& d, const char* why) {
  std::fprintf(stderr, "sound: the audio device went away (%s); the music runs on silently until one is back\n", why);
  close_device(d);
  std::lock_guard<std::mutex> lock(state_lock);
  const int64_t now = monotonic_ns();
  state.away = away_from(played_locked(now), now, now);
  reconnect_start(state.reconnect, now);
}

// A new stream carries on from the away clock (or, the first, from frame 0): what was mixed past it
// into nothing is taken back and handed to the stream, which then plays the frame due now. The
// device is back only once Start succeeds: a stream that fails before leaves it away, and the next
// attempt begins from the away clock again (stream_begins_at).
bool start_stream(Device& d, std::vector<int16_t>& mix) {
  {
    std::lock_guard<std::mutex> lock(state_lock);
    const int64_t from = stream_begins_at(state.away, state.written, monotonic_ns());
    if (mixer_rewind(from) > 0) state.written = from;
    state.base = state.written;
    state.shift = state.shift_before = state.shift_from = 0;
    state.report_ns = -1;
  }
  const bool playing = top_up(d, mix) && SUCCEEDED(d.client->Start());
  std::lock_guard<std::mutex> lock(state_lock);
  stream_start_ended(state.away, playing, monotonic_ns());
  return playing;
}

struct Opening {
  std::mutex lock;
  std::condition_variable done;
  bool answered = false;
  bool opened = false;
};

void feed(Opening* opening) {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  Device d;
  std::vector<int16_t> mix, scratch;
  // Where WASAPI cannot play, SDL's output tells what it finds: the causes here only under RECORDER_TRACE.
  const bool opened = SUCCEEDED(com) && open_device(d, !trace) && start_stream(d, mix);
  if (!opened) close_device(d);
  {
    std::lock_guard<std::mutex> lock(opening->lock);
    opening->answered = true;
    opening->opened = opened;
    opening->done.notify_one();  // under the lock: `opening` is gone once it is released
  }
  if (!opened) {
    if (SUCCEEDED(com)) CoUninitialize();
    return;
  }
  // The engine's own priority class for this thread while it feeds.
  DWORD task_index = 0;
  HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
  if (!task && trace) std::fprintf(stderr, "trace: WASAPI: no Pro Audio task (%lu)\n", GetLastError());
  bool away = false;
  while (running) {
    if (!away) {
      WaitForSingleObject(d.wake, 200);
      if (!running) break;
      if (!top_up(d, mix) || !read_clock(d, scratch)) {
        lose(d, "its stream failed");
        away = true;
      }
      continue;
    }
    mix_while_away(mix);
    bool due;
    {
      std::lock_guard<std::mutex> lock(state_lock);
      due = reconnect_due(state.reconnect, monotonic_ns());
    }
    if (due) {
      if (open_device(d, true) && start_stream(d, mix)) {
        std::lock_guard<std::mutex> lock(state_lock);
        reconnect_done(state.reconnect);
        away = false;
        std::fprintf(stderr, "sound: playing on the default audio device again\n");
        continue;
      }
      close_device(d);
    }
    sleep_until_ns(monotonic_ns() + kLostPeriodNs);
  }
  close_device(d);
  if (task) AvRevertMmThreadCharacteristics(task);
  CoUninitialize();
}

bool open_wasapi() {
  trace = std::getenv("RECORDER_TRACE") != nullptr;
  {
    std::lock_guard<std::mutex> lock(state_lock);
    state = State{};
  }
  underrun_count = 0;
  dropped_frames = 0;
  ever_started = false;
  pace_from_ns = -1;
  running = true;
  Opening opening;
  feeder = std::thread(feed, &opening);
  std::unique_lock<std::mutex> lock(opening.lock);
  opening.done.wait(lock, [&] { return opening.answered; });
  if (opening.opened) return true;
  lock.unlock();
  running = false;
  feeder.join();
  if (trace) std::fprintf(stderr, "trace: no WASAPI stream; trying SDL audio\n");
  return false;
}

void close_wasapi() {
  if (!feeder.joinable()) return;
  running = false;
  feeder.join();
}

int64_t wasapi_played_frames() {
  std::lock_guard<std::mutex> lock(state_lock);
  return played_locked(monotonic_ns());
}

bool wasapi_started() { return ever_started; }
bool wasapi_lost() {
  std::lock_guard<std::mutex> lock(state_lock);
  return is_away(state.away);
}
int64_t wasapi_underruns() { return underrun_count; }
int64_t wasapi_dropped_to_keep_time() { return dropped_frames; }

// What was written cannot be taken back, and the queue is short enough not to need it; a play or a
// stop still places the music anew, so the follower learns the alignment again.
void wasapi_take_back() {
  std::lock_guard<std::mutex> lock(state_lock);
  clock_follower_restart(state.follower);
}

}  // namespace

extern const AudioOutput kWasapiOutput = [] {
  AudioOutput o;
  o.name = "wasapi";
  o.server = true;
  o.open = open_wasapi;
  o.close = close_wasapi;
  o.played_frames = wasapi_played_frames;
  o.started = wasapi_started;
  o.underruns = wasapi_underruns;
  o.take_back = wasapi_take_back;
  o.dropped_to_keep_time = wasapi_dropped_to_keep_time;
  o.lost = wasapi_lost;
  return o;
}();
