// StepMania charts (.sm and .ssc) read as takes and takes written as StepMania charts.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "review/chart.h"
#include "review/hits.h"
#include "tests/review/chart_test_support.h"

namespace {

// Checks StepMania's beat-based charts both ways: rows turned into frames through offset, tempo,
// stops and delays, and takes fitted to rows when written. sm_chart wraps timing tags and note
// rows in one .sm chart for the reading tests, and grid_frames makes takes that lie on a beat grid
// for the round trips. Unlike the formats that count in ms, a note here can be placed only on a
// row, so the writing tests also look at notes that move, share a row, or can't be written for
// want of a tempo.
std::string sm_chart(const std::string& timing, const std::string& type, const std::string& difficulty,
                     const std::string& notes) {
  return "#TITLE:Example;\n#MUSIC:audio.ogg;\n" + timing + "\n#NOTES:\n     " + type + ":\n     me:\n     " + difficulty +
         ":\n     5:\n     0,0,0,0,0:\n" + notes + ";\n";
}

// One measure of four rows at 120 BPM from 1 s: rows at 1000, 1500, 2000 and 2500 ms.
const char* const kTiming = "#OFFSET:-1.000;\n#BPMS:0.000=120.000;\n#STOPS:;";

TEST(ChartSm, FieldsRowsHoldsMinesAndLifts) {
  // A row can hold several marks: 1 is a tap, 2 and 4 start a hold and a roll, 3 ends either, and
  // M, L and F are mine, lift and fake. Row 1 has a tap in column 1 and a hold in column 8, and
  // the left one stays. Row 2 has a mine alone and gives no note. In row 4 the fake in column 5 is
  // passed over, so the tap in column 8 counts though it is further right.
  const std::string text = sm_chart(kTiming, "dance-double", "Hard",
                                    "10000002\n0M000000\n000L0003\n0000F001\n,\n00000000\n00000000\n00400000\n00300000\n");
  const ChartRead read = read_chart(ChartFormat::Sm, text);
  ASSERT_TRUE(read.ok) << read.error;
  // Beat 0 at 1 s; a 4-row measure is a row per beat (500 ms); the second measure starts at 3 s.
  EXPECT_EQ(frames_and_positions(read.notes),
            (std::vector<std::pair<int, int>>{{60, 1}, {120, 4}, {150, 8}, {240, 3}}));
  EXPECT_EQ(read.music, "audio.ogg");
  EXPECT_EQ(read.difficulty, "dance-double Hard (me)");
  ASSERT_EQ(read.tempo.size(), 1u);
  EXPECT_DOUBLE_EQ(read.tempo[0].start_ms, 1000);
  EXPECT_DOUBLE_EQ(read.tempo[0].bpm, 120);
  EXPECT_TRUE(log_has(read.log, "ロングノート 2 個")) << joined(read.log);  // a hold and a roll
  EXPECT_TRUE(log_has(read.log, "リフト 1 個")) << joined(read.log);
  EXPECT_TRUE(log_has(read.log, "地雷 1 個")) << joined(read.log);
  EXPECT_TRUE(log_has(read.log, "フェイク 1 個")) << joined(read.log);
}

TEST(ChartSm, TempoChangesStopsAndDelaysMoveTheRows) {
  // 120 BPM to beat 4 (2 s after beat 0), then 240 BPM: beat 6 at 2.5 s; beat 0 at 0 s.
  const struct { std::string timing; std::vector<int> frames; } cases[] = {
      {"#OFFSET:0;\n#BPMS:0=120,4=240;", {0, 30, 60, 90, 120, 135, 150, 165}},
      {"#OFFSET:0;\n#BPMS:0=120,\n4=240\n;", {0, 30, 60, 90, 120, 135, 150, 165}},
      // A 0.5 s stop at beat 2 comes after its notes; a delay at beat 5 before them.
      {"#OFFSET:0;\n#BPMS:0=120;\n#STOPS:2=0.5;", {0, 30, 60, 120, 150, 180, 210, 240}},
      {"#OFFSET:0;\n#BPMS:0=120;\n#DELAYS:5=0.25;", {0, 30, 60, 90, 120, 165, 195, 225}},
      // A first tempo set after beat 0 reaches back to it.
      {"#OFFSET:-0.5;\n#BPMS:2=60;", {30, 90, 150, 210, 270, 330, 390, 450}},
      {"", {0, 60, 120, 180, 240, 300, 360, 420}},  // no #BPMS: 60 BPM
  };
  // One note on each of beats 0 to 7, so the expected frames are simply the times of the beats.
  // With the stop at beat 2, beat 2 stays at 60 and beat 3 goes from 90 to 120. With the delay at
  // beat 5, beat 5 itself goes from 150 to 165.
  const std::string notes = "10000000\n01000000\n00100000\n00010000\n,\n00001000\n00000100\n00000010\n00000001\n";
  for (const auto& c : cases) {
    const ChartRead read = read_chart(ChartFormat::Sm, sm_chart(c.timing, "dance-double", "Hard", notes));
    ASSERT_TRUE(read.ok) << read.error;
    std::vector<int> frames;
    // Columns are left out, as the timing cases can't change them.
    for (const TakeNote& n : read.notes) frames.push_back(n.frame);
    EXPECT_EQ(frames, c.frames) << c.timing;
  }
  const ChartRead none = read_chart(ChartFormat::Sm, sm_chart("", "dance-double", "Hard", notes));
  EXPECT_TRUE(log_has(none.log, "60 BPM")) << joined(none.log);
  const ChartRead changed = read_chart(ChartFormat::Sm, sm_chart(
      "#OFFSET:0;\n#BPMS:0=120,4=240;", "dance-double", "Hard", notes));
  ASSERT_EQ(changed.tempo.size(), 2u);
  // Beat 4 at 120 BPM is 4 * 500 ms, so the second tempo starts at 2000 ms.
  EXPECT_DOUBLE_EQ(changed.tempo[1].start_ms, 2000);
  EXPECT_DOUBLE_EQ(changed.tempo[1].bpm, 240);
}

TEST(ChartSm, AFirstTempoSetPastADayReachesBackOnItsOwnBeats) {
  // 0.01 BPM (6,000 s a beat) from beat 100, 600,000 s in, reaching back to every note.
  const ChartRead read = read_chart(ChartFormat::Sm, sm_chart("#OFFSET:0;\n#BPMS:100=0.01;", "dance-double", "Hard",
                                                                "10000000\n01000000\n00100000\n00010000\n"));
  ASSERT_TRUE(read.ok) << read.error;
  // A beat is 6,000 s, or 360,000 frames, and the rows are one beat apart. All four notes lie
  // before the tempo's own beat 100 and are counted back from it.
  EXPECT_EQ(frames_and_positions(read.notes),
            (std::vector<std::pair<int, int>>{{0, 1}, {360000, 2}, {720000, 3}, {1080000, 4}}));
  ASSERT_EQ(read.tempo.size(), 1u);
  EXPECT_DOUBLE_EQ(read.tempo[0].bpm, 0.01);
  // Beat 14 is at 14 * 6,000,000 = 84,000,000 ms; beat 15, at 90,000,000, would pass the
  // 86,400,000 ms of a day. The start may be moved by whole beats without shifting the grid, so
  // the notes keep their places although they all come before it.
  EXPECT_NEAR(read.tempo[0].start_ms, 84000000, 1e-3);  // beat 14: the last one within a day
  for (const ChartFormat format : kChartFormats) {
    ChartSource source;
    source.notes = read.notes;
    source.tempo = read.tempo;
    const ChartText text = write_chart(format, source);
    ASSERT_TRUE(text.ok) << chart_extension(format) << ": " << joined(text.log);
    // The tempo starts long after the last note (18,000,000 ms), so each writer has to place notes
    // that come before its first tempo.
    EXPECT_EQ(frames_and_positions(read_chart(format, text.text).notes), frames_and_positions(read.notes))
        << chart_extension(format);
  }
}

TEST(ChartSm, SeveralDifficultiesTheFirstEightColumnOneOrTheOneNamed) {
  const std::string single = "#NOTES:\n dance-single:\n a:\n Easy:\n 1:\n 0,0,0,0,0:\n1000\n0000\n0000\n0000\n;\n";
  const std::string text = "#OFFSET:0;\n#BPMS:0=120;\n" + single +
      "#NOTES:\n dance-double:\n a:\n Medium:\n 5:\n 0,0,0,0,0:\n10000000\n00000000\n00000000\n00000000\n;\n" +
      "#NOTES:\n dance-double:\n b:\n Challenge:\n 9:\n 0,0,0,0,0:\n00000000\n00000001\n;\n" +
      "#NOTES:\n pump-double:\n c:\n Hard:\n 9:\n 0,0,0,0,0:\n1000000000\n;\n";
  const ChartRead first = read_chart(ChartFormat::Sm, text);
  ASSERT_TRUE(first.ok) << first.error;
  // The four-column chart comes first in the text and is passed over, since no name was asked for.
  // The log lists the rest in file order, whatever their column count.
  EXPECT_EQ(first.difficulty, "dance-double Medium (a)");
  EXPECT_EQ(frames_and_positions(first.notes), (std::vector<std::pair<int, int>>{{0, 1}}));
  EXPECT_TRUE(log_has(first.log, "ほかの譜面: dance-single Easy (a), dance-double Challenge (b), pump-double Hard (c)"))
      << joined(first.log);

  const ChartRead named = read_chart(ChartFormat::Sm, text, "challenge");
  ASSERT_TRUE(named.ok) << named.error;
  // Two rows in a measure are two beats apart, so the second is beat 2: 1 s at 120 BPM, frame 60.
  EXPECT_EQ(frames_and_positions(named.notes), (std::vector<std::pair<int, int>>{{60, 8}}));
  EXPECT_TRUE(log_has(named.log, "dance-double Medium (a)")) << joined(named.log);

  // A name that matches a chart with the wrong number of columns is an error that gives the count;
  // the reader doesn't fall back to an eight-column chart.
  const ChartRead four = read_chart(ChartFormat::Sm, text, "Easy");
  EXPECT_FALSE(four.ok);
  EXPECT_NE(four.error.find("4 列"), std::string::npos) << four.error;
  const ChartRead missing = read_chart(ChartFormat::Sm, text, "Beginner");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("Beginner"), std::string::npos) << missing.error;
  const ChartRead only_single = read_chart(ChartFormat::Sm, "#BPMS:0=120;\n" + single);
  EXPECT_FALSE(only_single.ok);
  EXPECT_NE(only_single.error.find("8 列の譜面がありません"), std::string::npos) << only_single.error;
}

