// What .osu and .qua share: both count in ms, so the same take and tempo come back alike,
// within each format's own precision (whole ms for osu, 0.001 ms for Quaver).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "review/chart.h"
#include "tests/review/chart_test_support.h"

namespace {

TEST(ChartOsuQua, TheExampleChartsFieldsHoldAndTiming) {
  const std::pair<ChartFormat, const char*> examples[] = {{ChartFormat::Osu, kOsuExample}, {ChartFormat::Qua, kQuaExample}};
  for (const auto& [format, example] : examples) {
    SCOPED_TRACE(chart_extension(format));
    const ChartRead read = read_chart(format, example);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(frames_and_positions(read.notes), (std::vector<std::pair<int, int>>{{60, 1}, {90, 8}}));
    EXPECT_EQ(read.music, "audio.ogg");
    EXPECT_EQ(read.difficulty, "8K");
    ASSERT_EQ(read.tempo.size(), 1u);
    EXPECT_DOUBLE_EQ(read.tempo[0].start_ms, 1000);
    EXPECT_DOUBLE_EQ(read.tempo[0].bpm, 120);
    EXPECT_TRUE(log_has(read.log, "ロングノート 1 個")) << joined(read.log);
  }
}

TEST(ChartOsuQua, TimesToFramesAndBackAtSeveralTempos) {
  const struct {
    ChartFormat format;
    double start_ms, bpm;  // how near the tempo read back is
    bool nominal_logged;   // a take without a tempo says so in the write log
  } formats[] = {{ChartFormat::Osu, 0.5, 1e-9, false}, {ChartFormat::Qua, 5e-4, 5e-7, true}};
  const std::vector<int> frames = {-5, -1, 0, 1, 2, 59, 60, 61, 119, 1000, 3599, 77777, kLastSensibleFrame};
  const TempoMap maps[] = {{}, steady_map(0, 120), steady_map(-350.5, 174.3), steady_map(61234.25, 89),
                           {TempoSegment{500, 140}, TempoSegment{20000.5, 70.25}, TempoSegment{40000, 205}}};
  for (const auto& f : formats) {
    SCOPED_TRACE(chart_extension(f.format));
    for (const TempoMap& map : maps) {
      std::vector<std::string> log;
      const ChartRead read = round_trip(f.format, take_of(frames), map, &log);
      EXPECT_EQ(frames_and_positions(read.notes), frames_and_positions(take_of(frames)));
      if (f.nominal_logged) {
        EXPECT_EQ(log_has(log, "仮に 120 BPM"), map.empty()) << joined(log);
      }
      const TempoMap expected = map.empty() ? steady_map(0, kNominalBpm) : map;
      ASSERT_EQ(read.tempo.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(read.tempo[i].start_ms, expected[i].start_ms, f.start_ms);
        EXPECT_NEAR(read.tempo[i].bpm, expected[i].bpm, f.bpm);
      }
    }
  }
}

}  // namespace
