// review_analyse: take_review's analysis of a song, and of a take of it, without a window.
// Usage: review_analyse SONG [TAKE]
//        review_analyse SONG --onsets     every onset: ms, strength, low and middle band
// Prints one line of key=value pairs: the tempo found, its alternatives, the
// onsets, the CPU time of the analysis (onsets, then tempo), and for a take
// its lateness and what snapping would do.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/analysis.h"
#include "platform/pcm_sound.h"
#include "review/hits.h"
#include "review/lateness.h"
#include "review/snap.h"
#include "review/take.h"
#include "review/tempo.h"

namespace {
double cpu_ms_since(std::clock_t start) { return (std::clock() - start) * 1000.0 / CLOCKS_PER_SEC; }
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: review_analyse SONG [TAKE]\n");
    return 2;
  }
  PcmBuffer pcm;
  if (!decode_sound_pcm(argv[1], pcm)) {
    std::fprintf(stderr, "review_analyse: cannot decode %s\n", argv[1]);
    return 1;
  }
  std::clock_t start = std::clock();
  const std::vector<Onset> onsets = find_onsets(pcm);
  if (argc == 3 && std::string(argv[2]) == "--onsets") {
    for (const Onset& o : onsets) std::printf("%.1f %.4f %.4f %.4f\n", o.ms, o.strength, o.low, o.mid);
    return 0;
  }
  const double onsets_ms = cpu_ms_since(start);
  start = std::clock();
  const Tempo tempo = find_tempo(onsets);
  const double tempo_ms = cpu_ms_since(start);
  std::printf("onsets=%zu seconds=%.1f onsets_cpu_ms=%.0f tempo_cpu_ms=%.0f steady=%d confidence=%.2f",
              onsets.size(), pcm.size() / 2.0 / kPcmRate, onsets_ms, tempo_ms, tempo.steady ? 1 : 0, tempo.confidence);
  if (tempo.steady) {
    std::printf(" bpm=%.3f first_beat_ms=%.1f alternatives=", tempo.grids[0].bpm(), tempo.grids[0].first_beat_ms());
    for (size_t i = 1; i < tempo.grids.size(); ++i) std::printf(i > 1 ? ",%.2f" : "%.2f", tempo.grids[i].bpm());
    const TempoMap& map = tempo.grids[0].map;
    std::printf(" segments=%zu tempo_map=", map.size());
    for (size_t i = 0; i < map.size(); ++i) std::printf(i ? ",%.1f:%.2f" : "%.1f:%.2f", map[i].start_ms, map[i].bpm);
  }
  if (argc == 3) {
    std::ifstream in(argv[2], std::ios::binary);
    const Take take = parse_take(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    std::vector<double> times;
    for (const TakeNote& n : take.notes) times.push_back(note_ms(n.frame));
    const Lateness late = find_lateness(times, onsets);
    const Snapped snapped = snap_take(take.notes, tempo.steady ? tempo.grids[0] : Grid{}, late, onsets);
    std::printf(" notes=%zu lateness_found=%d ambiguous=%d lateness_other_ms=%+.1f lateness_ms=%+.1f spread_ms=%.1f offered=%d lateness_frames=%d moved=%d misfits=%d dropped=%d",
                take.notes.size(), late.found ? 1 : 0, late.ambiguous ? 1 : 0, late.other_ms, late.ms, late.spread_ms, late.offered ? 1 : 0, late.frames,
                snapped.moved, snapped.misfits, snapped.dropped);
    std::printf(" snapped=");
    for (size_t i = 0; i < snapped.notes.size(); ++i) std::printf(i ? ",%d" : "%d", snapped.notes[i].frame);
    std::printf(" divisions=");
    for (size_t i = 0; i < snapped.divisions.size(); ++i) std::printf(i ? ",%d" : "%d", snapped.divisions[i]);
  }
  std::printf("\n");
  return 0;
}
