// device_latency_windows.cpp — what WASAPI holds beyond SDL's buffer, as the device reports it.
//
// SDL's WASAPI driver (2.26) opens the default endpoint in shared mode at our
// rate (Windows' resampler converts) with a period-sized callback, and hands
// a new period only once no more than one is queued: the period it granted
// (have.samples) is counted by the SDL output itself. What lies past the
// endpoint buffer (the engine's mixing, the resampler, the device's own
// buffer) is the stream latency, which WASAPI reports for a stream opened the
// same way. SDL keeps its client to itself, so one like it is opened here to
// ask, and released at once.
#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdio>

#include "platform/audio/mixer.h"  // kMixRate
#include "platform/audio/output.h"

namespace {

template <typename T>
void release(T*& p) {
  if (p) p->Release();
  p = nullptr;
}

constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;  // REFERENCE_TIME counts 100 ns

}  // namespace

int64_t audio_device_latency_frames() {
  // SDL has set COM up on this thread already (single-threaded apartment); this only counts a reference.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IMMDeviceEnumerator* devices = nullptr;
  IMMDevice* device = nullptr;
  IAudioClient* client = nullptr;
  WAVEFORMATEX* format = nullptr;
  REFERENCE_TIME latency = 0;
  HRESULT result = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                    reinterpret_cast<void**>(&devices));
  if (SUCCEEDED(result)) result = devices->GetDefaultAudioEndpoint(eRender, eConsole, &device);
  if (SUCCEEDED(result))
    result = device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(&client));
  if (SUCCEEDED(result)) result = client->GetMixFormat(&format);
  if (SUCCEEDED(result)) {
    DWORD flags = 0;
    if (format->nSamplesPerSec != static_cast<DWORD>(kMixRate)) {  // as SDL asks: Windows' resampler converts
      flags |= AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM | AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY;
      format->nSamplesPerSec = kMixRate;
      format->nAvgBytesPerSec = format->nSamplesPerSec * format->nBlockAlign;
    }
    result = client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 0, 0, format, nullptr);
  }
  if (SUCCEEDED(result)) result = client->GetStreamLatency(&latency);
  if (FAILED(result)) {
    std::fprintf(stderr, "sound: WASAPI reports no stream latency (0x%08lx); counting SDL's buffer only\n",
                 static_cast<unsigned long>(result));
    latency = 0;
  }
  if (format) CoTaskMemFree(format);
  release(client);
  release(device);
  release(devices);
  if (SUCCEEDED(com)) CoUninitialize();
  return latency > 0 ? latency * kMixRate / kUnitsPerSecond : 0;
}
