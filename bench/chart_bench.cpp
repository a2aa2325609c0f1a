// chart_bench.cpp — reading and writing a 10,000-note take as each chart format
// (review/chart.h), the time of each as the median of repeated runs on one thread.
//
//   chart_bench [NOTES] [RUNS] [SEGMENTS]   (defaults 10000, 21 and 2000)
//
// The take: NOTES notes on a 150 BPM grid from 1 s (beats, halves, thirds, quarters) with
// every position used, a tempo change halfway (to 172.5 BPM); the .sm/.ssc rows all fit.
// Then the same notes under a drifting tempo of SEGMENTS segments (default 2000, one every
// three beats, 140-160 BPM): writing .sm and .ssc, whose timing is beats.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "review/chart.h"

namespace {

double median_ms(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

template <class F>
double time_ms(int runs, F&& work) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  return median_ms(times);
}

}  // namespace

int main(int argc, char** argv) {
  const int notes = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 21;
  const int segments = argc > 3 ? std::atoi(argv[3]) : 2000;
  ChartSource source;
  source.music = "audio.ogg";
  source.title = "bench";
  const double steps[] = {1, 0.5, 1.0 / 3, 0.25, 0.25, 2.0 / 3};
  double beat = 0;
  TempoMap map = steady_map(1000, 150);
  std::vector<double> beats;
  for (int i = 0; i < notes; ++i) beats.push_back(beat += steps[i % 6]);
  map.push_back(TempoSegment{ms_at_beat(map, std::floor(beats[beats.size() / 2])), 172.5});
  source.tempo = map;
  for (int i = 0; i < notes; ++i)
    source.notes.push_back(TakeNote{static_cast<int>(std::lround(ms_at_beat(map, beats[static_cast<size_t>(i)]) * 0.06)), i % 8 + 1, 0});

  std::printf("%d notes, median of %d runs\n", notes, runs);
  std::printf("| format | bytes | write ms | read ms | notes read back |\n| --- | --- | --- | --- | --- |\n");
  for (const ChartFormat format : kChartFormats) {
    ChartText text;
    const double write = time_ms(runs, [&] { text = write_chart(format, source); });
    ChartRead read;
    const double read_time = time_ms(runs, [&] { read = read_chart(format, text.text); });
    std::printf("| %s | %lu | %.2f | %.2f | %lu%s |\n", chart_extension(format), static_cast<unsigned long>(text.text.size()),
                write, read_time, static_cast<unsigned long>(read.notes.size()), read.ok ? "" : " (refused)");
  }

  TempoMap drifting = steady_map(1000, 150);
  for (int i = 1; i < segments; ++i)
    drifting.push_back(TempoSegment{ms_at_beat(drifting, 3.0 * i), 140 + (i * 37 % 200) / 10.0});
  ChartSource drifted = source;
  drifted.tempo = drifting;
  for (int i = 0; i < notes; ++i)
    drifted.notes[static_cast<size_t>(i)].frame =
        static_cast<int>(std::lround(ms_at_beat(drifting, beats[static_cast<size_t>(i)]) * 0.06));
  std::printf("\n%d notes, %d tempo segments, median of %d runs\n", notes, segments, runs);
  std::printf("| format | bytes | write ms | notes read back |\n| --- | --- | --- | --- |\n");
  for (const ChartFormat format : {ChartFormat::Sm, ChartFormat::Ssc}) {
    ChartText text;
    const double write = time_ms(runs, [&] { text = write_chart(format, drifted); });
    const ChartRead read = read_chart(format, text.text);
    std::printf("| %s | %lu | %.2f | %lu%s |\n", chart_extension(format), static_cast<unsigned long>(text.text.size()), write,
                static_cast<unsigned long>(read.notes.size()), read.ok ? "" : " (refused)");
  }
  return 0;
}
