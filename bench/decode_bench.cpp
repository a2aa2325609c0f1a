// decode_bench.cpp — times decode_sound_file on one file.
// Usage: sound_decode_bench FILE [RUNS]; prints the fastest run in ms and the frame count.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/decode/sound_decode.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [RUNS]\n", argv[0]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  double best = 1e300;
  size_t frames = 0;
  for (int i = 0; i < runs; ++i) {
    std::vector<int16_t> pcm;
    const auto start = std::chrono::steady_clock::now();
    if (!decode_sound_file(argv[1], pcm)) return 1;
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    best = std::min(best, ms);
    frames = pcm.size() / 2;
  }
  std::printf("%.1f ms %zu frames\n", best, frames);
  return 0;
}
