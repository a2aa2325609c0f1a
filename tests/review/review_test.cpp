// The review program against the scripted platform: what the user sees and hears, and where.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/input.h"
#include "review/hits.h"
#include "review/lanes.h"
#include "review/review.h"
#include "review/tempo.h"
#include "tests/core/fake_platform.h"
#include "tests/review/fake_review.h"
#include "tests/temp_folder.h"

namespace {

constexpr int kKeyTab = 0x0F, kKeyHome = 0xC7, kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyPageDown = 0xD1;
constexpr int kKeyLeftShift = 0x2A;
constexpr int kKeyT = 0x14, kKeyW = 0x11, kKeyU = 0x16, kKeyD = 0x20;
// Tells note boxes from everything else the program draws. If the lanes drew notes in another
// colour, expect_notes_follow_the_readout would find none and fail on its count.
constexpr uint32_t kNoteColor = 0xFF8000;

class Review : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    char pattern[] = "/tmp/review-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(folder_);
  }
  // Runs the program on the take with "音楽.ogg" loadable unless told otherwise.
  static int run(fake::Script script, const char* take = kDefaultTakeName) {
    if (script.loadable_sounds.empty()) script.loadable_sounds = {"音楽.ogg"};
    fake::reset(script);
    fake_review::reset();
    return run_review(take);
  }
  static fake::Script escape_at(int iteration) {
    fake::Script script;
    script.keys_down = [iteration](int i) { return i >= iteration ? std::set<int>{kKeyEscape} : std::set<int>{}; };
    return script;
  }
  static const PcmBuffer& played() {
    EXPECT_EQ(fake_review::state().voices.size(), 1u);
    return *fake_review::state().voices.at(0).pcm;
  }
  std::filesystem::path previous_, folder_;
};

// The frame readout of every presented frame.
// The frame readout of every frame, wherever the window's size puts it (540,450 at 640 x 480).
std::vector<int> frame_readouts() {
  std::vector<int> frames;
  const std::string colour = ",00ffff:", unit = "[ﾌﾚｰﾑ]";
  for (const std::string& t : fake::record().texts) {
    const size_t at = t.find(colour);
    if (t.compare(0, 5, "text ") != 0 || at == std::string::npos || t.size() < unit.size() ||
        t.compare(t.size() - unit.size(), unit.size(), unit) != 0)
      continue;
    frames.push_back(std::atoi(t.c_str() + at + colour.size()));
  }
  return frames;
}

TEST_F(Review, HitSoundsAtTheNotesSamplesAndNowhereElse) {
  write_text(kDefaultTakeName, "30,1,\r\n90,5,\r\n");
  EXPECT_EQ(run(escape_at(3)), 0);
  const PcmBuffer& pcm = played();
  const std::vector<int16_t> hit = make_hit_sound();
  for (int64_t start : {22050, 66150}) {
    EXPECT_EQ(pcm[static_cast<size_t>(start * 2 - 2)], 0) << start;
    EXPECT_EQ(pcm[static_cast<size_t>(start * 2)], hit[0]) << start;
    EXPECT_EQ(pcm[static_cast<size_t>(start * 2 + 1)], hit[0]) << start;
  }
  EXPECT_EQ(std::count_if(pcm.begin(), pcm.end(), [](int16_t s) { return s != 0; }),
            std::count_if(hit.begin(), hit.end(), [](int16_t s) { return s != 0; }) * 2 * 2);
  EXPECT_TRUE(fake_review::state().voices[0].playing);
}

TEST_F(Review, BadLinesAreToldOnceWithTheirNumbersAndTheRestPlays) {
  write_text(kDefaultTakeName, "1,1,\nabc\n2,9,\n-7,3,\n3,3,\n99999999999,2,\n");
  EXPECT_EQ(run(escape_at(5)), 0);
  EXPECT_EQ(fake::record().log,
            "2行目: 記録ではありません\n3行目: 位置が1～8ではありません\n4行目: フレームが負です\n"
            "6行目: フレームが大きすぎます\n");
  const PcmBuffer& pcm = played();
  EXPECT_NE(pcm[735 * 2], 0);
  EXPECT_NE(pcm[3 * 735 * 2], 0);
  EXPECT_GT(fake::record().presents, 3);
}

TEST_F(Review, ManyBadLinesAreCountedPastTheFirstTen) {
  std::string text = "10,1,\n";
  for (int i = 0; i < 15; ++i) text += "junk\n";
  write_text(kDefaultTakeName, text);
  EXPECT_EQ(run(escape_at(2)), 0);
  std::string expected;
  for (int line = 2; line <= 11; ++line) expected += std::to_string(line) + "行目: 記録ではありません\n";
  expected += "ほかに5行を飛ばしました\n";
  EXPECT_EQ(fake::record().log, expected);
}

TEST_F(Review, NothingToReviewIsAMessageAndAKey) {
  struct Case {
    const char* name;
    const char* take_text;  // null: no file; "/": a folder of that name
    std::set<std::string> loadable;
    std::string log_ends_with;
  };
  const std::vector<Case> cases = {
      {"no note file", nullptr, {"音楽.ogg"}, "Normal_Easy.csv が読めません\n"},
      {"a folder in its place", "/", {"音楽.ogg"}, "Normal_Easy.csv が読めません\n"},
      {"empty note file", "", {"音楽.ogg"}, "Normal_Easy.csv にノートがありません\n"},
      {"only bad lines", "x\n", {"音楽.ogg"}, "1行目: 記録ではありません\nNormal_Easy.csv にノートがありません\n"},
      {"no music and no movie", "1,1,\r\n", {"音楽.flac"}, "音楽ファイルが開けません\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(kDefaultTakeName);
    if (c.take_text && std::string(c.take_text) == "/") std::filesystem::create_directory(kDefaultTakeName);
    else if (c.take_text) write_text(kDefaultTakeName, c.take_text);
    fake::Script script;
    script.loadable_sounds = c.loadable;
    EXPECT_EQ(run(script), 0);
    EXPECT_EQ(fake::record().log, c.log_ends_with);
    const auto& events = fake::record().events;
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 3], "present");
    EXPECT_EQ(events[events.size() - 2], "wait_key");
    EXPECT_EQ(events.back(), "end");
    EXPECT_TRUE(fake_review::state().voices.empty());
  }
}

