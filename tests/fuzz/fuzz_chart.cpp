// fuzz_chart.cpp — libFuzzer target: any bytes through one chart reader (CHART_FORMAT picks
// which: fuzz_chart_osu, _sm, _ssc, _qua).
//
// Besides crashes, hangs and sanitizer reports it stops on a broken promise of chart.h: a
// refusal has a message and no notes; a read is a take the game reads (frames strictly
// increasing from kFirstRecordedFrame, positions 1..8). A take read is then written as .osu and
// read back, which must give the same frames and positions, and written as .sm, which either
// works or says why not.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "review/chart.h"

#ifndef CHART_FORMAT
#error "CHART_FORMAT must name the ChartFormat fuzzed"
#endif

namespace {

void broken(const char* what) {
  std::fprintf(stderr, "fuzz_chart: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const ChartRead read = read_chart(ChartFormat::CHART_FORMAT, text);
  if (!read.ok) {
    if (read.error.empty()) broken("refused without a message");
    if (!read.notes.empty()) broken("refused, yet notes were left");
    return 0;
  }
  if (read.notes.empty()) broken("read without notes");
  for (size_t i = 0; i < read.notes.size(); ++i) {
    const TakeNote& n = read.notes[i];
    if (n.frame < kFirstRecordedFrame || n.frame > kLastSensibleFrame) broken("a frame outside the take's range");
    if (n.position < 1 || n.position > 8) broken("a position outside 1..8");
    if (i > 0 && read.notes[i - 1].frame >= n.frame) broken("frames not strictly increasing");
  }
  ChartSource source;
  source.notes = read.notes;
  source.tempo = read.tempo;
  source.music = read.music;
  const ChartRead again = read_chart(ChartFormat::Osu, write_chart(ChartFormat::Osu, source).text);
  if (!again.ok || again.notes.size() != read.notes.size()) broken("the take written as .osu did not read back");
  for (size_t i = 0; i < read.notes.size(); ++i)
    if (again.notes[i].frame != read.notes[i].frame || again.notes[i].position != read.notes[i].position)
      broken("the take written as .osu read back different");
  const ChartText sm = write_chart(ChartFormat::Sm, source);
  if (!sm.ok && sm.log.empty()) broken(".sm not written, and the log says nothing");
  return 0;
}
