// sound_handles.cpp — sound handles over mixer clip voices.
//
// load_sound reads the whole file and decodes its first seconds before it
// returns (a file that does not decode fails there, as it always did); a
// decoding thread per sound fills in the rest far faster than it plays
// (sound_stream.h), so playing never waits on the disk or the decoder.
// Positions are reported in whole milliseconds, truncated.
// Threads: main thread only (`sounds` has no lock); the decoded samples are
// shared with the mixer, which its audio thread reads (growing_pcm.h).
#include <unistd.h>

#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/sound_handles.h"
#include "platform/audio/sound_stream.h"
#include "platform/os/file_names.h"
#include "platform/os/files.h"
#include "platform/sound.h"

namespace {

// A set-time past what is decoded yet waits this long at most for the decoder
// (an hour-long song decodes in a few seconds even on a slow machine).
constexpr int64_t kSeekWaitNs = 10000000000;

struct Sound {
  int voice = -1;         // -1 once released
  SoundStreamPtr stream;  // its decoder, finished or not
};
std::vector<Sound> sounds;  // by handle

int voice_of(int handle) {
  if (handle < 0 || handle >= static_cast<int>(sounds.size())) return -1;
  return sounds[handle].voice;
}

}  // namespace

int load_sound(const char* file_name) {
  if (!file_name) return -1;
  for (const std::string& name : media_name_candidates(file_name)) {
    // A name that is not there is the normal case for the alternatives, not a failure worth a line.
    if (!path_exists(name)) continue;
    SoundStreamPtr stream = sound_stream_open_file(name);
    if (!stream) continue;
    return add_sound_stream(std::move(stream));
  }
  return -1;
}

int add_sound_stream(SoundStreamPtr stream) {
  if (!stream) return -1;
  const int voice = mixer_add_growing_clip(sound_stream_pcm(*stream));
  if (voice < 0) return -1;
  sounds.push_back(Sound{voice, std::move(stream)});
  return static_cast<int>(sounds.size()) - 1;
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
  const int64_t frame = (static_cast<int64_t>(position_ms) * kMixRate + 999) / 1000;
  // Past what is decoded yet, wait for the decoder rather than stop at its count; past the real end, the end.
  sound_stream_wait_for(*sounds[handle].stream, frame, kSeekWaitNs);
  mixer_seek(voice, frame);
  return 0;
}

void sound_end_all() {
  for (Sound& sound : sounds) {
    sound.stream.reset();  // stops its decoding thread; the mixer keeps its own hold on the samples
    if (sound.voice >= 0) mixer_remove(sound.voice);
  }
  sounds.clear();
}