TEST_F(Review, TheMusicTheRecorderWouldPlayElseTheMoviesSound) {
  write_text(kDefaultTakeName, "1,1,\r\n");
  fake::Script script = escape_at(1);
  script.loadable_sounds = {"音楽.mp3", "音楽.wav"};
  run(script);
  EXPECT_EQ(fake_review::state().decoded, (std::vector<std::string>{"音楽.ogg", "音楽.mp3"}));
  EXPECT_EQ(fake_review::state().voices.size(), 1u);

  script.loadable_sounds = {"音楽.flac"};
  fake::reset(script);
  fake_review::reset();
  fake_review::state().movies_with_sound = {"背景動画.mpg"};
  EXPECT_EQ(run_review(kDefaultTakeName), 0);
  EXPECT_EQ(fake_review::state().decoded,
            (std::vector<std::string>{"音楽.ogg", "音楽.mp3", "音楽.wav", "背景動画.wmv", "背景動画.mpg"}));
  EXPECT_EQ(fake_review::state().voices.size(), 1u);
  EXPECT_EQ(fake::record().log, "");
}

TEST_F(Review, TheTakeNamedOnTheCommandLine) {
  write_text("Normal_Easy.csv.bak", "1,1,\r\n2,3,\r\n");
  EXPECT_EQ(run(escape_at(2), "Normal_Easy.csv.bak"), 0);
  EXPECT_EQ(fake_review::state().voices.size(), 1u);
  const auto& texts = fake::record().texts;
  EXPECT_NE(std::find(texts.begin(), texts.end(), "text 0,450,ffffff:Normal_Easy.csv.bak"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "text 0,465,ffffff:2 ノート"), texts.end());
}

// Every note drawn in a frame sits where its time is against the frame readout
// of that frame: the picture follows the heard position through every move.
void expect_notes_follow_the_readout(const std::vector<TakeNote>& notes) {
  const std::vector<int> frames = frame_readouts();
  int checked = 0;
  for (const fake_review::Box& box : fake_review::state().boxes) {
    // Colour and height together leave only the notes; beat lines and other boxes are passed over.
    if (box.color != kNoteColor || box.y2 - box.y1 != kNoteHeight) continue;
    // A box drawn after n presents belongs to frame n, which is also the index of that frame's
    // readout.
    const int present = box.presents_before;
    ASSERT_LT(present, static_cast<int>(frames.size()));
    const double now_ms = frames[static_cast<size_t>(present)] * 1000.0 / 60.0;  // the readout truncates: up to a frame behind
    const int center = (box.y1 + box.y2) / 2;
    // Turns the box's left edge back into a lane from 1 to 8; the integer division drops the small
    // inset within the lane.
    const int position = (box.x1 - kLanesLeft) / kLaneWidth + 1;
    const bool matches = std::any_of(notes.begin(), notes.end(), [&](const TakeNote& n) {
      const int y = note_center_y(note_ms(n.frame), now_ms);
      return n.position == position && center >= y && center <= y + 7;  // up to one frame (6.7 px) lower
    });
    EXPECT_TRUE(matches) << "note box at x " << box.x1 << " y " << center << " in frame " << present
                         << " (readout " << frames[static_cast<size_t>(present)] << ")";
    ++checked;
  }
  // Keeps the test from passing with few or no notes drawn, when the loop above would have nothing
  // to object to.
  EXPECT_GT(checked, 100);
}

TEST_F(Review, PauseMoveAndRestartKeepPictureAndSoundTogether) {
  std::string text;
  std::vector<TakeNote> notes;
  for (int k = 1; k < 36; ++k) {
    text += std::to_string(15 * k) + "," + std::to_string(k % 8 + 1) + ",\r\n";
    notes.push_back({15 * k, k % 8 + 1, k});
  }
  write_text(kDefaultTakeName, text);
  fake::Script script;
  // Space at 60 (pause), Right at 90 (+5 s while paused), Space at 120 (resume),
  // Left at 150 (-5 s while playing), Home at 180, Escape at 200.
  script.keys_down = [](int i) {
    std::map<int, int> keys = {{60, kKeySpace}, {90, kKeyRight}, {120, kKeySpace},
                               {150, kKeyLeft}, {180, kKeyHome}, {200, kKeyEscape}};
    auto key = keys.find(i);
    return key == keys.end() ? std::set<int>{} : std::set<int>{key->second};
  };
  run(script);
  const std::vector<int> f = frame_readouts();
  ASSERT_GE(f.size(), 199u);
  // Readout of the frame drawn in iteration i is f[i].
  EXPECT_NEAR(f[59], 59, 2);
  EXPECT_EQ(f[61], f[89]) << "paused: the position holds";
  EXPECT_EQ(f[90], f[89] + 300) << "Right moves 5 s while paused";
  EXPECT_EQ(f[119], f[90]);
  EXPECT_NEAR(f[149], f[120] + 29, 2) << "resumed";
  EXPECT_NEAR(f[150], f[149] - 300, 2) << "Left moves 5 s back while playing";
  EXPECT_NEAR(f[180], 0, 1) << "Home restarts";
  expect_notes_follow_the_readout(notes);
}

TEST_F(Review, HoldingPageDownPlaysSlowerAndThePictureFollows) {
  std::string text;
  std::vector<TakeNote> notes;
  for (int k = 1; k < 30; ++k) {
    text += std::to_string(20 * k) + "," + std::to_string(k % 8 + 1) + ",\r\n";
    notes.push_back({20 * k, k % 8 + 1, k});
  }
  write_text(kDefaultTakeName, text);
  fake::Script script;
  // PageDown from 60 to 119 (0.5x), Shift+PageDown from 150 to 209 (0.75x), a move at 180 while slowed, Escape at 240.
  script.keys_down = [](int i) {
    std::set<int> keys;
    if (i >= 60 && i < 120) keys.insert(kKeyPageDown);
    if (i >= 150 && i < 210) keys.insert({kKeyPageDown, kKeyLeftShift});
    if (i == 180) keys.insert(kKeyRight);
    if (i >= 240) keys.insert(kKeyEscape);
    return keys;
  };
  run(script);
  const std::vector<int> f = frame_readouts();
  ASSERT_GE(f.size(), 239u);
  EXPECT_NEAR(f[119] - f[60], 30, 2) << "60 frames at half speed";
  EXPECT_NEAR(f[149] - f[120], 29, 2) << "back to full speed on release";
  EXPECT_NEAR(f[179] - f[150], 22, 2) << "30 frames at three quarters";
  EXPECT_NEAR(f[180] - f[179], 300, 2) << "a move while slowed";
  EXPECT_NEAR(f[209] - f[181], 21, 2) << "slowed again after the move";
  const auto& starts = fake_review::state().slow_starts;
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(starts[0].second, 0.5);
  EXPECT_EQ(starts[1].second, 0.75);
  EXPECT_EQ(starts[2].second, 0.75);
  EXPECT_NEAR(static_cast<double>(starts[2].first) / kSamplesPerFrame, f[180], 2);
  expect_notes_follow_the_readout(notes);
}

