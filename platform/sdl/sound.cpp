// sound.cpp — sound handles over mixer clip voices.
//
// A sound is decoded whole before load_sound returns, so playing never waits
// on the disk. Positions are reported in whole milliseconds, truncated.
// Threads: main thread only (sound_voices has no lock); the decoded samples
// are handed to the mixer, which shares them with its audio thread read-only.
#include <unistd.h>

#include <vector>

#include "platform/sdl/file_names.h"
#include "platform/sdl/internal.h"
#include "platform/sdl/mixer.h"
#include "platform/sdl/sound_decode.h"
#include "platform/sdl/system.h"
#include "platform/sound.h"

namespace {

std::vector<int> sound_voices;  // handle -> mixer voice; -1 once released

int voice_of(int handle) {
  if (handle < 0 || handle >= static_cast<int>(sound_voices.size())) return -1;
  return sound_voices[handle];
}

}  // namespace

int load_sound(const char* file_name) {
  if (!file_name) return -1;
  for (const std::string& name : media_name_candidates(file_name)) {
    // A name that is not there is the normal case for the alternatives, not a failure worth a line.
    if (!path_exists(name)) continue;
    auto pcm = std::make_shared<std::vector<int16_t>>();
    if (!decode_sound_file(name, *pcm)) continue;
    const int voice = mixer_add_clip(std::move(pcm));
    if (voice < 0) return -1;
    sound_voices.push_back(voice);
    return static_cast<int>(sound_voices.size()) - 1;
  }
  return -1;
}

int play_sound(int handle, int from_start) {
  const int voice = voice_of(handle);
  if (voice < 0) return -1;
  mixer_play(voice, from_start != 0);
  return 0;
}

int stop_sound(int handle) {
  const int voice = voice_of(handle);
  if (voice < 0) return -1;
  mixer_stop(voice);
  return 0;
}

int sound_position_ms(int handle) {
  const int voice = voice_of(handle);
  if (voice < 0) return -1;
  return static_cast<int>(mixer_heard_frames(voice) * 1000 / kMixRate);
}

int set_sound_position_ms(int position_ms, int handle) {
  const int voice = voice_of(handle);
  if (voice < 0 || position_ms < 0 || mixer_is_playing(voice)) return -1;
  // Rounded up so that reading the position back gives the same milliseconds.
  mixer_seek(voice, (static_cast<int64_t>(position_ms) * kMixRate + 999) / 1000);
  return 0;
}

void sound_end_all() {
  for (int voice : sound_voices)
    if (voice >= 0) mixer_remove(voice);
  sound_voices.clear();
}
