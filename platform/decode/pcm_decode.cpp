// pcm_decode.cpp — whole sounds decoded to samples for the program to change
// (platform/pcm_sound.h); pcm_voices.cpp plays them.
#include <cstdio>
#include <string>

#include "platform/decode/movie_decode.h"
#include "platform/decode/pcm_format.h"
#include "platform/decode/sound_decode.h"
#include "platform/os/file_names.h"
#include "platform/os/files.h"
#include "platform/pcm_sound.h"

static_assert(kPcmRate == kMixRate && kPcmChannels == kMixChannels, "the program's samples are the mixer's");

bool decode_sound_pcm(const char* file_name, PcmBuffer& out) {
  if (!file_name) return false;
  for (const std::string& name : media_name_candidates(file_name)) {
    if (!path_exists(name)) continue;  // a missing alternative is the normal case
    out.clear();
    if (decode_sound_file(name, out)) return true;
  }
  out.clear();
  return false;
}

bool decode_movie_sound_pcm(const char* file_name, PcmBuffer& out) {
  if (!file_name) return false;
  for (const std::string& name : media_name_candidates(file_name)) {
    if (!path_exists(name)) continue;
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
      if (out.size() != before) {
        idle_reads = 0;
        continue;
      }
      ++idle_reads;
      if (more) movie_next_picture(*source);  // the reader waits while too many pictures are queued
    }
    movie_source_close(source);
    if (!out.empty()) return true;
    std::fprintf(stderr, "movie: %s: no sound track\n", file_name);
  }
  out.clear();
  return false;
}