TEST_F(Review, FiguresAfterTheTakeHasPlayedAndOnTab) {
  write_text(kDefaultTakeName, "30,1,\r\n60,2,\r\n90,3,\r\n");  // notes at 500, 1000, 1500 ms
  fake::Script script;
  script.keys_down = [](int i) {
    if (i == 10) return std::set<int>{kKeyTab};
    if (i == 20) return std::set<int>{kKeyTab};
    return i >= 200 ? std::set<int>{kKeyEscape} : std::set<int>{};
  };
  script.loadable_sounds = {"音楽.ogg"};
  fake::reset(script);
  fake_review::reset();
  fake_review::state().onsets_ms = {480, 1010, 1700};  // the third note has no onset within 120 ms
  testing::internal::CaptureStdout();
  run_review(kDefaultTakeName);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "take_review: notes=3 matched=2 median_ms=+5.0 iqr_ms=15.0 within16_pct=50.0 within33_pct=100.0 "
            "histogram=0,0,0,0,0,1,0,1,0,0,0,0 bpm=none first_beat_ms=none confidence=0.00 tempo_map=none lateness_ms=none "
            "spread_ms=none lateness_frames=0 moved=0 misfits=0 moved_by=none written=0\n");
  // The panel's heading: shown from Tab (10) to Tab (20), then again once the
  // last note is a second behind (frame 150 at 1500 + 1000 ms).
  std::vector<int> panel_frames;
  int present = 0;
  for (const std::string& e : fake::record().events) {
    if (e == "present") ++present;
    if (e.find("ノート − 音") != std::string::npos) panel_frames.push_back(present);
  }
  ASSERT_FALSE(panel_frames.empty());
  EXPECT_EQ(panel_frames.front(), 10);
  EXPECT_TRUE(std::find(panel_frames.begin(), panel_frames.end(), 19) != panel_frames.end());
  EXPECT_TRUE(std::find(panel_frames.begin(), panel_frames.end(), 20) == panel_frames.end());
  EXPECT_TRUE(std::find(panel_frames.begin(), panel_frames.end(), 160) != panel_frames.end());
  EXPECT_TRUE(std::find(panel_frames.begin(), panel_frames.end(), 140) == panel_frames.end());
  const auto& texts = fake::record().texts;
  EXPECT_NE(std::find_if(texts.begin(), texts.end(),
                         [](const std::string& t) { return t.find("中央値 +5.0ms") != std::string::npos; }),
            texts.end());
}

// Keys by iteration: the analysis of the fake platform has finished by the first.
fake::Script keys_at(std::map<int, int> keys, int escape_at) {
  fake::Script script;
  // Captured by copy, because the script outlives this call. Escape wins over the map once its
  // iteration is reached.
  script.keys_down = [keys, escape_at](int i) {
    if (i >= escape_at) return std::set<int>{kKeyEscape};
    const auto key = keys.find(i);
    return key == keys.end() ? std::set<int>{} : std::set<int>{key->second};
  };
  return script;
}

// A click every 500 ms: 120 BPM from 0. The take: every click, 3 frames (50 ms) late, a line
// that is no record among them.
std::string late_take() {
  std::string text;
  for (int k = 1; k <= 16; ++k) {
    // The first tap is at frame 33 where the click is at 30. The lanes go 2 to 8, then 1, and so
    // on.
    text += std::to_string(30 * k + 3) + "," + std::to_string(k % 8 + 1) + ",\r\n";
    if (k == 4) text += "a note to myself\r\n";
  }
  return text;
}

// What late_take must become once corrected: the same lanes, each note 3 frames earlier, and
// without the line that is no record.
std::string on_the_beats() {
  std::string text;
  for (int k = 1; k <= 16; ++k) text += std::to_string(30 * k) + "," + std::to_string(k % 8 + 1) + ",\r\n";
  return text;
}

std::string run_printing(fake::Script script, const char* take = kDefaultTakeName) {
  // Overrides whatever the script had, since keys_at names no sounds.
  script.loadable_sounds = {"音楽.ogg"};
  fake::reset(script);
  fake_review::reset();
  fake_review::state().music_seconds = 12;
  // 24 clicks from 0 to 11500 ms fill the 12 seconds, enough for a steady tempo of 120 BPM.
  for (int k = 0; k < 24; ++k) fake_review::state().onsets_ms.push_back(500.0 * k);
  testing::internal::CaptureStdout();
  run_review(take);
  return testing::internal::GetCapturedStdout();
}

