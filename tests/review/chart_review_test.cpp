// A chart opened in take_review against the scripted platform: its music, W and E.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "platform/input.h"
#include "review/chart.h"
#include "review/review.h"
#include "tests/core/fake_platform.h"
#include "tests/review/fake_review.h"
#include "tests/temp_folder.h"

namespace {

// Runs the whole take_review through run_review on a chart in a temporary folder, with keys
// scripted by loop iteration, then looks at the files left behind, the sounds decoded and the log.
// The fixture has two ways to end a run: run presses Escape, while run_until_killed closes as on a
// signal, which is what the recovery tests need. Each run resets the fake platform and the fake
// review state, so checks on those see the latest run alone, while files in the folder carry over
// from one run to the next.
constexpr int kKeyW = 0x11, kKeyE = 0x12;
constexpr int kKeyHome = 0xC7, kKeyRight = 0xCD, kKeyCtrl = 0x1D, kKeyS = 0x1F, kKeyU = 0x16;
// Key 1 is 0x02 and key 5 is 0x06: the codes follow one another from 0x02.
int number_key(int lane) { return 0x01 + lane; }

// 120 BPM from 0 with a note on each of the first eight beats; the music named in the chart.
std::string osu_chart(const std::string& music) {
  std::string text = "osu file format v14\n[General]\nAudioFilename: " + music +
                     "\nMode: 3\n[Metadata]\nVersion:8K\n[Difficulty]\nCircleSize:8\n[TimingPoints]\n0,500,4,1,0,100,1,0\n[HitObjects]\n";
  // Note k sits in the middle of column k and on beat k: k = 3 gives x 160 at 1500 ms, and
  // floor(160 * 8 / 512) = 2 is position 3.
  for (int k = 1; k <= 8; ++k) text += std::to_string(64 * k - 32) + ",192," + std::to_string(500 * k) + ",1,0\n";
  return text;
}

// The note file expected for osu_chart: 500 ms is 30 frames, so the first line is "30,1," and the
// last "240,8,". Lines end in \r\n, and the tests compare the whole text.
std::string on_the_beats() {
  std::string text;
  for (int k = 1; k <= 8; ++k) text += std::to_string(30 * k) + "," + std::to_string(k) + ",\r\n";
  return text;
}

// gtest builds a new fixture for each test, so folder_ isn't shared between tests, but two runs
// within one test do share it. That is how a second run can find the recovery the first one left.
class ChartReview : public ::testing::Test {
 protected:
  // Runs take_review on the chart with the keys given by iteration and Escape at `escape_at`.
  int run(const std::string& chart, std::set<std::string> loadable, std::map<int, int> keys, int escape_at,
          const char* difficulty = "") {
    fake::Script script;
    script.loadable_sounds = std::move(loadable);
    script.keys_down = [keys, escape_at](int i) {
      // Escape is held from escape_at on, whatever `keys` says. A scripted key is down for its one
      // iteration, so {{5, kKeyW}} with 10 means W at 5, nothing from 6 to 9, then Escape.
      if (i >= escape_at) return std::set<int>{kKeyEscape};
      const auto key = keys.find(i);
      return key == keys.end() ? std::set<int>{} : std::set<int>{key->second};
    };
    fake::reset(script);
    fake_review::reset();
    // Onsets from 0 to 9500 ms, 500 ms apart like the beats of osu_chart.
    for (int k = 0; k < 20; ++k) fake_review::state().onsets_ms.push_back(500.0 * k);
    // Keeps what the run prints out of the test output; the checks read fake::record().log
    // instead.
    testing::internal::CaptureStdout();
    const int status = run_review(chart.c_str(), difficulty);
    testing::internal::GetCapturedStdout();
    return status;
  }
  // Runs take_review on `name` with the keys held by iteration; at `end` it stops as on a signal
  // (no question, no save: what a crash leaves).
  int run_until_killed(const std::string& name, std::set<std::string> loadable, std::map<int, std::set<int>> keys,
                       int end) {
    fake::Script script;
    script.loadable_sounds = std::move(loadable);
    // Each iteration maps to a set of keys, so Ctrl and S can be held together, which the single
    // key of run can't express.
    script.keys_down = [keys](int i) {
      const auto found = keys.find(i);
      return found == keys.end() ? std::set<int>{} : found->second;
    };
    script.close_at_iteration = end;
    script.close_is_quit = true;
    fake::reset(script);
    fake_review::reset();
    for (int k = 0; k < 20; ++k) fake_review::state().onsets_ms.push_back(500.0 * k);
    testing::internal::CaptureStdout();
    const int status = run_review(name.c_str(), "");
    testing::internal::GetCapturedStdout();
    return status;
  }
  TempFolder folder_;
};

TEST_F(ChartReview, TheChartsOwnMusicPlaysAndWSavesTheTakeBesideIt) {
  std::filesystem::create_directory(folder_ / "sub");
  const std::string chart = folder_ / "song.osu";
  write_text(chart, osu_chart("sub/song.ogg"));
  // Both sounds can be loaded, so decoding sub/song.ogg first shows that the chart's own name goes
  // before the usual one.
  ASSERT_EQ(run(chart, {folder_ / "sub/song.ogg", folder_ / "音楽.ogg"}, {{5, kKeyW}}, 10), 0);
  ASSERT_FALSE(fake_review::state().decoded.empty());
  EXPECT_EQ(fake_review::state().decoded[0], folder_ / "sub/song.ogg");
  EXPECT_EQ(fake_review::state().voices.size(), 1u);
  EXPECT_EQ(file_text(folder_ / "Normal_Easy.csv"), on_the_beats());
  EXPECT_NE(fake::record().log.find(folder_ / "Normal_Easy.csv に書き込みました"), std::string::npos) << fake::record().log;
}

// Saved once, the take's recovery sits beside the note file it was saved as, not beside the chart.
TEST_F(ChartReview, EditsAfterASaveComeBackWithTheNoteFileSaved) {
  const std::string chart = folder_ / "song.osu", take = folder_ / "Normal_Easy.csv";
  write_text(chart, osu_chart("song.ogg"));
  const std::set<std::string> music = {folder_ / "song.ogg", "音楽.ogg"};
  ASSERT_EQ(run_until_killed(chart, music,
                             {{2, {kKeySpace}}, {3, {kKeyHome}}, {5, {number_key(1)}}, {7, {kKeyCtrl, kKeyS}},
                              {9, {kKeyRight}}, {11, {number_key(5)}}},
                             14),
            0);
  // Key 1 after Home puts a note on frame 0, and Ctrl+S saves it. The later key 5 isn't in the
  // note file yet; it must be in the recovery.
  const std::string saved = "0,1,\r\n" + on_the_beats();
  EXPECT_EQ(file_text(take), saved);
  EXPECT_TRUE(std::filesystem::exists(take + ".recovery"));
  EXPECT_FALSE(std::filesystem::exists(chart + ".recovery"));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "song.osu.recovered-1.csv"));

  // The next run on the saved note file, in its folder as the game runs it, opens with the edit
  // made after the save back.
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder_.path);
  const int status = run_until_killed("Normal_Easy.csv", music, {{4, {kKeyCtrl, kKeyS}}}, 8);
  // The folder is put back before the ASSERT below, which leaves the test on failure and would let
  // the changed folder reach other tests.
  std::filesystem::current_path(previous);
  ASSERT_EQ(status, 0);
  EXPECT_NE(fake::record().log.find("編集を戻しました"), std::string::npos) << fake::record().log;
  // The edit made after Right is on frame 300, past the last beat at 240, so it is the last line.
  // Saving it also removes the recovery.
  EXPECT_EQ(file_text(take), saved + "300,5,\r\n");
  EXPECT_FALSE(std::filesystem::exists(take + ".recovery"));
}

