// Quaver charts read as takes and takes written as Quaver charts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "review/chart.h"
#include "tests/review/chart_test_support.h"

namespace {

// Checks read_chart on Quaver's YAML: the spellings the format allows, the two ways a chart can
// have eight lanes, and the charts that are refused with a reason. The texts are built in memory,
// mostly by qua, which puts a head before the two lists a chart needs.
std::string qua(const std::string& head, const std::string& timing, const std::string& objects) {
  return head + "\nTimingPoints:\n" + timing + "\nHitObjects:\n" + objects + "\n";
}

// The byte order mark is a literal of its own because the A of AudioFile would otherwise be taken
// as one more hex digit of \xBF. The mark, the \r\n endings and the comment line must all leave
// the fields unharmed.
TEST(ChartQua, TheYamlQuaverWritesDefaultsLeftOutQuotesAndNestedLists) {
  // Quaver leaves out fields at their defaults (StartTime 0), quotes where YAML needs it, may
  // indent list items, and nests key sounds inside a hit object.
  const std::string text =
      "\xEF\xBB\xBF" "AudioFile: 'it''s: a song.mp3'\r\nMode: Keys8\r\nTitle: \"x \\\"y\\\"\"\r\nDifficultyName: '8K: hard'\r\n"
      "EditorLayers: []\r\nTimingPoints:\r\n  - Bpm: 150.5\r\n  - StartTime: 4000.5\r\n    Bpm: 75\r\n"
      "SliderVelocities:\r\n- StartTime: 10\r\n  Multiplier: 2\r\n"
      "HitObjects:\r\n- Lane: 3\r\n  KeySounds:\r\n  - Sample: 1\r\n    Volume: 100\r\n"
      "- StartTime: 20\r\n  Lane: 4\r\n  KeySounds: []\r\n# a comment\r\n- StartTime: 5000\r\n  Lane: 8\r\n"
      "BPMDoesNotAffectScrollVelocity: true\r\n";
  const ChartRead read = read_chart(ChartFormat::Qua, text, "8k: HARD");
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.music, "it's: a song.mp3");
  // The first object has no StartTime and lands on frame 0; 20 ms is 1.2 frames, so 1. The nested
  // Sample entry must not count as a hit object, nor the SliderVelocities entry as a tempo.
  EXPECT_EQ(frames_and_positions(read.notes), (std::vector<std::pair<int, int>>{{0, 3}, {1, 4}, {300, 8}}));
  ASSERT_EQ(read.tempo.size(), 2u);
  EXPECT_DOUBLE_EQ(read.tempo[0].start_ms, 0);
  EXPECT_DOUBLE_EQ(read.tempo[0].bpm, 150.5);
  EXPECT_DOUBLE_EQ(read.tempo[1].start_ms, 4000.5);
}

TEST(ChartQua, LanesAreThePositionsAndTheScratchIsTheLast) {
  std::string objects;
  // Lane 8 comes first in the text but last in time (800 ms), so the check below that notes[lane -
  // 1] has position lane also needs the reader to sort by time.
  for (int lane = 8; lane >= 1; --lane) objects += "- StartTime: " + std::to_string(lane * 100) + "\n  Lane: " + std::to_string(lane) + "\n";
  // Seven keys plus the scratch make eight lanes too; without the scratch, Keys7 is refused in the
  // next test.
  for (const char* head : {"Mode: Keys8", "Mode: Keys7\nHasScratchKey: true"}) {
    const ChartRead read = read_chart(ChartFormat::Qua, qua(head, "- Bpm: 120", objects));
    ASSERT_TRUE(read.ok) << read.error;
    ASSERT_EQ(read.notes.size(), 8u);
    for (int lane = 1; lane <= 8; ++lane) EXPECT_EQ(read.notes[static_cast<size_t>(lane - 1)].position, lane);
  }
}

TEST(ChartQua, RefusesWhatItCannotRead) {
  const std::string keys8 = "Mode: Keys8";
  const struct { std::string text, why; } cases[] = {
      {"", "8 レーン"},
      {qua("Mode: Keys7", "- Bpm: 120", "- Lane: 1"), "Keys7"},
      {qua("Mode: Keys7\nHasScratchKey: false", "- Bpm: 120", "- Lane: 1"), "Keys7"},
      {qua("Mode: Keys4", "- Bpm: 120", "- Lane: 1"), "Keys4"},
      {qua(keys8, "", "- Lane: 1"), "TimingPoints がありません"},
      {"Mode: Keys8\nTimingPoints: []\nHitObjects:\n- Lane: 1\n", "TimingPoints がありません"},
      {qua(keys8, "- StartTime: 0", "- Lane: 1"), "Bpm 0"},
      {qua(keys8, "- Bpm: -120", "- Lane: 1"), "Bpm -120"},
      {qua(keys8, "- Bpm: .nan", "- Lane: 1"), "Bpm .nan"},
      {qua(keys8, "- Bpm: 1e7", "- Lane: 1"), "Bpm 1e7"},
      {qua(keys8, "- Bpm: 1e-9", "- Lane: 1"), "Bpm 1e-9"},
      {qua(keys8, "- StartTime: 1e300\n  Bpm: 120", "- Lane: 1"), "StartTime 1e300"},
      {qua(keys8, "- Bpm: 120", "- Lane: 9"), "Lane 9"},
      {qua(keys8, "- Bpm: 120", "- StartTime: 5"), "Lane 0"},
      {qua(keys8, "- Bpm: 120", "- Lane: 2.5"), "Lane 2.5"},
      {qua(keys8, "- Bpm: 120", "- StartTime: x\n  Lane: 2"), "StartTime x"},
      {qua(keys8, "- Bpm: 120", "- StartTime: 1e12\n  Lane: 2"), "遠すぎます"},
      {qua(keys8, "- Bpm: 120", ""), "ノートがありません"},
  };
  // A field left out counts as 0, which is how the errors come to name Bpm 0 and Lane 0 for
  // entries that don't give them. Values that are given are quoted as the chart spells them, such
  // as 1e7 or .nan.
  for (const auto& c : cases) {
    const ChartRead read = read_chart(ChartFormat::Qua, c.text);
    expect_kept_promises(read);
    EXPECT_FALSE(read.ok) << c.text;
    EXPECT_NE(read.error.find(c.why), std::string::npos) << read.error << " / " << c.why;
  }
  EXPECT_FALSE(read_chart(ChartFormat::Qua, kQuaExample, "Hard").ok);
}

}  // namespace
