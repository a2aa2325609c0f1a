// fuzz_sound_decode.cpp — libFuzzer target: any bytes through decode_sound_memory.
//
// Reaches the format detection, the WAVE chunk walk and PCM conversion, the
// FFmpeg reader for other WAVE encodings and MP3, and libvorbisfile through
// our memory callbacks. Besides crashes and sanitizer reports it stops on a
// broken promise of the interface: a failed decode must leave the output
// empty, a good one must hold whole stereo frames.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/decode/sound_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<int16_t> pcm;
  const bool decoded = decode_sound_memory(data, size, pcm);
  if (!decoded && !pcm.empty()) {
    std::fprintf(stderr, "fuzz_sound_decode: failed, yet %zu samples were left in the output\n", pcm.size());
    std::abort();
  }
  if (decoded && (pcm.empty() || pcm.size() % 2 != 0)) {
    std::fprintf(stderr, "fuzz_sound_decode: decoded %zu samples, not a whole number of stereo frames\n", pcm.size());
    std::abort();
  }
  return 0;
}