// W made the note file and U took it away again: the recovery is the chart's once more.
TEST_F(ChartReview, EditsAfterAnUndoneWriteComeBackWithTheChart) {
  const std::string chart = folder_ / "song.osu", take = folder_ / "Normal_Easy.csv";
  write_text(chart, osu_chart("song.ogg"));
  const std::set<std::string> music = {folder_ / "song.ogg"};
  ASSERT_EQ(run_until_killed(chart, music,
                             {{2, {kKeySpace}}, {3, {kKeyHome}}, {5, {kKeyW}}, {7, {kKeyU}}, {9, {number_key(1)}}},
                             12),
            0);
  // W at 5 wrote the note file, U at 7 removed it, and the note of key 1 at 9 was never saved, so
  // the chart's recovery alone holds it.
  EXPECT_FALSE(std::filesystem::exists(take));
  EXPECT_FALSE(std::filesystem::exists(take + ".recovery"));
  ASSERT_TRUE(std::filesystem::exists(chart + ".recovery"));

  ASSERT_EQ(run_until_killed(chart, music, {{4, {kKeyCtrl, kKeyS}}}, 8), 0);
  EXPECT_NE(fake::record().log.find("編集を戻しました"), std::string::npos) << fake::record().log;
  EXPECT_EQ(file_text(take), "0,1,\r\n" + on_the_beats());
  // Ctrl+S on a chart writes the note file and leaves the chart as it was.
  EXPECT_EQ(file_text(chart), osu_chart("song.ogg"));
}

