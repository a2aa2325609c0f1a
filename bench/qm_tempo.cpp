// qm_tempo: the Queen Mary tempo tracker (qm-dsp's TempoTrackV2, as Mixxx's
// beat analysis uses it) on a song, for tempo_map_bench.py and grid_bench.py.
// Reads mono 32-bit float samples at 44.1 kHz on stdin (sox SONG -t raw -r
// 44100 -e float -c 1 -), prints one line: bpm=... (the line through all
// its beats) beats=N tempo_map=START_MS:BPM,... (a segment wherever the beat
// interval, over 8 beats, moves more than 1 %).
#include <qm-dsp/dsp/onsets/DetectionFunction.h>
#include <qm-dsp/dsp/tempotracking/TempoTrackV2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main() {
  constexpr float kRate = 44100;
  constexpr unsigned kStep = 512, kFrame = 1024;  // Mixxx's: about 11.6 ms steps, a 23 ms window
  std::vector<float> samples;
  float buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, sizeof(float), 4096, stdin)) > 0) samples.insert(samples.end(), buffer, buffer + got);

  DFConfig config{};
  config.stepSize = kStep;
  config.frameLength = kFrame;
  config.DFType = DF_COMPLEXSD;
  config.dbRise = 3;
  config.adaptiveWhitening = false;
  config.whiteningRelaxCoeff = -1;
  config.whiteningFloor = -1;
  DetectionFunction detection(config);
  std::vector<double> df, frame(kFrame);
  for (size_t at = 0; at + kFrame <= samples.size(); at += kStep) {
    for (unsigned i = 0; i < kFrame; ++i) frame[i] = samples[at + i];
    df.push_back(detection.processTimeDomain(frame.data()));
  }
  if (df.size() < 4) {
    std::printf("bpm=none beats=0 tempo_map=none\n");
    return 0;
  }
  // As the QM bar-and-beat tracker does: the first two values are the window's start-up.
  df.erase(df.begin(), df.begin() + 2);
  TempoTrackV2 tracker(kRate, kStep);
  std::vector<double> periods(df.size(), 0.0), tempi, beats;  // the tracker fills one period per df value
  tracker.calculateBeatPeriod(df, periods, tempi);
  tracker.calculateBeats(df, periods, beats);
  std::vector<double> ms;
  for (double b : beats) ms.push_back((b + 2) * kStep * 1000.0 / kRate);
  if (ms.size() < 2) {
    std::printf("bpm=none beats=%zu tempo_map=none\n", ms.size());
    return 0;
  }
  std::vector<double> gaps;
  for (size_t i = 1; i < ms.size(); ++i) gaps.push_back(ms[i] - ms[i - 1]);
  // One tempo for the song as Mixxx keeps one: the least-squares line through the beats.
  double n = 0, sk = 0, st = 0, skk = 0, skt = 0;
  for (size_t k = 0; k < ms.size(); ++k) {
    n += 1;
    sk += k;
    st += ms[k];
    skk += double(k) * k;
    skt += k * ms[k];
  }
  const double beat = (n * skt - sk * st) / (n * skk - sk * sk);
  std::printf("bpm=%.3f beats=%zu tempo_map=", 60000.0 / beat, ms.size());
  // Segments: the mean beat over 8 beats, a new one where it moves 1 % from the segment's.
  double segment_beat = 0;
  bool first = true;
  for (size_t i = 0; i + 8 <= gaps.size(); i += 8) {
    double beat = 0;
    for (size_t k = i; k < i + 8; ++k) beat += gaps[k] / 8;
    if (segment_beat == 0 || std::fabs(beat / segment_beat - 1) > 0.01) {
      std::printf("%s%.0f:%.2f", first ? "" : ",", ms[i], 60000.0 / beat);
      segment_beat = beat;
      first = false;
    }
  }
  if (first) std::printf("none");
  std::printf("\n");
  return 0;
}
