// onset_bench: decodes a sound file and times the onset analysis take_review runs on it.
// Usage: onset_bench FILE [--list]   prints the onset count, decode and analysis times (and each onset in ms with --list)
#include <chrono>
#include <ctime>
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
  const std::clock_t cpu_start = std::clock();
  const std::vector<Onset> onsets = find_onsets(pcm);
  const double analysis_cpu_ms = (std::clock() - cpu_start) * 1000.0 / CLOCKS_PER_SEC;
  const double analysis_ms = ms_since(analysis_start);
  std::printf("onsets %zu seconds %.1f decode_ms %.0f analysis_ms %.0f analysis_cpu_ms %.0f\n", onsets.size(),
              pcm.size() / 2.0 / kPcmRate, decode_ms, analysis_ms, analysis_cpu_ms);
  if (argc > 2 && std::strcmp(argv[2], "--list") == 0)
    for (const Onset& o : onsets) std::printf("%.2f %.4f\n", o.ms, o.strength);
  return 0;
}
