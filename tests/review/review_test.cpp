// The review program against the scripted platform: what the user sees and hears, and where.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/input.h"
#include "review/hits.h"
#include "review/lanes.h"
#include "review/review.h"
#include "review/tempo.h"
#include "tests/core/fake_platform.h"
#include "tests/review/fake_review.h"

namespace {

constexpr int kKeyTab = 0x0F, kKeyHome = 0xC7, kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyDown = 0xD0;
constexpr int kKeyLeftShift = 0x2A;
constexpr int kKeyT = 0x14, kKeyW = 0x11, kKeyU = 0x16;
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
  static void write(const std::string& name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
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
std::vector<int> frame_readouts() {
  std::vector<int> frames;
  const std::string prefix = "text 540,450,00ffff:";
  for (const std::string& t : fake::record().texts)
    if (t.compare(0, prefix.size(), prefix) == 0) frames.push_back(std::atoi(t.c_str() + prefix.size()));
  return frames;
}

TEST_F(Review, HitSoundsAtTheNotesSamplesAndNowhereElse) {
  write(kDefaultTakeName, "30,1,\r\n90,5,\r\n");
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
  write(kDefaultTakeName, "1,1,\nabc\n2,9,\n-7,3,\n3,3,\n99999999999,2,\n");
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
  write(kDefaultTakeName, text);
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
    else if (c.take_text) write(kDefaultTakeName, c.take_text);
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
  write(kDefaultTakeName, "1,1,\r\n");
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
  write("Normal_Easy.csv.bak", "1,1,\r\n2,3,\r\n");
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
    if (box.color != kNoteColor || box.y2 - box.y1 != kNoteHeight) continue;
    const int present = box.presents_before;
    ASSERT_LT(present, static_cast<int>(frames.size()));
    const double now_ms = frames[static_cast<size_t>(present)] * 1000.0 / 60.0;  // the readout truncates: up to a frame behind
    const int center = (box.y1 + box.y2) / 2;
    const int position = (box.x1 - kLanesLeft) / kLaneWidth + 1;
    const bool matches = std::any_of(notes.begin(), notes.end(), [&](const TakeNote& n) {
      const int y = note_center_y(note_ms(n.frame), now_ms);
      return n.position == position && center >= y && center <= y + 7;  // up to one frame (6.7 px) lower
    });
    EXPECT_TRUE(matches) << "note box at x " << box.x1 << " y " << center << " in frame " << present
                         << " (readout " << frames[static_cast<size_t>(present)] << ")";
    ++checked;
  }
  EXPECT_GT(checked, 100);
}

TEST_F(Review, PauseMoveAndRestartKeepPictureAndSoundTogether) {
  std::string text;
  std::vector<TakeNote> notes;
  for (int k = 1; k < 36; ++k) {
    text += std::to_string(15 * k) + "," + std::to_string(k % 8 + 1) + ",\r\n";
    notes.push_back({15 * k, k % 8 + 1, k});
  }
  write(kDefaultTakeName, text);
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

TEST_F(Review, HoldingDownPlaysSlowerAndThePictureFollows) {
  std::string text;
  std::vector<TakeNote> notes;
  for (int k = 1; k < 30; ++k) {
    text += std::to_string(20 * k) + "," + std::to_string(k % 8 + 1) + ",\r\n";
    notes.push_back({20 * k, k % 8 + 1, k});
  }
  write(kDefaultTakeName, text);
  fake::Script script;
  // Down from 60 to 119 (0.5x), Shift+Down from 150 to 209 (0.75x), a move at 180 while slowed, Escape at 240.
  script.keys_down = [](int i) {
    std::set<int> keys;
    if (i >= 60 && i < 120) keys.insert(kKeyDown);
    if (i >= 150 && i < 210) keys.insert({kKeyDown, kKeyLeftShift});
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
  write(kDefaultTakeName, "30,1,\r\n60,2,\r\n90,3,\r\n");  // notes at 500, 1000, 1500 ms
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

std::string file_text(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Keys by iteration: the analysis of the fake platform has finished by the first.
fake::Script keys_at(std::map<int, int> keys, int escape_at) {
  fake::Script script;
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
    text += std::to_string(30 * k + 3) + "," + std::to_string(k % 8 + 1) + ",\r\n";
    if (k == 4) text += "a note to myself\r\n";
  }
  return text;
}

std::string on_the_beats() {
  std::string text;
  for (int k = 1; k <= 16; ++k) text += std::to_string(30 * k) + "," + std::to_string(k % 8 + 1) + ",\r\n";
  return text;
}

std::string run_printing(fake::Script script, const char* take = kDefaultTakeName) {
  script.loadable_sounds = {"音楽.ogg"};
  fake::reset(script);
  fake_review::reset();
  fake_review::state().music_seconds = 12;
  for (int k = 0; k < 24; ++k) fake_review::state().onsets_ms.push_back(500.0 * k);
  testing::internal::CaptureStdout();
  run_review(take);
  return testing::internal::GetCapturedStdout();
}

bool drawn(const std::string& text) {
  const auto& texts = fake::record().texts;
  return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return t.find(text) != std::string::npos; });
}

TEST_F(Review, TheGridTheLatenessAndTheChangeOnScreenAndOnStdout) {
  write(kDefaultTakeName, late_take());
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
        box.x2 == kLanesLeft + kLaneCount * kLaneWidth)
      lines.push_back(box.y1);
  // The analysis finishes in the first iteration of the fake platform, so its lines are there from the first frame.
  EXPECT_EQ(lines, (std::vector<int>{note_center_y(0, 0), note_center_y(500, 0), note_center_y(1000, 0)}));
}

TEST_F(Review, WWritesTheCorrectedTakeKeepsTheTappedOneAndUUndoes) {
  write(kDefaultTakeName, late_take());
  write("Normal_Easy.csv.bak", "1,1,\r\n");
  std::string printed = run_printing(keys_at({{5, kKeyW}}, 10));
  EXPECT_EQ(file_text(kDefaultTakeName), on_the_beats());
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), late_take());
  EXPECT_EQ(file_text("Normal_Easy.csv.bak"), "1,1,\r\n");
  EXPECT_EQ(fake::record().log, "5行目: 記録ではありません\nNormal_Easy.csv に書き込みました\n元のテイク: Normal_Easy.tapped-1.csv\n");
  EXPECT_NE(printed.find(" written=1\n"), std::string::npos) << printed;

  // A later run on the tapped take, written and undone: the kept copy of the first run stays as it was.
  printed = run_printing(keys_at({{5, kKeyW}, {8, kKeyU}}, 12), "Normal_Easy.tapped-1.csv");
  EXPECT_EQ(file_text(kDefaultTakeName), on_the_beats()) << "undo puts back what the note file held";
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), late_take());
  EXPECT_EQ(file_text("Normal_Easy.tapped-2.csv"), on_the_beats());
  EXPECT_NE(fake::record().log.find("Normal_Easy.csv を元に戻しました\n"), std::string::npos) << fake::record().log;

  // A take already on the grid: nothing to write.
  run_printing(keys_at({{5, kKeyW}}, 10));
  EXPECT_NE(fake::record().log.find("動かすノートがありません\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists("Normal_Easy.tapped-3.csv"));
}

TEST_F(Review, TChoosesTheNextTempo) {
  write(kDefaultTakeName, late_take());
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

TEST_F(Review, WithNoSteadyTempoItSaysSoAndOnlyTheLatenessIsTakenOut) {
  write(kDefaultTakeName, "33,1,\r\n73,2,\r\n97,3,\r\n153,4,\r\n189,5,\r\n");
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
  write(kDefaultTakeName, late_take());
  ASSERT_EQ(chmod(".", 0500), 0);
  const std::string printed = run_printing(keys_at({{5, kKeyW}}, 10));
  chmod(".", 0700);
  EXPECT_EQ(fake::record().log, "5行目: 記録ではありません\n書き込みエラー\n");
  EXPECT_EQ(file_text(kDefaultTakeName), late_take());
  EXPECT_NE(printed.find(" written=0\n"), std::string::npos) << printed;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(".")) files += entry.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(Lanes, BeatLinesAndMisfitsAreDrawn) {
  fake::reset(fake::Script{});
  fake_review::reset();
  // 60 BPM from 450 ms; a note on a beat and one that no division explains.
  draw_lanes({{45, 2, 1}, {62, 5, 2}}, 500, Grid{60, 450, {}}, {1, 0});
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
