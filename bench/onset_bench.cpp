// onset_bench: decodes a sound file and times the onset analysis take_review runs on it.
// Usage: onset_bench FILE [--list]   prints "onsets N decode_ms D analysis_ms A" (and each onset in ms with --list)
#include <chrono>
#include <cstdio>
#include <cstring>

#include "platform/analysis.h"
#include "platform/pcm_sound.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: onset_bench FILE [--list]\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  const auto ms_since = [](Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
  };
  PcmBuffer pcm;
  const auto decode_start = Clock::now();
  if (!decode_sound_pcm(argv[1], pcm)) return 1;
  const double decode_ms = ms_since(decode_start);
  const auto analysis_start = Clock::now();
  const std::vector<double> onsets = find_onsets_ms(pcm);
  const double analysis_ms = ms_since(analysis_start);
  std::printf("onsets %zu seconds %.1f decode_ms %.0f analysis_ms %.0f\n", onsets.size(),
              pcm.size() / 2.0 / kPcmRate, decode_ms, analysis_ms);
  if (argc > 2 && std::strcmp(argv[2], "--list") == 0)
    for (double t : onsets) std::printf("%.2f\n", t);
  return 0;
}
