// audio_out.h — the outputs the mixer plays through, as a table, the SDL way.
//
// An output owns a thread that asks the mixer for frames (mixer_render) and
// hands them to a device. The mixer tries the outputs in order: the sound
// server's own API when one answers (libpipewire where a PipeWire daemon runs;
// libpulse, served by PulseAudio and by PipeWire's pulse server, otherwise or
// when SDL_AUDIODRIVER=pulseaudio asks for it), SDL audio otherwise (and on
// Windows), and the silent output, which keeps real time on a thread of its own, when there is
// no device at all or SDL's dummy driver is asked for.
#pragma once

#include <cstdint>

struct AudioOutput {
  const char* name;
  bool (*open)();   // starts rendering; false, with the device closed again, when unavailable
  void (*close)();  // returns once the output's thread renders no more
  // The device frame at the speaker now, from the server's clock. Called without
  // the mixer lock. Null: the mixer works it out from the callbacks (mixer_render_callback).
  int64_t (*played_frames)();
  bool (*started)();     // the server has started to play the stream; null: once the first callback came
  int64_t (*underruns)();  // times the server ran out of frames; null: not reported
  // Drops what the output holds beyond what the server must still play and hands those device frames
  // again, mixed anew (mixer_rewind, then mixer_render), so that a play or a stop is heard within a few
  // ms instead of after the whole buffer. Called without the mixer lock. Null: not possible.
  void (*take_back)();
  // Frames dropped so far to keep the music heard on the system clock after the server lost time
  // (ClockFollower). Null: the output does not follow the system clock.
  int64_t (*dropped_to_keep_time)();
  // The factor the music plays at to follow the device's clock (ClockFollower; 1: as it is). Null: the
  // output does not follow the device's rate.
  double (*followed_rate)();
};

extern const AudioOutput kPipeWireOutput;  // audio_out_pipewire.cpp, where libpipewire is built in
extern const AudioOutput kPulseOutput;   // audio_out_pulse.cpp, where libpulse is built in
extern const AudioOutput kSdlOutput;     // audio_out_sdl.cpp
extern const AudioOutput kSilentOutput;  // audio_out_silent.cpp

// What the system's sound path holds past the buffer SDL granted, in frames at kMixRate, as the device
// reports it (audio_device_latency*.cpp): WASAPI's stream latency on Windows, 0 elsewhere.
int64_t audio_device_latency_frames();

// Mixes the next `frames` frames (interleaved stereo) into out, for outputs
// with a clock of their own.
void mixer_render(int16_t* out, int frames);
// Device frames from `device` on were dropped by the output and will be asked
// for again: each voice hands again what had gone there. Returns the frames
// dropped (0 when `device` is not before what was handed).
int64_t mixer_rewind(int64_t device);
// The same for outputs driven by callbacks, whose clock the mixer keeps:
// `queued` is what the device still holds ahead of this chunk.
void mixer_render_callback(int16_t* out, int frames, int64_t queued);