TEST(ChartSsc, ChartsWithTheirOwnTimingAndNames) {
  const std::string text =
      "#VERSION:0.83;\n#TITLE:x;\n#MUSIC:song.ogg;\n#OFFSET:0;\n#BPMS:0=120;\n"
      "#NOTEDATA:;\n#STEPSTYPE:dance-single;\n#DIFFICULTY:Easy;\n#NOTES:\n1000\n0000\n0000\n0000\n;\n"
      "#NOTEDATA:;\n#CHARTNAME:Mine;\n#STEPSTYPE:dance-double;\n#DIFFICULTY:Hard;\n#METER:9;\n"
      "#NOTES:\n00000000\n10000000\n;\n"
      "#NOTEDATA:;\n#STEPSTYPE:dance-double;\n#DIFFICULTY:Edit;\n#OFFSET:-1;\n#BPMS:0=60;\n"
      "#NOTES:\n00000000\n00000001\n;\n";
  // Hard has no timing tags of its own and takes those at the head of the file. Edit has its own
  // #OFFSET and #BPMS, which replace them for that chart.
  const ChartRead first = read_chart(ChartFormat::Ssc, text);
  ASSERT_TRUE(first.ok) << first.error;
  EXPECT_EQ(first.music, "song.ogg");
  EXPECT_EQ(frames_and_positions(first.notes), (std::vector<std::pair<int, int>>{{60, 1}}));  // beat 2 at 120 BPM
  const ChartRead split_timing = read_chart(ChartFormat::Ssc, text, "Edit");
  ASSERT_TRUE(split_timing.ok) << split_timing.error;
  EXPECT_EQ(frames_and_positions(split_timing.notes), (std::vector<std::pair<int, int>>{{180, 8}}));  // 1 s + 2 beats at 60
  // A chart can be asked for by its #CHARTNAME, here in another case, but it is still reported by
  // type and difficulty.
  const ChartRead by_name = read_chart(ChartFormat::Ssc, text, "mine");
  ASSERT_TRUE(by_name.ok) << by_name.error;
  EXPECT_EQ(by_name.difficulty, "dance-double Hard");
}

