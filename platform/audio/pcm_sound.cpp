// pcm_sound.cpp — decoded sounds as samples, and mixer voices over them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/audio/mixer.h"
#include "platform/decode/movie_decode.h"
#include "platform/decode/sound_decode.h"
#include "platform/os/file_names.h"
#include "platform/pcm_sound.h"

// Decodes a whole sound file or a movie's sound track into one sample buffer, and drives mixer
// voices over such buffers. Both decoders walk the candidate names in order and stop at the first
// that works. The filled buffer goes to pcm_voice_create, whose number the other voice calls take.
// Nothing here converts samples for the mixer, so the two formats must agree at compile time.
static_assert(kPcmRate == kMixRate && kPcmChannels == kMixChannels, "voices take the mixer's own format");

// A null name returns false with out untouched; any other failure leaves out empty.
bool decode_sound_pcm(const char* file_name, PcmBuffer& out) {
  if (!file_name) return false;
  for (const std::string& name : media_name_candidates(file_name)) {
    if (access(name.c_str(), F_OK) != 0) continue;  // a missing alternative is the normal case
    // Samples left by a candidate that failed midway must not precede the next one's.
    out.clear();
    if (decode_sound_file(name, out)) return true;
  }
  out.clear();
  return false;
}

bool decode_movie_sound_pcm(const char* file_name, PcmBuffer& out) {
  if (!file_name) return false;
  for (const std::string& name : media_name_candidates(file_name)) {
    struct stat info {};
    if (stat(name.c_str(), &info) != 0) continue;
    std::string why;
    MovieSource* source = movie_source_open(name, why);
    if (!source) {
      std::fprintf(stderr, "movie: %s: %s\n", file_name, why.c_str());
      continue;
    }
    out.clear();
    bool more = source->has_sound;
    int idle_reads = 0;  // a reader that makes no progress for this long has nothing more to give
    while (more && idle_reads < 1000) {
      const size_t before = out.size();
      more = movie_read_sound(*source, out, kMixRate);
      // Only reads in a row that add nothing count: after 999 of them, one that brings samples
      // starts again at 0.
      if (out.size() != before) {
        idle_reads = 0;
        continue;
      }
      ++idle_reads;
      if (more) movie_next_picture(*source);  // the reader waits while too many pictures are queued
    }
    movie_source_close(source);
    // A movie that gave no samples, or has no sound, passes the turn to the next candidate.
    if (!out.empty()) return true;
    std::fprintf(stderr, "movie: %s: no sound track\n", file_name);
  }
  out.clear();
  return false;
}

int pcm_voice_create(std::shared_ptr<const PcmBuffer> pcm) { return mixer_add_clip(std::move(pcm)); }
void pcm_voice_play(int voice, bool from_start) { mixer_play(voice, from_start); }
void pcm_voice_stop(int voice) { mixer_stop(voice); }
void pcm_voice_seek(int voice, int64_t frame) { mixer_seek(voice, frame); }
bool pcm_voice_playing(int voice) { return mixer_is_playing(voice); }
int64_t pcm_voice_heard_frame(int voice) { return mixer_heard_frames(voice); }
void pcm_voice_release(int voice) { mixer_remove(voice); }
