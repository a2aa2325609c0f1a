// onset_bench: decodes a sound file and times the onset analysis take_review runs on it.
// Usage: onset_bench FILE [--list]   prints the onset count, decode and analysis times (and each onset in ms with --list)
//        onset_bench --dense NOTES   times take_review's whole analysis of 10 s of music for a take of NOTES
//                                    notes all on one frame: the hit sounds taken out, the onsets, the correction
#include <chrono>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/analysis.h"
#include "platform/pcm_sound.h"
#include "review/correction.h"
#include "review/hits.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

int dense_take(int notes) {
  // A quiet 1 kHz hum with a click every 500 ms, so the onsets and the tempo have work to do.
  auto pcm = std::make_shared<PcmBuffer>(static_cast<size_t>(10 * kPcmRate) * kPcmChannels, 0);
  for (size_t i = 0; i < pcm->size() / kPcmChannels; ++i) {
    const double t = static_cast<double>(i) / kPcmRate;
    const double since_click = t - 0.5 * static_cast<int>(t / 0.5);
    const double v = 300 * std::sin(2 * 3.14159265 * 1000 * t) +
                     (since_click < 0.01 ? 16000 * std::cos(2 * 3.14159265 * 1000 * t) : 0);
    (*pcm)[i * 2] = (*pcm)[i * 2 + 1] = static_cast<int16_t>(v);
  }
  std::vector<TakeNote> take;
  for (int k = 0; k < notes; ++k) take.push_back({60, k % 8 + 1, k + 1});
  AddedSound hits{make_hit_sound(), {}};
  for (const TakeNote& note : take) hits.at.push_back(note_sample(note.frame));
  mix_hits(*pcm, take, hits.mono);
  double correction_ms = 0;
  const auto start = Clock::now();
  onset_analysis_start(pcm, std::move(hits), [&](const std::vector<Onset>& onsets) {
    const auto correction_start = Clock::now();
    make_correction(take, onsets);
    correction_ms = ms_since(correction_start);
  });
  std::vector<Onset> onsets;
  onset_analysis_wait(onsets);
  const double total_ms = ms_since(start);
  std::printf("notes %d onsets %zu analysis_ms %.0f of_which_correction_ms %.0f\n", notes, onsets.size(), total_ms,
              correction_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: onset_bench FILE [--list] | onset_bench --dense NOTES\n");
    return 2;
  }
  if (std::strcmp(argv[1], "--dense") == 0) return argc > 2 ? dense_take(std::atoi(argv[2])) : 2;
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