TEST(ChartSm, MeasuresOfEveryRowCountAndKeysoundMarks) {
  // 12 rows: triplet eighths; 192 rows: 1/48 beat. 120 BPM from 0: a beat is 30 frames.
  std::string twelve, fine;
  // The marks in brackets and braces are not columns. Without them the row 0{x}0100000 is
  // 00100000, eight wide with its tap in column 3; counted in, they would make the row too long.
  for (int l = 0; l < 12; ++l) twelve += l == 4 ? "00000100[3]\n" : "00000000\n";
  for (int l = 0; l < 192; ++l) fine += l == 98 ? "0{x}0100000\n" : "00000000\n";
  const ChartRead read = read_chart(ChartFormat::Sm, sm_chart("#OFFSET:0;\n#BPMS:0=120;", "dance-double", "Hard",
                                                               twelve + ",\n" + fine));
  ASSERT_TRUE(read.ok) << read.error;
  // Row 4 of 12: beat 4/3 -> 40 frames; row 98 of 192 in measure 1: beat 4 + 98/48 -> 181.25 frames.
  EXPECT_EQ(frames_and_positions(read.notes), (std::vector<std::pair<int, int>>{{40, 6}, {181, 3}}));
}

// Returns the frames nearest to 60 grid points, going through `steps` in turn and starting one
// step after from_beat: from beat 3 with a step of 1, the first is beat 4. ms_at_beat turns beats
// into time, so the grid follows the map's tempo changes.
std::vector<int> grid_frames(const TempoMap& map, double from_beat, const std::vector<double>& steps) {
  std::vector<int> frames;
  double beat = from_beat;
  for (int i = 0; i < 60; ++i) {
    beat += steps[static_cast<size_t>(i) % steps.size()];
    const int frame = static_cast<int>(std::lround(ms_at_beat(map, beat) * 60 / 1000));
    // Keeps the frames strictly rising, since a take has one note to a frame.
    if (frames.empty() || frame > frames.back()) frames.push_back(frame);
  }
  return frames;
}

