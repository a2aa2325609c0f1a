// Charts on the disk: opened as takes, written beside the note file, and every format's
// take written out and opened again to the same note file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "review/chart_files.h"
#include "review/review.h"
#include "review/take_file.h"
#include "tests/review/chart_test_support.h"
#include "tests/temp_folder.h"

#ifndef CHART_SEEDS_DIR
#error "CHART_SEEDS_DIR must name tests/fuzz/chart-seeds"
#endif

namespace {

// A name passes only if it is relative and stays under the chart's folder with either kind of
// slash. Two dots count only as a whole path part: "..audio.ogg" and "a..b/c.ogg" pass, while
// "a/.." is refused although it climbs no higher than the folder itself.
TEST(ChartFiles, MusicNamesStayInTheChartsFolder) {
  const struct { const char* name; bool safe; } cases[] = {
      {"audio.ogg", true}, {"sub/audio.ogg", true}, {"sub\\audio.ogg", true}, {"..audio.ogg", true},
      {"a..b/c.ogg", true}, {"音楽.ogg", true},
      {"", false}, {"/etc/passwd", false}, {"\\\\server\\share\\a.ogg", false}, {"C:\\music\\a.ogg", false},
      {"c:a.ogg", false}, {"../a.ogg", false}, {"..", false}, {"sub/../../a.ogg", false}, {"sub\\..\\a.ogg", false},
      {"a/..", false}, {"a\nb.ogg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(music_name_is_safe(c.name), c.safe) << c.name;
  // The trailing slash is kept, so a file name can be appended directly, and a bare name gives an
  // empty folder. stem_of drops only the last extension, and the dot in the folder "b.x" does not
  // mislead it.
  EXPECT_EQ(folder_of("a/b/c.sm"), "a/b/");
  EXPECT_EQ(folder_of("c.sm"), "");
  EXPECT_EQ(stem_of("a/b.x/c.chart.sm"), "c.chart");
}

TEST(ChartFiles, AChartOpensWithItsMusicAndSavesBesideIt) {
  TempFolder folder;
  const std::string chart = folder / "song.qua";
  // At 60 frames a second, 500 ms is frame 30, which with lane 2 gives the pair {30, 2} expected
  // below.
  write_text(chart, "AudioFile: sub/audio.ogg\nMode: Keys8\nTimingPoints:\n- Bpm: 120\nHitObjects:\n- StartTime: 500\n  Lane: 2\n");
  OpenedChart opened;
  ASSERT_TRUE(open_chart(chart, "", opened)) << opened.read.error;
  // The audio file is never created here: the path is worked out from the chart's folder and the
  // name in the chart, and opening succeeds without the music being there.
  EXPECT_EQ(opened.music_path, folder / "sub/audio.ogg");
  EXPECT_EQ(opened.save_name, folder / kDefaultTakeName);
  EXPECT_EQ(frames_and_positions(opened.read.notes), (std::vector<std::pair<int, int>>{{30, 2}}));
  EXPECT_EQ(opened.bytes, file_text(chart)) << "the bytes its recovery is made on";

  // A music name that leaves the folder costs only the music, not the chart. Because `opened`
  // still holds the first chart's path, this also shows that opening replaces the old value.
  write_text(chart, "AudioFile: ../../audio.ogg\nMode: Keys8\nTimingPoints:\n- Bpm: 120\nHitObjects:\n- Lane: 2\n");
  ASSERT_TRUE(open_chart(chart, "", opened));
  EXPECT_TRUE(opened.music_path.empty());
  EXPECT_TRUE(log_has(opened.read.log, "フォルダの外")) << joined(opened.read.log);

  EXPECT_FALSE(open_chart(folder / "missing.osu", "", opened));
  EXPECT_NE(opened.read.error.find("読めません"), std::string::npos);
  EXPECT_FALSE(open_chart(folder.path, "", opened));  // a folder is not a chart
  // The directory carries a chart's extension, so its name alone cannot be the reason it is
  // refused.
  std::filesystem::create_directory(folder / "dir.sm");
  EXPECT_FALSE(open_chart(folder / "dir.sm", "", opened));
}

TEST(ChartFiles, ExportKeepsWhatWasThereAndNeverWritesOverTheSource) {
  TempFolder folder;
  const std::string note_file = folder / "Normal_Easy.csv";
  ChartSource source;
  // At 120 BPM a beat lasts 30 frames, so these notes fall on beats 1, 2 and 3.
  source.notes = take_of({30, 60, 90});
  source.tempo = steady_map(0, 120);
  source.music = "song.ogg";
  write_text(folder / "Normal_Easy.osu", "someone else's chart");
  write_text(folder / "Normal_Easy.sm", "the chart the take came from");

  // The third argument names the chart the take came from. Its .sm is therefore missing from the
  // written list without counting as a failure, and the differing .osu is set aside as kept-1
  // before the new one takes its name.
  ExportResult result = export_charts(note_file, source, folder / "Normal_Easy.sm");
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(result.written, (std::vector<std::string>{folder / "Normal_Easy.osu", folder / "Normal_Easy.ssc",
                                                       folder / "Normal_Easy.qua"}));
  EXPECT_EQ(file_text(folder / "Normal_Easy.kept-1.osu"), "someone else's chart");
  EXPECT_EQ(file_text(folder / "Normal_Easy.sm"), "the chart the take came from");
  EXPECT_EQ(file_text(folder / "Normal_Easy.osu"), write_chart(ChartFormat::Osu, source).text);
  EXPECT_TRUE(log_has(result.log, "Normal_Easy.kept-1.osu に残しました")) << joined(result.log);

  // The same take again: nothing differs, nothing more is kept.
  result = export_charts(note_file, source, folder / "Normal_Easy.sm");
  EXPECT_FALSE(std::filesystem::exists(folder / "Normal_Easy.kept-2.osu"));
  EXPECT_FALSE(std::filesystem::exists(folder / "Normal_Easy.kept-1.ssc"));

  // Without a tempo StepMania's formats are left out and the log says so.
  source.tempo.clear();
  // Different notes make the new .osu differ from the one on disk, which forces another kept copy.
  // No source chart is passed this time, so only the empty tempo can be what leaves out .sm.
  source.notes = take_of({31, 62});
  result = export_charts(note_file, source);
  EXPECT_EQ(result.written, (std::vector<std::string>{folder / "Normal_Easy.osu", folder / "Normal_Easy.qua"}));
  EXPECT_TRUE(log_has(result.log, ".sm: 一定のテンポがない")) << joined(result.log);
  EXPECT_TRUE(log_has(result.log, ".ssc: 一定のテンポがない")) << joined(result.log);
  // kept-1 is already taken, so the earlier export moves to kept-2. Its source is rebuilt here
  // because `source` has been changed since.
  EXPECT_EQ(file_text(folder / "Normal_Easy.kept-2.osu"), write_chart(ChartFormat::Osu, ChartSource{take_of({30, 60, 90}), steady_map(0, 120), "song.ogg", ""}).text);
}

// The chart opened, named in another case: the same file on Windows, another one elsewhere.
TEST(ChartFiles, TheSourceNamedInAnotherCaseIsOneFileOnlyOnWindows) {
  TempFolder folder;
  ChartSource source;
  source.notes = take_of({30, 60, 90});
  source.tempo = steady_map(0, 120);
  write_text(folder / "Song.SM", "the chart the take came from");
  // The note file's stem leads to Song.sm, which differs from the source only in the case of its
  // extension.
  const ExportResult result = export_charts(folder / "Song.csv", source, folder / "Song.SM");
  EXPECT_FALSE(result.failed);
  EXPECT_EQ(file_text(folder / "Song.SM"), "the chart the take came from");
#ifdef _WIN32
  EXPECT_TRUE(log_has(result.log, "開いた譜面なので書きません")) << joined(result.log);
#else
  EXPECT_EQ(file_text(folder / "Song.sm"), write_chart(ChartFormat::Sm, source).text);
#endif
}

// A take on a 137 BPM grid (beats, halves, thirds, quarters) written as every format and opened
// again gives the very note file it came from.
TEST(ChartFiles, EveryFormatGivesBackTheSameNoteFile) {
  TempFolder folder;
  const TempoMap map = steady_map(412.5, 137);
  std::vector<int> frames;
  // Six steps add up to 3 beats, so 300 notes span 150 beats. The shortest step, a quarter beat,
  // is about 109 ms or 6.6 frames, so rounding never puts two notes on one frame.
  const double steps[] = {1, 0.5, 1.0 / 3, 0.25, 0.25, 2.0 / 3};
  double beat = 0;
  for (int i = 0; i < 300; ++i) {
    beat += steps[i % 6];
    frames.push_back(static_cast<int>(std::lround(ms_at_beat(map, beat) * 60 / 1000)));
  }
  const std::string take = take_text(take_of(frames));
  const std::string note_file = folder / "take.csv";
  write_text(note_file, take);
  ChartSource source;
  // The notes are parsed back from the note file's text, so the export starts from exactly what
  // that file can hold.
  source.notes = parse_take(take).notes;
  source.tempo = map;
  source.music = "音楽.ogg";
  const ExportResult result = export_charts(note_file, source);
  ASSERT_EQ(result.written.size(), 4u) << joined(result.log);
  for (const std::string& chart : result.written) {
    SCOPED_TRACE(chart);
    // Each copy gets a folder of its own, such as take.osu.d, because every opened chart saves
    // under the same default name beside itself.
    const std::string own = folder / (stem_of(chart) + chart.substr(chart.find_last_of('.')) + ".d");
    std::filesystem::create_directory(own);
    const std::string copy = own + "/" + chart.substr(folder.path.size() + 1);
    std::filesystem::copy_file(chart, copy);
    OpenedChart opened;
    ASSERT_TRUE(open_chart(copy, "", opened)) << opened.read.error;
    EXPECT_EQ(opened.music_path, own + "/音楽.ogg");
    TakeFiles files;
    std::string error;
    ASSERT_TRUE(write_take(opened.save_name, take_text(opened.read.notes), files, error)) << error;
    EXPECT_EQ(file_text(own + "/" + kDefaultTakeName), take);
  }
}

// The seeds of the chart fuzz targets (with what the fuzzers found, named after it) and a few
// hostile files: each refuses with a message or reads as a whole take.
TEST(ChartFiles, SeedsAndHostileFilesKeepThePromises) {
  int seeds = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(CHART_SEEDS_DIR)) {
    if (!entry.is_regular_file()) continue;
    ChartFormat format;
    // A seed whose extension is no chart format fails the test instead of being skipped.
    ASSERT_TRUE(chart_format_of(entry.path().string(), format)) << entry.path();
    SCOPED_TRACE(entry.path().string());
    const std::string text = file_text(entry.path().string());
    const ChartRead read = read_chart(format, text);
    expect_kept_promises(read);
    expect_kept_promises(read_chart(format, text, "Hard"));
    if (read.ok) {  // the take and the chart's own timing, as .osu, read back the same
      ChartSource source{read.notes, read.tempo, read.music, ""};
      // .osu is used because it can be written even when the chart gave no tempo, unlike .sm and
      // .ssc.
      const ChartRead again = read_chart(ChartFormat::Osu, write_chart(ChartFormat::Osu, source).text);
      EXPECT_TRUE(again.ok) << again.error;
      EXPECT_EQ(frames_and_positions(again.notes), frames_and_positions(read.notes));
    }
    ++seeds;
  }
  // Without a minimum, an empty seeds folder would pass unnoticed.
  EXPECT_GE(seeds, 8);
  std::string many_rows = "#BPMS:0=120;\n#NOTES:dance-double:a:Hard:1:0:\n";
  for (int i = 0; i < 20000; ++i) many_rows += "11111111\n11111111\n11111111\n11111111\n,\n";
  // The text beginning with NUL needs its explicit length, or it would end up empty.
  const std::string hostile[] = {
      std::string(1000, '#'), std::string(1000, ':'), "#NOTES:" + std::string(5000, ':'),
      "#NOTES:dance-double:a:b:c:d:" + std::string(100000, '0') + ";", many_rows,
      "osu file format v14\n[HitObjects]\n" + std::string(100000, ','), std::string("\0\0\0\xff", 4),
      "Mode: Keys8\nTimingPoints:\n" + std::string(20000, '-'), "Mode: Keys8\nHitObjects:\n- - - - Lane: 1\n",
  };
  for (const std::string& text : hostile)
    for (const ChartFormat format : kChartFormats) expect_kept_promises(read_chart(format, text));
  const ChartRead lots = read_chart(ChartFormat::Sm, many_rows);
  ASSERT_TRUE(lots.ok) << lots.error;
  // The 20000 measures hold 80000 rows of eight notes, 640000 in all. Rows are 30 frames apart at
  // 120 BPM, and one note survives per frame, leaving 80000 and dropping 560000.
  EXPECT_EQ(lots.notes.size(), 80000u);
  EXPECT_TRUE(log_has(lots.log, "同じフレームのノート 560000 個")) << joined(lots.log);
  EXPECT_FALSE(read_chart(ChartFormat::Osu, std::string(kMaxChartBytes + 1, ' ')).ok);
}

}  // namespace