bool drawn(const std::string& text) {
  const auto& texts = fake::record().texts;
  // Searches within each text, so a caller may give the place and colour too or only the words.
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

TEST_F(Review, TheGridTheLatenessAndTheChangeOnScreenAndOnStdout) {
  write_text(kDefaultTakeName, late_take());
  const std::string printed = run_printing(keys_at({{5, kKeyTab}}, 30));
  EXPECT_NE(printed.find(" bpm=120.00 first_beat_ms=0.0 confidence="), std::string::npos) << printed;
  EXPECT_NE(printed.find(" lateness_ms=+50.0 spread_ms=0.0 lateness_frames=3 moved=16 misfits=0 moved_by=-3:16 "
                         "written=0\n"), std::string::npos) << printed;
  EXPECT_TRUE(drawn("text 0,344,ffffff:BPM 120.00"));
  EXPECT_TRUE(drawn(":遅れ +50.0ms"));
  EXPECT_TRUE(drawn(":補正 -3フレーム"));
  EXPECT_TRUE(drawn(":動く 16/16"));
  EXPECT_TRUE(drawn(":±16ms   0→100%"));
  EXPECT_EQ(file_text(kDefaultTakeName), late_take()) << "nothing written without W";
  // The beats as lines across the lanes: at the first frame (0 ms) beats 0, 500 and 1000 ms are in sight.
  std::vector<int> lines;
  for (const fake_review::Box& box : fake_review::state().boxes)
    if (box.presents_before == 0 && box.y2 - box.y1 == 1 && box.x1 == kLanesLeft + 1 &&
        box.x2 == kLanesLeft + kLaneCount * kLaneWidth && box.color != 0x2C2C4C)  // not the division's faint lines
      lines.push_back(box.y1);
  // The analysis finishes in the first iteration of the fake platform, so its lines are there from the first frame.
  EXPECT_EQ(lines, (std::vector<int>{note_center_y(0, 0), note_center_y(500, 0), note_center_y(1000, 0)}));
}

TEST_F(Review, WWritesTheCorrectedTakeKeepsTheTappedOneAndUUndoes) {
  write_text(kDefaultTakeName, late_take());
  write_text("Normal_Easy.csv.bak", "1,1,\r\n");
  std::string printed = run_printing(keys_at({{5, kKeyW}}, 10));
  EXPECT_EQ(file_text(kDefaultTakeName), on_the_beats());
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), late_take());
  EXPECT_EQ(file_text("Normal_Easy.csv.bak"), "1,1,\r\n");
  EXPECT_EQ(fake::record().log, "5行目: 記録ではありません\nNormal_Easy.csv に書き込みました\n元のテイク: Normal_Easy.tapped-1.csv\n");
  EXPECT_NE(printed.find(" written=1\n"), std::string::npos) << printed;

  // A later run on the tapped take, written and undone: the kept copy of the first run stays as it was.
  // The edits are no longer on disk after U: Escape asks, and D discards them.
  printed = run_printing(keys_at({{5, kKeyW}, {8, kKeyU}, {12, kKeyEscape}, {14, kKeyD}}, 16), "Normal_Easy.tapped-1.csv");
  EXPECT_EQ(file_text(kDefaultTakeName), on_the_beats()) << "undo puts back what the note file held";
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), late_take());
  EXPECT_EQ(file_text("Normal_Easy.tapped-2.csv"), on_the_beats());
  EXPECT_NE(fake::record().log.find("Normal_Easy.csv を元に戻しました\n"), std::string::npos) << fake::record().log;

  // A take already on the grid: nothing to write.
  run_printing(keys_at({{5, kKeyW}}, 10));
  EXPECT_NE(fake::record().log.find("動かすノートがありません\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("Normal_Easy.tapped-3.csv"));
}

TEST_F(Review, AfterWThenUNothingIsWrittenOnScreenOrOnStdout) {
  write_text(kDefaultTakeName, late_take());
  // After U the correction is an unsaved edit again: quitting asks, and D leaves the file alone.
  const std::string printed = run_printing(keys_at({{3, kKeyTab}, {5, kKeyW}, {8, kKeyU}, {10, kKeyEscape}, {12, kKeyD}}, 14));
  EXPECT_EQ(file_text(kDefaultTakeName), late_take());
  EXPECT_NE(printed.find(" written=0\n"), std::string::npos) << printed;
  // The undo's line is offered from the frame after W until U.
  std::vector<int> offered;
  int present = 0;
  for (const std::string& e : fake::record().events) {
    if (e == "present") ++present;
    if (e.find(":U 元に戻す") != std::string::npos) offered.push_back(present);
  }
  EXPECT_EQ(offered, (std::vector<int>{5, 6, 7})) << "W in iteration 5, U in 8";
}

TEST_F(Review, UAfterTheNoteFileChangedKeepsTheChangeFirst) {
  write_text(kDefaultTakeName, late_take());
  fake::Script script = keys_at({{5, kKeyW}, {8, kKeyU}, {10, kKeyEscape}, {12, kKeyD}}, 14);
  const auto keys = script.keys_down;
  script.keys_down = [keys](int i) {
    if (i == 7) write_text(kDefaultTakeName, "99,3,\r\n");  // a chart editor saves the note file
    return keys(i);
  };
  run_printing(script);
  EXPECT_EQ(file_text(kDefaultTakeName), late_take());
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), late_take());
  EXPECT_EQ(file_text("Normal_Easy.tapped-2.csv"), "99,3,\r\n");
  EXPECT_NE(fake::record().log.find("書き込み後の変更: Normal_Easy.tapped-2.csv\nNormal_Easy.csv を元に戻しました\n"),
            std::string::npos) << fake::record().log;
}

TEST_F(Review, AnExitDuringTheAnalysisTellsWhatIsKnown) {
  write_text(kDefaultTakeName, late_take());
  fake::Script script = keys_at({{5, kKeyW}}, 10);
  script.loadable_sounds = {"音楽.ogg"};
  fake::reset(script);
  fake_review::reset();
  fake_review::state().analysis_unfinished = true;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_review(kDefaultTakeName), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "take_review: notes=16 matched=none bpm=none first_beat_ms=none confidence=none tempo_map=none lateness_ms=none "
            "spread_ms=none lateness_frames=0 moved=0 misfits=0 moved_by=none written=0\n");
  EXPECT_EQ(file_text(kDefaultTakeName), late_take()) << "W waits for the analysis";
}

TEST_F(Review, TChoosesTheNextTempo) {
  write_text(kDefaultTakeName, late_take());
  const std::string printed = run_printing(keys_at({{5, kKeyT}}, 10));
  EXPECT_TRUE(drawn("text 0,344,ffffff:BPM 120.00"));
  EXPECT_TRUE(drawn("text 0,376,ffffff:T 候補 1/"));
  EXPECT_TRUE(drawn("text 0,376,ffffff:T 候補 2/"));
  const size_t bpm = printed.find(" bpm=");
  ASSERT_NE(bpm, std::string::npos) << printed;
  const std::string second = printed.substr(bpm + 5, printed.find(' ', bpm + 1) - bpm - 5);
  EXPECT_NE(second, "120.00") << "the exit line tells the grid in use";
  EXPECT_TRUE(drawn("text 0,344,ffffff:BPM " + second)) << second;
}

TEST_F(Review, TheMisfitMarksFollowTheGridChosenWithT) {
  // On the beats of 120 BPM but one a sixteenth after the first: some of the tempo's grids
  // explain every note, others leave that one a misfit. Each frame's magenta marks are the misfits
  // of the grid it shows.
  write_text(kDefaultTakeName, "30,2,\r\n37,3,\r\n60,3,\r\n90,4,\r\n120,5,\r\n150,6,\r\n180,7,\r\n210,8,\r\n");
  run_printing(keys_at({{2, kKeyTab}, {5, kKeyT}, {8, kKeyT}, {11, kKeyT}, {14, kKeyT}}, 17));
  std::map<int, int> marks;  // by the presents before the frame
  for (const fake_review::Box& box : fake_review::state().boxes)
    if (box.color == 0xFF00A0) ++marks[box.presents_before];
  int presents = 0, frames_with_misfits = 0;
  std::map<int, bool> misfits_told;
  for (const std::string& event : fake::record().events) {
    if (event == "present") ++presents;
    if (event.find(":はずれ 1") != std::string::npos) misfits_told[presents] = true;
  }
  for (int frame = 0; frame < presents; ++frame) {
    SCOPED_TRACE(frame);
    const auto told = misfits_told.find(frame);
    if (told == misfits_told.end()) {
      EXPECT_EQ(marks.count(frame), 0u);
      continue;
    }
    ++frames_with_misfits;
    EXPECT_EQ(marks[frame], 1);
  }
  EXPECT_GT(frames_with_misfits, 0) << "one of the grids leaves a misfit";
  EXPECT_LT(frames_with_misfits, presents - 2) << "and one explains every note";
}