// The steps run from whole beats to sixteenths of a beat, with thirds, sixths and twelfths, and
// all of them fall on 48 rows to a beat. In the last map the change at 9071.43 ms is 20 beats of
// 428.57 ms after 500, while the one at 20000 ms falls inside a beat of the 97.5 BPM part.
TEST(ChartSm, ATakeOnTheGridComesBackFrameForFrame) {
  // Grid points that fall exactly between two frames are left out: either frame is as near, and
  // below 75 BPM a row may lie in only one of them (the next test).
  const TempoMap maps[] = {steady_map(0, 120), steady_map(1234.5, 150.37), steady_map(-300, 89.12),
                           steady_map(77, 205), steady_map(5003, 60),
                           {TempoSegment{500, 140}, TempoSegment{9071.43, 97.5}, TempoSegment{20000, 180}}};
  const std::vector<double> steps[] = {{1}, {0.5}, {0.25}, {1.0 / 3}, {1.0 / 6}, {0.125, 0.125, 1.0 / 12, 1.0 / 12, 1.0 / 16}};
  for (const ChartFormat format : {ChartFormat::Sm, ChartFormat::Ssc})
    for (const TempoMap& map : maps)
      for (const auto& step : steps) {
        const std::vector<TakeNote> take = take_of(grid_frames(map, 3, step));
        std::vector<std::string> log;
        const ChartRead read = round_trip(format, take, map, &log);
        EXPECT_EQ(frames_and_positions(read.notes), frames_and_positions(take)) << map[0].bpm << " " << step[0];
        // Equal frames alone could hide a small shift that rounding takes back; the log must also
        // say that no note was moved.
        EXPECT_FALSE(log_has(log, "動かしました")) << joined(log);
        ASSERT_FALSE(read.tempo.empty());
        // The first tempo read back is compared with the segment in force at the first note,
        // looked up by time, not with the map's first entry.
        EXPECT_NEAR(read.tempo[0].bpm, map[segment_at(map, note_ms(take[0].frame))].bpm, 1e-6);
      }
}

