// waveform_bench: decodes a sound file and times take_review's waveform of it: the pyramid made
// once (CPU), and the summary one frame reads from it at several zooms (the lanes of a 1920 x 1080
// window and the overview across it).
// Usage: waveform_bench FILE   prints one line of figures
#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/pcm_sound.h"
#include "review/waveform.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: waveform_bench FILE\n");
    return 2;
  }
  PcmBuffer pcm;
  if (!decode_sound_pcm(argv[1], pcm)) return 1;
  const double seconds = pcm.size() / 2.0 / kPcmRate;
  const std::clock_t cpu_start = std::clock();
  const auto wall_start = std::chrono::steady_clock::now();
  const Waveform waveform = make_waveform(pcm);
  const double cpu_ms = (std::clock() - cpu_start) * 1000.0 / CLOCKS_PER_SEC;
  const double wall_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall_start).count();
  size_t bytes = 0;
  for (const auto& level : waveform.levels) bytes += level.size() * sizeof(WaveBin);

  // One frame's reads: 1040 rows of the lanes at 0.3 ms to 20 ms per row, and 1750 overview columns.
  constexpr int kFrames = 200;
  const std::clock_t frames_start = std::clock();
  long checksum = 0;
  for (int f = 0; f < kFrames; ++f) {
    const double ms_per_row[] = {0.24, 1.0, 2.5, 19.2};
    const double at = f * 1000.0 * seconds / kFrames;
    for (double per_row : ms_per_row)
      for (const WaveBin& b : waveform_columns(waveform, at, per_row, 1040)) checksum += b.mid;
    for (const WaveBin& b : waveform_columns(waveform, 0, seconds * 1000 / 1750, 1750)) checksum += b.low;
  }
  const double frame_us = (std::clock() - frames_start) * 1e6 / CLOCKS_PER_SEC / kFrames;
  std::printf("seconds %.1f waveform_cpu_ms %.1f waveform_wall_ms %.1f pyramid_mb %.1f levels %zu "
              "frame_reads_us %.0f (checksum %ld)\n",
              seconds, cpu_ms, wall_ms, bytes / 1e6, waveform.levels.size(), frame_us, checksum);
  return 0;
}