TEST_F(Review, WithNoSteadyTempoItSaysSoAndOnlyTheLatenessIsTakenOut) {
  write_text(kDefaultTakeName, "33,1,\r\n73,2,\r\n97,3,\r\n153,4,\r\n189,5,\r\n");
  fake::Script script = keys_at({{5, kKeyW}}, 10);
  script.loadable_sounds = {"音楽.ogg"};
  fake::reset(script);
  fake_review::reset();
  fake_review::state().onsets_ms = {500, 1166.7, 1566.7, 2500, 3100};  // five onsets: too few for a tempo
  testing::internal::CaptureStdout();
  run_review(kDefaultTakeName);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" bpm=none first_beat_ms=none "), std::string::npos) << printed;
  EXPECT_NE(printed.find(" lateness_frames=3 moved=5 misfits=0 moved_by=-3:5 written=1"), std::string::npos) << printed;
  EXPECT_TRUE(drawn("text 0,360,ffffff:一定のテンポなし"));
  EXPECT_EQ(file_text(kDefaultTakeName), "30,1,\r\n70,2,\r\n94,3,\r\n150,4,\r\n186,5,\r\n");
}

// As an ordinary user: root writes into a read-only folder.
TEST_F(Review, AReadOnlyFolderShowsTheWriteErrorAndLosesNothing) {
  write_text(kDefaultTakeName, late_take());
  ASSERT_EQ(chmod(".", 0500), 0);
  // The correction stays an unsaved edit: Escape asks, and D quits without it.
  const std::string printed = run_printing(keys_at({{5, kKeyW}, {10, kKeyEscape}, {12, kKeyD}}, 14));
  chmod(".", 0700);
  const std::string told = "5行目: 記録ではありません\n書き込みエラー\n";
  EXPECT_EQ(fake::record().log.substr(0, told.size()), told) << "then, when its thread has tried, the recovery's failure";
  EXPECT_TRUE(drawn("保存していない編集があります"));
  EXPECT_EQ(file_text(kDefaultTakeName), late_take());
  EXPECT_NE(printed.find(" written=0\n"), std::string::npos) << printed;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

// ---- The editor: keys and the mouse by iteration, against the take it saves.

constexpr int kKeyUp = 0xC8, kKeyDown = 0xD0, kKeyCtrl = 0x1D, kKeyS = 0x1F, kKeyZ = 0x2C, kKeyY = 0x15;
constexpr int kKeyV = 0x2F, kKeyC = 0x2E, kKeyA = 0x1E, kKeyM = 0x32, kKeyDelete = 0xD3, kKeyAlt = 0x38;
constexpr int kKeyLeftBracket = 0x1A, kKeyRightBracket = 0x1B, kKeyEnter = 0x1C;
constexpr int kKeyF1 = 0x3B;
int number_key(int lane) { return 0x01 + lane; }

struct Session {
  std::map<int, std::set<int>> keys;  // iteration -> keys down
  std::map<int, MouseState> mouse;    // iteration -> the mouse read then
  int end = 400;                      // the script stops here whatever happened (the test fails if it runs on)
};

MouseState mouse_press(int x, int y, bool release = false) {
  MouseState m;
  m.x = x;
  m.y = y;
  m.left_down = !release;
  m.left_presses = 1;
  m.press_x = x;
  m.press_y = y;
  m.left_releases = release ? 1 : 0;
  return m;
}
MouseState mouse_held(int x, int y) {
  MouseState m;
  m.x = x;
  m.y = y;
  m.left_down = true;
  return m;
}
MouseState mouse_release(int x, int y) {
  MouseState m;
  m.x = x;
  m.y = y;
  m.left_releases = 1;
  return m;
}

// Runs a session on the 120 BPM click track (onsets every 500 ms) unless no_grid; the run must end
// by `end` iterations.
std::string run_session(const Session& session, bool no_grid = false, bool close_is_quit = false,
                        int close_at = -1) {
  fake::Script script;
  script.keys_down = [session](int i) {
    const auto found = session.keys.find(i);
    return found == session.keys.end() ? std::set<int>{} : found->second;
  };
  script.mouse_at = [session](int i) {
    const auto found = session.mouse.find(i);
    return found == session.mouse.end() ? MouseState{} : found->second;
  };
  const int end = session.end;
  script.close_at_iteration = close_at >= 0 ? close_at : end;
  script.close_is_quit = close_is_quit || close_at < 0;  // past the end: the run stops as on a signal
  script.loadable_sounds = {"音楽.ogg"};
  fake::reset(script);
  fake_review::reset();
  fake_review::state().music_seconds = 12;
  if (!no_grid)
    for (int k = 0; k < 24; ++k) fake_review::state().onsets_ms.push_back(500.0 * k);
  testing::internal::CaptureStdout();
  run_review(kDefaultTakeName);
  return testing::internal::GetCapturedStdout();
}

bool ended_before(int iteration) { return fake::record().iterations < iteration; }

const std::string kThreeNotes = "30,2,\r\n60,3,\r\n90,4,\r\n";  // 500, 1000 and 1500 ms

TEST_F(Review, TheCursorMovesByTheDivisionOrAFrame) {
  struct Step {
    int iteration;
    std::set<int> keys;
    int frame;  // the readout after it
  };
  // 120 BPM: a beat is 30 frames, a quarter of it 7.5 (the nearest frame of each point).
  const std::vector<Step> grid_steps = {
      {2, {kKeySpace}, -1},     {3, {kKeyHome}, 0},        {5, {kKeyUp}, 8},         {7, {kKeyUp}, 15},
      {9, {kKeyUp, kKeyLeftShift}, 16},                     {11, {kKeyLeftBracket}, 16},  // thirds: 10 frames
      {13, {kKeyUp}, 20},       {15, {kKeyDown}, 10},      {17, {kKeyRightBracket}, 10},
      {19, {kKeyRightBracket}, 10},                         {21, {kKeyDown}, 5},  // sixths: 5 frames
      {23, {kKeyDown, kKeyLeftShift}, 4},                   {25, {kKeyRight}, 304},
  };
  const std::vector<Step> frame_steps = {
      {2, {kKeySpace}, -1}, {3, {kKeyHome}, 0}, {5, {kKeyUp}, 1}, {7, {kKeyUp}, 2}, {9, {kKeyDown}, 1},
  };
  for (const bool grid : {true, false}) {
    SCOPED_TRACE(grid ? "a grid" : "no grid");
    write_text(kDefaultTakeName, kThreeNotes);
    Session session;
    session.keys[40] = {kKeyEscape};
    session.end = 60;
    for (const Step& step : grid ? grid_steps : frame_steps) session.keys[step.iteration] = step.keys;
    run_session(session, !grid);
    EXPECT_TRUE(ended_before(42)) << "Escape without edits quits";
    const std::vector<int> f = frame_readouts();
    ASSERT_GT(f.size(), 30u);
    for (const Step& step : grid ? grid_steps : frame_steps)
      if (step.frame >= 0) {
        EXPECT_EQ(f[static_cast<size_t>(step.iteration)], step.frame) << "iteration " << step.iteration;
      }
    if (grid) {
      EXPECT_TRUE(drawn("分割 1/6"));
      EXPECT_TRUE(drawn("分割 1/3"));
    }
  }
}

TEST_F(Review, NumberKeysToggleAtTheCursorAndAddWhereTheMusicIsHeard) {
  write_text(kDefaultTakeName, kThreeNotes);
  Session session;
  session.keys = {
      {2, {kKeySpace}}, {3, {kKeyHome}},
      {5, {kKeyUp}},                                     // frame 8
      {7, {number_key(6)}},                              // adds 8,6
      {9, {kKeyUp}}, {11, {kKeyUp}}, {13, {kKeyUp}},     // frame 30: the note in lane 2
      {15, {number_key(7)}},                             // moves it to lane 7
      {17, {kKeyUp}}, {19, {kKeyUp}}, {21, {kKeyUp}}, {23, {kKeyUp}},  // frame 60: lane 3
      {25, {number_key(3)}},                             // takes it away
      {27, {kKeySpace}},                                 // plays from frame 60
      {44, {number_key(1)}},                             // heard about frame 77: the nearest quarter point is 75
      {48, {kKeyCtrl, kKeyS}}, {50, {kKeyEscape}},
  };
  session.end = 80;
  run_session(session);
  EXPECT_TRUE(ended_before(52));
  const std::vector<int> f = frame_readouts();
  ASSERT_GT(f.size(), 44u);
  EXPECT_NEAR(f[44], 77, 1);
  EXPECT_EQ(file_text(kDefaultTakeName), "8,6,\r\n30,7,\r\n75,1,\r\n90,4,\r\n");
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), kThreeNotes);
  EXPECT_FALSE(std::filesystem::exists("Normal_Easy.csv.recovery")) << "a save takes the recovery away";
  // The music resumed at 27 with the hits of the notes as edited then.
  const PcmBuffer& pcm = *fake_review::state().voices.back().pcm;
  const int16_t first = make_hit_sound()[0];
  EXPECT_EQ(pcm[static_cast<size_t>(note_sample(8) * 2)], first) << "the added note ticks";
  EXPECT_EQ(pcm[static_cast<size_t>(note_sample(30) * 2)], first);
  EXPECT_EQ(pcm[static_cast<size_t>(note_sample(60) * 2)], 0) << "the note taken away does not";
}