TEST_F(ChartReview, AMusicNameOutsideTheFolderIsNotTriedAndTheUsualNamesAre) {
  const std::string chart = folder_ / "song.osu";
  // The second name is an absolute path to a file in the same folder, and it is turned down too.
  // Both names are loadable, so it is the name that rules them out and not a missing sound.
  for (const std::string& name : {std::string("../song.ogg"), folder_ / "song.ogg"}) {
    write_text(chart, osu_chart(name));
    ASSERT_EQ(run(chart, {folder_ / "音楽.ogg", name}, {}, 3), 0);
    ASSERT_FALSE(fake_review::state().decoded.empty());
    EXPECT_EQ(fake_review::state().decoded[0], folder_ / "音楽.ogg") << name;
    EXPECT_NE(fake::record().log.find("フォルダの外なので使いません"), std::string::npos) << fake::record().log;
  }
}

TEST_F(ChartReview, EWritesTheTakeAsEveryFormatBesideTheNoteFile) {
  const std::string chart = folder_ / "song.osu";
  write_text(chart, osu_chart("song.ogg"));
  ASSERT_EQ(run(chart, {folder_ / "song.ogg"}, {{5, kKeyE}}, 10), 0);
  for (const char* extension : {".osu", ".sm", ".ssc", ".qua"}) {
    ChartFormat format;
    // chart_format_of fills `format`, which has no value before; the ASSERT stops the test before
    // it could be used unset.
    ASSERT_TRUE(chart_format_of(extension, format));
    const ChartRead read = read_chart(format, file_text(folder_ / (std::string("Normal_Easy") + extension)));
    ASSERT_TRUE(read.ok) << extension << ": " << read.error;
    EXPECT_EQ(read.notes.size(), 8u);
    EXPECT_EQ(read.music, "song.ogg");
    ASSERT_EQ(read.tempo.size(), 1u);
    EXPECT_DOUBLE_EQ(read.tempo[0].bpm, 120);  // the chart's own timing
  }
  // The .osu written by E is Normal_Easy.osu, so the chart that was opened keeps its text.
  EXPECT_EQ(file_text(chart), osu_chart("song.ogg"));
}

TEST_F(ChartReview, ADifficultyIsNamedAndARefusalIsShown) {
  const std::string chart = folder_ / "song.sm";
  write_text(chart, "#MUSIC:song.ogg;\n#BPMS:0=120;\n"
               "#NOTES:dance-double:a:Easy:1:0:10000000\n;\n#NOTES:dance-double:b:Hard:1:0:00000000\n01000000\n;\n");
  ASSERT_EQ(run(chart, {folder_ / "song.ogg"}, {{5, kKeyW}}, 10, "Hard"), 0);
  // Hard has two rows in its measure, two beats apart. The second is beat 2, 1 s at 120 BPM, so
  // frame 60 in column 2.
  EXPECT_EQ(file_text(folder_ / "Normal_Easy.csv"), "60,2,\r\n");
  EXPECT_NE(fake::record().log.find("ほかの譜面: dance-double Easy (a)"), std::string::npos) << fake::record().log;

  // A refused chart still ends with status 0; the reason is in the log and no music is started.
  ASSERT_EQ(run(chart, {folder_ / "song.ogg"}, {}, 10, "Beginner"), 0);
  EXPECT_NE(fake::record().log.find("譜面 Beginner がありません"), std::string::npos) << fake::record().log;
  EXPECT_TRUE(fake_review::state().voices.empty());
}

}  // namespace
