// osu!mania charts read as takes and takes written as osu!mania charts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "review/chart.h"
#include "tests/review/chart_test_support.h"

namespace {

// Checks what read_chart makes of small .osu texts built in memory: columns, frames, tempo, the
// log of dropped notes, and refusals. chart_with lays out the sections around the four parts a
// test varies, and eight_keys fixes two of them so that timing and objects remain. Writing is
// tested by searching the text from write_chart for known object lines.
std::string chart_with(const std::string& general, const std::string& difficulty, const std::string& timing,
                       const std::string& objects) {
  return "osu file format v14\n[General]\nAudioFilename: a.ogg\n" + general + "\n[Metadata]\nVersion:8K\n[Difficulty]\n" +
         difficulty + "\n[TimingPoints]\n" + timing + "\n[HitObjects]\n" + objects + "\n";
}

// Mode 3 with CircleSize 8 is the pair the reader accepts; RefusesWhatItCannotRead goes through
// chart_with to spoil one of them at a time.
std::string eight_keys(const std::string& timing, const std::string& objects) {
  return chart_with("Mode: 3", "CircleSize:8", timing, objects);
}

TEST(ChartOsu, ColumnsFromXAsOsuCountsThem) {
  // floor(x * 8 / 512), clamped to the playfield.
  const struct { int x, position; } cases[] = {{-40, 1}, {0, 1}, {32, 1}, {63, 1}, {64, 2}, {96, 2},
                                               {224, 4}, {256, 5}, {448, 8}, {480, 8}, {511, 8}, {900, 8}};
  // x 63 gives 63 * 8 / 512 = 0.98, column 0, position 1, while x 64 gives exactly 1, position 2.
  // -40 and 900 lie off the playfield and are held to positions 1 and 8.
  for (const auto& c : cases) {
    const ChartRead read = read_chart(ChartFormat::Osu, eight_keys("0,500,4,1,0,100,1,0", std::to_string(c.x) + ",192,1000,1,0,0:0:0:0:"));
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.notes.at(0).position, c.position) << "x " << c.x;
  }
  // Written: the usual x of each column, read back as the same position.
  ChartSource source;
  // Position p is expected at x = 64p - 32 and frame 10p in whole ms: p = 4 is x 224 at 666.67 ms,
  // written 667. The source has no tempo and is written all the same.
  for (int p = 1; p <= 8; ++p) source.notes.push_back(TakeNote{p * 10, p, 0});
  const std::string text = write_chart(ChartFormat::Osu, source).text;
  for (const char* x : {"32,192,167,", "96,192,333,", "224,192,667,", "480,192,1333,"})
    EXPECT_NE(text.find(x), std::string::npos) << x;
}

TEST(ChartOsu, TimesRoundToTheNearestFrame) {
  // Frame f is f * 1000 / 60 ms: 16.67 ms rounds to 1, 24 ms (1.44) to 1, 25.1 ms (1.506) to 2.
  const ChartRead read = read_chart(ChartFormat::Osu, eight_keys("0,500,4,1,0,100,1,0",
      "32,192,16.67,1,0\n96,192,24,1,0\n160,192,25.1,1,0\n224,192,-83,1,0\n288,192,1000000,1,0"));
  ASSERT_TRUE(read.ok) << read.error;
  // Notes come back in frame order, not file order: -83 ms is -4.98 frames, so it leads at -5.
  // Columns 1 and 2 both round to frame 1; the left one stays and the other is counted below.
  EXPECT_EQ(frames_and_positions(read.notes),
            (std::vector<std::pair<int, int>>{{-5, 4}, {1, 1}, {2, 3}, {60000, 5}}));
  EXPECT_TRUE(log_has(read.log, "同じフレームのノート 1 個")) << joined(read.log);
}

TEST(ChartOsu, ChordsKeepTheLeftColumnAndEarlyNotesAreCounted) {
  const ChartRead read = read_chart(ChartFormat::Osu, eight_keys("0,500,4,1,0,100,1,0",
      "480,192,1000,1,0\n96,192,1000,1,0\n288,192,1000,128,0,1500:0:0:0:0:\n"
      "32,192,-500,1,0\n32,192,-95,1,0\n160,192,2000,2,0\n224,192,2000,1,0"));
  ASSERT_TRUE(read.ok) << read.error;
  // Columns 8, 2 and 5 meet at 1000 ms and column 2 stays, though it isn't first in the file. The
  // hold in column 5 is dropped but still counted as a long note. -95 ms is -5.7 frames, rounded
  // to -6, one too early. The type 2 object is no key, which leaves frame 120 to column 4.
  EXPECT_EQ(frames_and_positions(read.notes), (std::vector<std::pair<int, int>>{{60, 2}, {120, 4}}));
  EXPECT_TRUE(log_has(read.log, "同じフレームのノート 2 個")) << joined(read.log);
  EXPECT_TRUE(log_has(read.log, "-5 フレームより前のノート 2 個")) << joined(read.log);
  EXPECT_TRUE(log_has(read.log, "キーのノートでないもの 1 個")) << joined(read.log);
  EXPECT_TRUE(log_has(read.log, "ロングノート 1 個")) << joined(read.log);
}