TEST_F(Review, RecordsSharingAFrameOpenUnsavedAndASaveCleansThem) {
  write_text(kDefaultTakeName, "30,2,\r\n30,5,\r\n60,3,\r\n60,3,\r\n90,4,\r\n");
  Session session;
  session.keys = {{6, {kKeyCtrl, kKeyS}}, {8, {kKeyEscape}}};
  session.end = 30;
  run_session(session);
  EXPECT_NE(fake::record().log.find("同じフレームのノート 2 個を除きました"), std::string::npos) << fake::record().log;
  EXPECT_TRUE(drawn(":未保存")) << "the take as opened is not the file";
  EXPECT_TRUE(ended_before(12)) << "saved, Escape quits without asking";
  EXPECT_EQ(file_text(kDefaultTakeName), kThreeNotes) << "the first record of each frame stays";
}

TEST_F(Review, EnterAddsANoteByTheRecordersRuleAtTheCursor) {
  write_text(kDefaultTakeName, kThreeNotes);
  Session session;
  session.keys = {{2, {kKeySpace}}, {3, {kKeyRight}}, {5, {kKeyEnter}}, {7, {kKeyCtrl, kKeyS}}, {9, {kKeyEscape}}};
  session.end = 30;
  run_session(session);
  const std::string text = file_text(kDefaultTakeName);
  ASSERT_EQ(text.compare(0, kThreeNotes.size(), kThreeNotes), 0) << text;
  const std::string added = text.substr(kThreeNotes.size());
  ASSERT_EQ(added.size(), 8u) << text;
  EXPECT_EQ(added.compare(0, 4, "302,"), 0) << text;  // 5 s on from the pause at frame 2
  const int lane = added[4] - '0';
  EXPECT_NE(lane, 4) << "not the lane before";
  EXPECT_NE(lane, 3) << "nor a neighbour of it";
  EXPECT_NE(lane, 5);
}

// Paused at frame 0 the notes of kThreeNotes are drawn at y 200, 0 (cut) and below: lane 2's
// note at (220, 200), lane 3's at (260, 0). Shown at 600 ms (frame 36) they sit 240 px higher up.
TEST_F(Review, ClickShiftClickBoxAndDragSelectAndMove) {
  write_text(kDefaultTakeName, "30,2,\r\n45,3,\r\n60,4,\r\n75,5,\r\n");  // y 200, 100, 0, -100 at 0 ms
  Session session;
  session.keys = {{2, {kKeySpace}}, {3, {kKeyHome}}};
  // A click on lane 3's note selects it alone; a drag from it, one lane right and 80 px up
  // (200 ms: 12 frames, 57 onto the nearest quarter point 60), moves it: 60,4 is replaced.
  session.mouse[5] = mouse_press(260, 100, true);
  session.mouse[7] = mouse_press(260, 100);
  session.mouse[8] = mouse_held(280, 60);
  session.mouse[9] = mouse_release(300, 20);
  // A box over lanes 1-2 from y 300 to 150 takes lane 2's note alone; Shift+click adds the moved one;
  // M mirrors both.
  session.mouse[12] = mouse_press(165, 300);
  session.mouse[13] = mouse_held(230, 150);
  session.mouse[14] = mouse_release(230, 150);
  session.mouse[16] = mouse_press(300, 0, true);  // lane 4 at y 0: the note moved to 60
  session.keys[16] = {kKeyLeftShift};
  session.keys[18] = {kKeyM};
  // A drag with Alt from the first of them, 30 px up (75 ms): both by 5 frames, off the grid.
  session.mouse[20] = mouse_press(420, 200);
  session.mouse[21] = mouse_held(420, 185);
  session.mouse[22] = mouse_release(420, 170);
  session.keys[20] = session.keys[21] = session.keys[22] = {kKeyAlt};
  session.keys[24] = {kKeyCtrl, kKeyS};
  session.keys[26] = {kKeyEscape};
  session.end = 50;
  run_session(session);
  EXPECT_TRUE(ended_before(28));
  EXPECT_EQ(file_text(kDefaultTakeName), "35,7,\r\n65,5,\r\n75,5,\r\n");
  // The selection is drawn: white outlines around the two notes in the frames after the box.
  int outlined = 0;
  for (const fake_review::Box& box : fake_review::state().boxes)
    if (box.presents_before == 17 && box.color == 0xFFFFFF && box.x2 - box.x1 == kLaneWidth - 3) ++outlined;
  EXPECT_EQ(outlined, 2);
  // While the first drag is held at (280, 60) its ghost shows where the note would land: lane 4,
  // 40 px up (6 frames: 51, onto the quarter point 53, drawn at y 47).
  std::vector<fake_review::Box> ghosts;
  for (const fake_review::Box& box : fake_review::state().boxes)
    if (box.presents_before == 8 && box.color == 0xA0A0A0) ghosts.push_back(box);
  ASSERT_EQ(ghosts.size(), 1u);
  EXPECT_EQ(ghosts[0].x1, kLanesLeft + 3 * kLaneWidth + 3);
  EXPECT_EQ((ghosts[0].y1 + ghosts[0].y2) / 2, 47);
}