TEST(ChartSm, NotesOffTheGridAtSlowTemposMoveAndAreCounted) {
  // At 50 BPM rows are 25 ms apart, more than a frame: some frames have no row of their own.
  std::vector<int> frames;
  // 40 notes on neighbouring frames, so at 25 ms a row there are more notes than rows and some
  // must share.
  for (int f = 0; f < 40; ++f) frames.push_back(f);
  const std::vector<TakeNote> take = take_of(frames);
  std::vector<std::string> log;
  const ChartRead read = round_trip(ChartFormat::Sm, take, steady_map(0, 50), &log);
  int moved = 0, shared = 0;
  double most = 0;
  for (const std::string& line : log) {
    std::sscanf(line.c_str(), ".sm: %d 個のノートを最寄りの行に動かしました（最大 %lf ms）", &moved, &most);
    std::sscanf(line.c_str(), ".sm: %d 個は前のノートと同じ行です", &shared);
  }
  EXPECT_GT(moved, 0) << joined(log);
  EXPECT_GT(most, 0);
  EXPECT_LE(most, 12.5 + 1e-6);  // at most half a row from where it was
  // A note whose row is already taken is left out and counted, so what comes back plus that count
  // has to make up the whole take.
  EXPECT_EQ(read.notes.size() + static_cast<size_t>(shared), take.size()) << joined(log);
  // At 150 BPM a row lies within every frame: a take tapped anywhere comes back whole.
  const ChartRead fast = round_trip(ChartFormat::Sm, take, steady_map(3, 150), &log);
  // A beat is 400 ms, so 48 rows to a beat are 8.33 ms apart, half a frame.
  EXPECT_EQ(frames_and_positions(fast.notes), frames_and_positions(take));
}

TEST(ChartSm, MeasuresAreWrittenWithTheFewestRowsThatHoldThem) {
  const TempoMap map = steady_map(0, 120);  // a beat is 30 frames, a measure 120
  ChartSource source;
  source.tempo = map;
  // The first measure needs a row per beat, 4 in all. Frame 130 is 10 frames into the second, and
  // 120 / 10 gives 12 rows. Frame 245 is 5 frames into the third, and 120 / 5 gives 24.
  source.notes = take_of({0, 30, 60, 90, 120 + 10, 240 + 5});  // beats; then a third of a beat; then a sixth
  const ChartText text = write_chart(ChartFormat::Sm, source);
  ASSERT_TRUE(text.ok);
  std::vector<int> counts;
  int rows = 0;
  const size_t notes = text.text.find("#NOTES:");
  // The line of zeros is the last field before the rows, so the character after its newline begins
  // the first row.
  size_t at = text.text.find('\n', text.text.find("0.000000,0.000000", notes)) + 1;
  while (at < text.text.size()) {
    const size_t end = text.text.find('\n', at);
    const std::string line = text.text.substr(at, end - at);
    // A comma closes a measure and the semicolon closes the last one; the count starts again at 0
    // after each.
    if (line == "," || line == ";") counts.push_back(rows), rows = 0;
    else ++rows;
    at = end + 1;
  }
  // Each measure has its own row count: the finer third one doesn't make the first two longer.
  EXPECT_EQ(counts, (std::vector<int>{4, 12, 24}));
  EXPECT_NE(text.text.find("#OFFSET:0.000000;"), std::string::npos);
  EXPECT_NE(text.text.find("#BPMS:0.000000=120.000000;"), std::string::npos);
}