TEST(ChartOsu, InheritedPointsOnlyChangeScrollSpeed) {
  const ChartRead read = read_chart(ChartFormat::Osu, eight_keys(
      "1000,500,4,1,0,100,1,0\n2000,-50,4,1,0,100,0,0\n3000,250,4,1,0,100,1,0\n4000,-200,4,1,0,100,0,0",
      "32,192,1000,1,0"));
  ASSERT_TRUE(read.ok) << read.error;
  ASSERT_EQ(read.tempo.size(), 2u);
  EXPECT_DOUBLE_EQ(read.tempo[1].start_ms, 3000);
  // 60000 / 250 ms a beat is 240 BPM; the two negative lengths, flagged 0, make no segments.
  EXPECT_DOUBLE_EQ(read.tempo[1].bpm, 240);
}

TEST(ChartOsu, AsManyNotesAsATakeHoldsAndNoMore) {
  std::string objects;
  // 17 ms is just over a frame (16.67 ms), so each note gets a frame of its own and none is merged
  // away.
  for (int i = 0; i < kMaxChartNotes; ++i) objects += "32,192," + std::to_string(i * 17) + ",1,0\n";
  const ChartRead most = read_chart(ChartFormat::Osu, eight_keys("0,500,4,1,0,100,1,0", objects));
  ASSERT_TRUE(most.ok) << most.error;
  EXPECT_EQ(most.notes.size(), static_cast<size_t>(kMaxChartNotes));
  // This note shares frame 0 with the first, so its refusal shows that the limit counts objects
  // before same-frame notes are merged.
  objects += "32,192,0,1,0\n";
  const ChartRead more = read_chart(ChartFormat::Osu, eight_keys("0,500,4,1,0,100,1,0", objects));
  EXPECT_FALSE(more.ok);
  EXPECT_NE(more.error.find("ノートが多すぎます（1000000 個まで）"), std::string::npos) << more.error;
}

TEST(ChartOsu, RefusesWhatItCannotRead) {
  const struct { std::string text, why; } cases[] = {
      {"", "osu file format"},
      {"[General]\nMode: 3\n", "osu file format"},
      {chart_with("Mode: 0", "CircleSize:8", "0,500,4,1,0,100,1,0", "32,192,0,1,0"), "Mode: 0"},
      {chart_with("", "CircleSize:8", "0,500,4,1,0,100,1,0", "32,192,0,1,0"), "Mode: 0"},
      {chart_with("Mode: 3", "CircleSize:7", "0,500,4,1,0,100,1,0", "32,192,0,1,0"), "CircleSize: 7"},
      {chart_with("Mode: 3", "", "0,500,4,1,0,100,1,0", "32,192,0,1,0"), "CircleSize"},
      {eight_keys("", "32,192,0,1,0"), "タイミングポイントがありません"},
      {eight_keys("0,-100,4,1,0,100,0,0", "32,192,0,1,0"), "タイミングポイントがありません"},
      {eight_keys("0,0,4,1,0,100,1,0", "32,192,0,1,0"), "値がおかしい"},
      {eight_keys("0,-5,4,1,0,100,1,0", "32,192,0,1,0"), "値がおかしい"},
      {eight_keys("0,nan,4,1,0,100,1,0", "32,192,0,1,0"), "読めない"},
      {eight_keys("0,1e-9,4,1,0,100,1,0", "32,192,0,1,0"), "値がおかしい"},
      {eight_keys("0,1e92,4,1,0,100,1,0", "32,192,0,1,0"), "値がおかしい"},
      {eight_keys("1e300,500,4,1,0,100,1,0", "32,192,0,1,0"), "値がおかしい"},
      {eight_keys("0,500,4,1,0,100,1,0", ""), "ノートがありません"},
      {eight_keys("0,500,4,1,0,100,1,0", "32,192,1e12,1,0"), "遠すぎます"},
      {eight_keys("0,500,4,1,0,100,1,0", "32,192,inf,1,0"), "読めない"},
      {eight_keys("0,500,4,1,0,100,1,0", "32,192"), "読めない"},
      {eight_keys("0,500,4,1,0,100,1,0", "32,192,-100000,1,0"), "ノートがありません"},
  };
  // `why` is a piece of the expected error. The last case, -100000 ms, is frame -6000: the note is
  // dropped as too early, and the chart then counts as having none.
  for (const auto& c : cases) {
    const ChartRead read = read_chart(ChartFormat::Osu, c.text);
    expect_kept_promises(read);
    EXPECT_FALSE(read.ok) << c.text;
    EXPECT_NE(read.error.find(c.why), std::string::npos) << read.error << " / " << c.why;
  }
  const ChartRead named = read_chart(ChartFormat::Osu, kOsuExample, "Hard");
  EXPECT_FALSE(named.ok);
  EXPECT_NE(named.error.find("8K"), std::string::npos) << named.error;
  // The difficulty asked for matches whatever its case.
  EXPECT_TRUE(read_chart(ChartFormat::Osu, kOsuExample, "8k").ok);
}

}  // namespace