TEST_F(Review, UndoAndRedoRunBackToTheTakeAsOpened) {
  write_text(kDefaultTakeName, kThreeNotes);
  Session session;
  session.keys = {
      {2, {kKeySpace}}, {3, {kKeyHome}},
      {5, {number_key(1)}}, {7, {kKeyCtrl, kKeyA}}, {9, {kKeyM}}, {11, {kKeyDelete}},
      {13, {kKeyCtrl, kKeyZ}}, {15, {kKeyCtrl, kKeyZ}}, {17, {kKeyCtrl, kKeyZ}}, {19, {kKeyCtrl, kKeyZ}},
      {21, {kKeyEscape}},  // back at the take as opened: nothing to ask
  };
  session.end = 40;
  run_session(session);
  EXPECT_TRUE(ended_before(23));
  EXPECT_EQ(file_text(kDefaultTakeName), kThreeNotes);

  session.keys[21] = {kKeyCtrl, kKeyY};  // redo the note at frame 0, then save
  session.keys[23] = {kKeyCtrl, kKeyLeftShift, kKeyZ};  // and the mirror with Ctrl+Shift+Z
  session.keys[25] = {kKeyCtrl, kKeyS};
  session.keys[27] = {kKeyEscape};
  run_session(session);
  EXPECT_TRUE(ended_before(29));
  EXPECT_EQ(file_text(kDefaultTakeName), "0,8,\r\n30,7,\r\n60,6,\r\n90,5,\r\n") << fake::record().log;
}

TEST_F(Review, EscapeAndTheCloseButtonAskBeforeUnsavedEditsAreLost) {
  struct Case {
    const char* name;
    bool by_close;       // the window's close button instead of Escape
    std::set<int> answer;  // keys at iteration 12
    MouseState click;      // or a click then
    bool ends;
    const char* take_after;
    bool recovery_after;
  };
  const std::string added = "0,1,\r\n" + kThreeNotes;
  const std::vector<Case> cases = {
      {"Escape, S saves", false, {kKeyS}, {}, true, added.c_str(), false},
      {"Escape, D discards", false, {kKeyD}, {}, true, kThreeNotes.c_str(), false},
      {"Escape, Escape goes back", false, {kKeyEscape}, {}, false, kThreeNotes.c_str(), true},
      {"close, a click on discard", true, {}, mouse_press(320, 256, true), true, kThreeNotes.c_str(), false},
      {"close, a click on save", true, {}, mouse_press(200, 256, true), true, added.c_str(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove("Normal_Easy.tapped-1.csv");
    write_text(kDefaultTakeName, kThreeNotes);
    Session session;
    session.keys = {{2, {kKeySpace}}, {3, {kKeyHome}}, {5, {number_key(1)}}, {12, c.answer}};
    if (!c.by_close) session.keys[8] = {kKeyEscape};
    session.mouse[12] = c.click;
    session.end = 60;
    run_session(session, false, false, c.by_close ? 8 : -1);
    EXPECT_TRUE(drawn("保存していない編集があります"));
    EXPECT_EQ(ended_before(20), c.ends);
    EXPECT_EQ(file_text(kDefaultTakeName), c.take_after);
    EXPECT_EQ(std::filesystem::exists("Normal_Easy.csv.recovery"), c.recovery_after);
    const auto& events = fake::record().events;
    EXPECT_EQ(std::count(events.begin(), events.end(), "keep_open"), c.by_close || !c.ends ? 1 : 0)
        << "asked to stay open by the close button, or at the script's end";
  }
}

TEST_F(Review, AQuitKeepsTheEditsAndTheNextRunBringsThemBack) {
  write_text(kDefaultTakeName, kThreeNotes);
  Session session;
  session.keys = {{2, {kKeySpace}}, {3, {kKeyHome}}, {5, {number_key(1)}}, {7, {kKeyUp}}, {9, {number_key(5)}}};
  session.end = 12;  // a signal: no question, no save
  run_session(session, false, true);
  EXPECT_FALSE(drawn("保存していない編集があります"));
  EXPECT_EQ(file_text(kDefaultTakeName), kThreeNotes) << "the take itself is never written by the recovery";
  ASSERT_TRUE(std::filesystem::exists("Normal_Easy.csv.recovery"));

  // The next run opens with the edits back and says so; one undo is the take on disk again.
  session.keys = {{2, {kKeySpace}}, {4, {kKeyCtrl, kKeyS}}, {6, {kKeyCtrl, kKeyZ}}, {8, {kKeyCtrl, kKeyS}},
                  {10, {kKeyEscape}}};
  session.end = 30;
  run_session(session);
  EXPECT_NE(fake::record().log.find("編集を戻しました"), std::string::npos) << fake::record().log;
  EXPECT_TRUE(ended_before(12));
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), kThreeNotes);
  EXPECT_EQ(file_text(kDefaultTakeName), kThreeNotes) << "the undo, saved";
  EXPECT_FALSE(std::filesystem::exists("Normal_Easy.csv.recovery"));
}

TEST_F(Review, PasteAtTheCursorAndTheHelpOverlay) {
  write_text(kDefaultTakeName, kThreeNotes);
  Session session;
  session.keys = {{2, {kKeySpace}}, {3, {kKeyHome}}, {5, {kKeyCtrl, kKeyA}}, {7, {kKeyCtrl, kKeyC}},
                  {9, {kKeyRight}},  // frame 300
                  {11, {kKeyCtrl, kKeyV}}, {13, {kKeyF1}}, {15, {kKeyEscape}},  // Escape closes the help
                  {17, {kKeyCtrl, kKeyS}}, {19, {kKeyEscape}}};
  session.end = 40;
  run_session(session);
  EXPECT_TRUE(ended_before(21));
  EXPECT_EQ(file_text(kDefaultTakeName), kThreeNotes + "300,2,\r\n330,3,\r\n360,4,\r\n");
  int help_frames = 0;
  int present = 0;
  for (const std::string& e : fake::record().events) {
    if (e == "present") ++present;
    if (e.find("キー一覧") != std::string::npos) {
      ++help_frames;
      EXPECT_TRUE(present >= 13 && present < 15) << present;
    }
  }
  EXPECT_EQ(help_frames, 2);
}