TEST(ChartSm, WithoutATempoNothingIsWrittenAndTheLogSaysWhy) {
  ChartSource source;
  source.notes = take_of({10, 20});
  for (const ChartFormat format : {ChartFormat::Sm, ChartFormat::Ssc}) {
    const ChartText text = write_chart(format, source);
    // Rows are counted in beats, so there is nothing to place the notes on without a tempo. The
    // .osu and .qua writers fall back to a nominal tempo instead.
    EXPECT_FALSE(text.ok);
    EXPECT_TRUE(text.text.empty());
    EXPECT_TRUE(log_has(text.log, "一定のテンポがない")) << joined(text.log);
  }
}

TEST(ChartSm, NamesWithTheTagsOwnCharactersSurvive) {
  ChartSource source;
  source.notes = take_of({10});
  source.tempo = steady_map(0, 120);
  // In these files a semicolon ends a tag, a colon parts its fields, # starts a tag and // a
  // comment. Each would cut the name short if the writer didn't escape it and the reader didn't
  // undo that.
  source.music = "a;b:c#d//e.ogg";
  for (const ChartFormat format : {ChartFormat::Sm, ChartFormat::Ssc}) {
    const ChartRead read = read_chart(format, write_chart(format, source).text);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.music, source.music);
  }
}

TEST(ChartSm, RefusesWhatItCannotRead) {
  const std::string rows = "10000000\n00000000\n00000000\n00000000\n";
  // The NOTES tag written on one line has one field too few. Measures are numbered from 1 in the
  // errors, hence 小節 2 for the row after the comma. At 0.001 BPM a beat takes 60,000 s, so beat 4
  // after an offset of 86,000 s lies at 326,000 s, too far. A row of mines alone leaves a chart
  // without notes.
  const struct { std::string text, why; } cases[] = {
      {"", "#NOTES"},
      {"#TITLE:x;\n#BPMS:0=120;", "#NOTES"},
      {"#NOTES:dance-double:a:Hard:1:" + rows + ";", "欄が足りません"},
      {sm_chart(kTiming, "dance-double", "Hard", "10000000\n0000000\n"), "7 列"},
      {sm_chart(kTiming, "dance-double", "Hard", "00000000\n,\n000000000\n"), "小節 2"},
      {sm_chart("#BPMS:0=0;", "dance-double", "Hard", rows), "#BPMS"},
      {sm_chart("#BPMS:0=-120;", "dance-double", "Hard", rows), "#BPMS"},
      {sm_chart("#BPMS:0=nan;", "dance-double", "Hard", rows), "#BPMS"},
      {sm_chart("#BPMS:0=1e300;", "dance-double", "Hard", rows), "#BPMS"},
      {sm_chart("#BPMS:0=120,x;", "dance-double", "Hard", rows), "#BPMS"},
      {sm_chart("#BPMS:1e30=120;", "dance-double", "Hard", rows), "#BPMS"},
      {sm_chart("#OFFSET:1e9;\n#BPMS:0=120;", "dance-double", "Hard", rows), "#OFFSET"},
      {sm_chart("#OFFSET:abc;\n#BPMS:0=120;", "dance-double", "Hard", rows), "#OFFSET"},
      {sm_chart("#BPMS:0=120;\n#STOPS:1=-2;", "dance-double", "Hard", rows), "#STOPS"},
      {sm_chart("#BPMS:0=120;\n#WARPS:1=2;", "dance-double", "Hard", rows), "#WARPS"},
      {sm_chart("#OFFSET:-86000;\n#BPMS:0=0.001;", "dance-double", "Hard", "00000000\n,\n10000000\n"), "遠すぎます"},
      {sm_chart(kTiming, "dance-double", "Hard", "00000000\nMMMMMMMM\n"), "ノートがありません"},
  };
  for (const auto& c : cases) {
    const ChartRead read = read_chart(ChartFormat::Sm, c.text);
    // Runs on each refused read before the checks on ok and error, so it has to hold for failures
    // as well.
    expect_kept_promises(read);
    EXPECT_FALSE(read.ok) << c.text;
    EXPECT_NE(read.error.find(c.why), std::string::npos) << read.error << " / " << c.why;
  }
}

}  // namespace
