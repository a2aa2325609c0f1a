// outputs.cpp — the outputs in the order they are tried, and the choice among them.
//
// On Windows WASAPI's own output comes first (SDL's knows no clock of the
// stream); SDL_AUDIODRIVER=wasapi allows it too, another driver asks for SDL.
// PipeWire's own API comes first where a PipeWire daemon answers: through its
// pulse server the graph's cycle is missing from the clock
// (docs/audio-timing.md). SDL_AUDIODRIVER=pulseaudio asks for libpulse first.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/audio/output.h"

namespace {

const AudioOutput* const kOutputs[] = {
#ifdef _WIN32
    &kWasapiOutput,
#endif
#ifdef RECORDER_HAVE_PIPEWIRE
    &kPipeWireOutput,
#endif
#ifdef RECORDER_HAVE_PULSE
    &kPulseOutput,
#endif
    &kSdlOutput,
    &kSilentOutput,
};

bool is_driver(const char* driver, const char* name) { return driver && std::strcmp(driver, name) == 0; }

// The outputs worth trying for what SDL_AUDIODRIVER asks, in order.
std::vector<const AudioOutput*> outputs_to_try(const char* asked) {
  if (is_driver(asked, "dummy")) return {&kSilentOutput};
  const bool servers_allowed = !asked || !*asked || is_driver(asked, "pulseaudio") || is_driver(asked, "pipewire") ||
                               is_driver(asked, "wasapi");
  const bool pulse_first = is_driver(asked, "pulseaudio");
  std::vector<const AudioOutput*> order;
  for (const AudioOutput* o : kOutputs)
    if (pulse_first && is_driver(o->name, "pulse")) order.push_back(o);
  for (const AudioOutput* o : kOutputs) {
    if (o->server && !servers_allowed) continue;
    if (pulse_first && is_driver(o->name, "pulse")) continue;
    order.push_back(o);
  }
  return order;
}

}  // namespace

const AudioOutput* open_first_output() {
  for (const AudioOutput* o : outputs_to_try(std::getenv("SDL_AUDIODRIVER")))
    if (o->open()) return o;
  return nullptr;
}