// The grid's lines across the lanes in one frame, and where the judgement line was.
struct FrameLines {
  std::vector<int> beats;  // y of each bar or beat line, top down
  int judgement = -1;
};

FrameLines lines_in_frame(int present) {
  FrameLines found;
  for (const fake_review::Box& box : fake_review::state().boxes) {
    if (box.presents_before != present) continue;
    if (box.y2 - box.y1 == 1 && box.x1 == kLanesLeft + 1 && (box.color == 0x484888 || box.color == 0x9696FF))
      found.beats.push_back(box.y1);
    if (box.color == 0xFFFF00 && box.x1 == kLanesLeft && box.x2 == kLanesLeft + kLaneCount * kLaneWidth + 1)
      found.judgement = box.y1;
  }
  std::sort(found.beats.begin(), found.beats.end());
  return found;
}

int beat_spacing(const FrameLines& lines) {
  EXPECT_GE(lines.beats.size(), 2u);
  return lines.beats.size() < 2 ? 0 : lines.beats[1] - lines.beats[0];
}

TEST_F(Review, ZoomKeysTheWheelAResizeAndAClickInTheOverview) {
  unsetenv("TAKE_REVIEW_WINDOW");  // the size the platform picks
  write_text(kDefaultTakeName, late_take());
  // Paused at once, so the lines stand still; keypad + (closer), - (further).
  fake::Script script = keys_at({{1, kKeySpace}, {5, 0x4E}, {8, 0x0C}}, 30);
  script.mouse_at = [](int i) {
    MouseState mouse;
    if (i == 11) mouse.wheel = -2;
    if (i == 20) {  // the middle of the overview of a 1280 x 720 window: x 160..1175, y 686..713
      mouse.left_presses = 1;
      mouse.press_x = 160 + 1015 / 2;
      mouse.press_y = 700;
    }
    return mouse;
  };
  script.resize_before[15] = {1280, 720};
  run_printing(script);
  EXPECT_EQ(fake::record().events.front(), "resizable 0x0") << "asked for before the start";
  struct Step {
    int frame;
    int spacing;  // 500 ms at the scale in use
    int judgement;
  };
  const Step steps[] = {
      {3, 200, 400},   // 0.4 px/ms
      {6, 283, 400},   // one step closer
      {9, 200, 400},   // and back
      {12, 100, 400},  // two wheel steps further: half the scale
      {16, 100, 640},  // a taller window: the same scale, the judgement line 80 px above its bottom
  };
  for (const Step& step : steps) {
    const FrameLines lines = lines_in_frame(step.frame);
    EXPECT_NEAR(beat_spacing(lines), step.spacing, 1) << "frame " << step.frame;
    EXPECT_EQ(lines.judgement, step.judgement) << "frame " << step.frame;
  }
  // The click moved the music to the middle of its 12 s.
  const std::vector<int> f = frame_readouts();
  ASSERT_GT(f.size(), 21u);
  EXPECT_NEAR(f[20] / 60.0, 6.0, 0.05) << "the frame readout after the click";
  EXPECT_LE(f[19], 2) << "before it the music stood near the start";
  // The overview's cursor follows: the white mark in the strip at the heard position.
  std::vector<int> cursor_x;
  for (const fake_review::Box& box : fake_review::state().boxes)
    if (box.presents_before == 21 && box.color == 0xFFFFFF && box.y1 == 686 && box.x2 - box.x1 == 1) cursor_x.push_back(box.x1);
  // Paused, the cursor settles on the nearest frame: within a pixel of the click.
  ASSERT_EQ(cursor_x.size(), 1u);
  EXPECT_NEAR(cursor_x[0], 160 + 1015 / 2, 1) << "the cursor where the click was";
}

TEST(Lanes, BarsBeatsAndTheDivisionBetween) {
  fake::reset(fake::Script{});
  fake_review::reset();
  // 120 BPM from 0, at 2000 ms, a tenth of the default scale so 11 s are in sight: bars at 0, 2000, 4000, ... ms.
  LaneView view;
  view.pixels_per_ms = kPixelsPerMs / 10;
  draw_lanes({}, 2000, steady_map(0, 120), {}, view, 2);
  std::map<uint32_t, std::vector<int>> lines;
  for (const fake_review::Box& box : fake_review::state().boxes)
    if (box.y2 - box.y1 == 1 && box.x1 == kLanesLeft + 1) lines[box.color].push_back(box.y1);
  std::vector<int> bars, beats, halves;
  for (int ms = 0; ms <= 12000; ms += 250) {
    const int y = note_center_y(ms, 2000, view);
    if (y < view.top || y >= view.bottom) continue;
    (ms % 2000 == 0 ? bars : ms % 500 == 0 ? beats : halves).push_back(y);  // drawn in time order
  }
  EXPECT_EQ(lines[0x9696FF], bars);
  EXPECT_EQ(lines[0x484888], beats);
  EXPECT_EQ(lines[0x2C2C4C], halves);
  // Bar n's number left of the lanes, at its line: bar 1 at 0 ms ... bar 6 at 10 s.
  for (int bar = 2; bar <= 6; ++bar) {
    const std::string text = "text 148," + std::to_string(note_center_y((bar - 1) * 2000.0, 2000, view) - 8) +
                             ",aaaaff:" + std::to_string(bar);
    EXPECT_NE(std::find(fake::record().texts.begin(), fake::record().texts.end(), text), fake::record().texts.end())
        << text;
  }
}

TEST(Lanes, BeatLinesAndMisfitsAreDrawn) {
  fake::reset(fake::Script{});
  fake_review::reset();
  // 60 BPM from 450 ms; a note on a beat and one that no division explains.
  draw_lanes({{45, 2, 1}, {62, 5, 2}}, 500, steady_map(450, 60), {1, 0});
  std::vector<int> lines, marks;
  for (const fake_review::Box& box : fake_review::state().boxes) {
    if (box.y2 - box.y1 == 1 && box.x2 - box.x1 == kLaneCount * kLaneWidth - 1) lines.push_back(box.y1);
    if (box.color == 0xFF00A0) marks.push_back(box.x1);
  }
  // In sight from 100 ms back (the lanes under the line) to 1000 ms ahead: beats at 450 and 1450 ms.
  EXPECT_EQ(lines, (std::vector<int>{note_center_y(450, 500), note_center_y(1450, 500)}));
  EXPECT_EQ(marks, (std::vector<int>{lane_left(5) + 1}));
}

}  // namespace
