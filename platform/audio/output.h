// output.h — the outputs the mixer plays through: named slots, defaults for
// the optional ones, and one list in the order they are tried (outputs.cpp).
//
// An output owns a thread that asks the mixer for frames (mixer_render) and
// hands them to a device. The mixer tries the outputs in order: the sound
// server's own API when one answers (libpipewire where a PipeWire daemon runs;
// libpulse, served by PulseAudio and by PipeWire's pulse server, otherwise or
// when SDL_AUDIODRIVER=pulseaudio asks for it), WASAPI's own on Windows, SDL
// audio otherwise, and the silent output, which keeps real time on a thread of its
// own, when there is no device at all or SDL's dummy driver is asked for.
// docs/audio-timing.md tells how each output finds the frame at the speaker.
//
// Each output fills its slots by name over the defaults, so callers never
// test a slot for null:
//   extern const AudioOutput kSdlOutput = [] {
//     AudioOutput o;
//     o.name = "sdl";
//     ...
//     return o;
//   }();
#pragma once

#include <cstdint>

// Defaults of the optional slots.
bool mixer_first_callback_came();  // started: once the first callback came (mixer.cpp)
inline int64_t output_has_no_clock() { return -1; }
inline int64_t output_does_not_report() { return -1; }
inline void output_cannot_take_back() {}
inline double output_follows_no_rate() { return 0; }
inline bool output_never_lost() { return false; }

struct AudioOutput {
  const char* name = "";
  bool server = false;       // a sound server's own API: skipped when SDL_AUDIODRIVER names another driver
  bool (*open)() = nullptr;  // starts rendering; false, with the device closed again, when unavailable
  void (*close)() = nullptr; // returns once the output's thread renders no more
  // The device frame at the speaker now, from the server's clock; called without the mixer lock.
  // -1: the mixer works it out from the callbacks (mixer_render_callback).
  int64_t (*played_frames)() = output_has_no_clock;
  bool (*started)() = mixer_first_callback_came;  // the server has started to play the stream
  int64_t (*underruns)() = output_does_not_report;  // times the server ran out of frames; -1: not reported
  // Drops what the output holds beyond what the server must still play and hands those device frames
  // again, mixed anew (mixer_rewind, then mixer_render), so that a play or a stop is heard within a few
  // ms instead of after the whole buffer. Called without the mixer lock.
  void (*take_back)() = output_cannot_take_back;
  // Frames dropped so far to keep the music heard on the system clock after the server lost time
  // (ClockFollower); -1: the output does not follow the system clock.
  int64_t (*dropped_to_keep_time)() = output_does_not_report;
  // The factor the music plays at to follow the device's clock (ClockFollower; 1: as it is); 0: the
  // output does not follow the device's rate.
  double (*followed_rate)() = output_follows_no_rate;
  // True while nothing can be heard: the server or the device went away, and the output tries to get
  // it back (server_common.h). Meanwhile the output renders the mixer's frames into nothing on the
  // system clock and its played frame runs on on that clock from where the music was, so the music
  // heard stays on the frame clock (no drift correction is due), a movie's sound runs on with its
  // picture, and nothing waits for the output to start. Once a stream is back, the music is heard
  // again from where that clock has got to. Called from any thread, without the mixer lock.
  bool (*lost)() = output_never_lost;
};

extern const AudioOutput kWasapiOutput;    // wasapi/, on Windows
extern const AudioOutput kPipeWireOutput;  // pipewire/, where libpipewire is built in
extern const AudioOutput kPulseOutput;     // pulse/, where libpulse is built in
extern const AudioOutput kSdlOutput;       // output_sdl.cpp
extern const AudioOutput kSilentOutput;    // output_silent.cpp

// The first output that opens, in the order above, as SDL_AUDIODRIVER allows ("dummy": the
// silent output alone; "pulseaudio": libpulse before libpipewire; another driver: SDL audio).
// Null only when even the silent output cannot start its thread.
const AudioOutput* open_first_output();

// What the system's sound path holds past the buffer SDL granted, in frames at kMixRate, as the device
// reports it (device_latency*.cpp): WASAPI's stream latency on Windows, 0 elsewhere.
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
