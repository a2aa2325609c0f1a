// The main loop: start-up paths, note capture through the loop, readouts and the skip test.
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "tests/core/test_support.h"

namespace {

using KeySet = std::set<int>;

std::function<KeySet(int)> keys_at(std::map<int, KeySet> by_iteration) {
  return [by_iteration](int i) {
    auto found = by_iteration.find(i);
    return found == by_iteration.end() ? KeySet{} : found->second;
  };
}

std::function<KeySet(int)> escape_at(int iteration, std::map<int, KeySet> others = {}) {
  return [=](int i) {
    if (i >= iteration) return KeySet{kKeyEscape};
    auto found = others.find(i);
    return found == others.end() ? KeySet{} : found->second;
  };
}

// Frames of the records in the note file, in order.
std::vector<int> recorded_frames(const std::string& file) {
  std::vector<int> frames;
  std::regex line("(-?\\d+),([1-8]),\r\n");
  for (auto it = std::sregex_iterator(file.begin(), file.end(), line); it != std::sregex_iterator(); ++it)
    frames.push_back(std::stoi((*it)[1]));
  return frames;
}

using RecorderTest = InTempFolder;

TEST_F(RecorderTest, PressInFirstIterationIsFrameMinusFiveAndEchoed) {
  fake::Script script;
  script.keys_down = escape_at(3, {{0, {kKeySpace}}});
  EXPECT_EQ(run_music(script), 0);
  const std::string notes = read_file(kNoteFileName);
  ASSERT_TRUE(std::regex_match(notes, std::regex("-5,[1-8],\r\n"))) << notes;
  EXPECT_EQ(fake::record().log, "[" + notes.substr(0, notes.size() - 2) + "]\n");
}

TEST_F(RecorderTest, FramesFollowTheIterationOfEachNewPress) {
  fake::Script script;
  // Held from 10 to 14 (one record), released, pressed again at 20 and at 21 after a one-iteration gap.
  std::map<int, KeySet> keys;
  for (int i = 10; i < 15; ++i) keys[i] = {kKeySpace};
  keys[20] = {kKeySpace};
  keys[22] = {kKeySpace};
  script.keys_down = escape_at(30, keys);
  EXPECT_EQ(run_music(script), 0);
  EXPECT_EQ(recorded_frames(read_file(kNoteFileName)), (std::vector<int>{5, 15, 17}));
}

TEST_F(RecorderTest, EscapeWithSpaceInTheSameIterationWritesNothing) {
  fake::Script script;
  script.keys_down = [](int) { return KeySet{kKeyEscape, kKeySpace}; };
  EXPECT_EQ(run_music(script), 0);
  EXPECT_EQ(read_file(kNoteFileName), "");
  EXPECT_EQ(fake::record().presents, 0);
  EXPECT_EQ(fake::record().events.back(), "end");
}

TEST_F(RecorderTest, ClosedWindowEndsTheRunWithEveryRecordKept) {
  fake::Script script;
  script.keys_down = keys_at({{1, {kKeySpace}}, {3, {kKeySpace}}});
  script.close_at_iteration = 5;
  EXPECT_EQ(run_music(script), 0);
  EXPECT_EQ(recorded_frames(read_file(kNoteFileName)), (std::vector<int>{-4, -2}));
  EXPECT_EQ(fake::record().events.back(), "end");
}

TEST_F(RecorderTest, FirstPresentedFrameShowsReadoutsInCyan) {
  fake::Script script;
  script.keys_down = escape_at(2);
  run_music(script);
  const auto& events = fake::record().events;
  auto present = std::find(events.begin(), events.end(), "present");
  ASSERT_NE(present, events.end());
  EXPECT_NE(std::find(events.begin(), present, "text 540,465,00ffff:FPS[0.00]"), present);
  EXPECT_NE(std::find(events.begin(), present, "text 540,450,00ffff:    0[ﾌﾚｰﾑ]"), present);
}

TEST_F(RecorderTest, StartUpFailuresEndWithTheirStatusAndLeaveTheNoteFileAlone) {
  struct Case {
    const char* name;
    int start_result, back_buffer_result;
    int expected_status;
  };
  for (const Case& c : {Case{"platform fails", -1, 0, -1}, Case{"back buffer fails", 0, -1, -1}}) {
    {
      std::ofstream previous(kNoteFileName, std::ios::binary);
      previous << "1,2,\r\n";
    }
    fake::Script script;
    script.start_result = c.start_result;
    script.back_buffer_result = c.back_buffer_result;
    EXPECT_EQ(run_music(script), c.expected_status) << c.name;
    EXPECT_EQ(read_file(kNoteFileName), "1,2,\r\n") << c.name;
    EXPECT_FALSE(std::filesystem::exists(kNoteBackupName)) << c.name;
    EXPECT_EQ(fake::record().presents, 0) << c.name;
  }
}

TEST_F(RecorderTest, NoMusicShowsTheMessageWaitsAndLeavesAnEmptyFile) {
  fake::Script script;
  script.loadable_sounds = {"nothing"};
  EXPECT_EQ(run_music(script), 0);
  const auto& r = fake::record();
  EXPECT_EQ(r.sound_calls, (std::vector<std::string>{"load 音楽.ogg", "load 音楽.mp3", "load 音楽.wav"}));
  const std::vector<std::string> tail(r.events.end() - 4, r.events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"log:音楽ファイルが開けません\n", "present", "wait_key", "end"}));
  EXPECT_TRUE(std::filesystem::exists(kNoteFileName));
  EXPECT_EQ(read_file(kNoteFileName), "");
}

TEST_F(RecorderTest, PreviousTakeIsKeptAsBackupAndANewEmptyFileStarts) {
  {
    std::ofstream previous(kNoteFileName, std::ios::binary);
    previous << "100,3,\r\n";
    std::ofstream older(kNoteBackupName, std::ios::binary);
    older << "old";
  }
  fake::Script script;
  script.keys_down = escape_at(0);
  EXPECT_EQ(run_music(script), 0);
  EXPECT_EQ(read_file(kNoteBackupName), "100,3,\r\n");
  EXPECT_EQ(read_file(kNoteFileName), "");

  // An empty previous file is not worth keeping: the backup stays as it was.
  EXPECT_EQ(run_music(script), 0);
  EXPECT_EQ(read_file(kNoteBackupName), "100,3,\r\n");
}

TEST_F(RecorderTest, UnwritableFolderShowsWriteErrorAndKeepsThePreviousTake) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  {
    std::ofstream previous(kNoteFileName, std::ios::binary);
    previous << "7,1,\r\n";
  }
  chmod(".", 0555);
  fake::Script script;
  EXPECT_EQ(run_music(script), 0);
  chmod(".", 0755);
  EXPECT_EQ(read_file(kNoteFileName), "7,1,\r\n");
  const auto& events = fake::record().events;
  const std::vector<std::string> tail(events.end() - 4, events.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"log:書き込みエラー", "present", "wait_key", "end"}));
  EXPECT_TRUE(fake::record().sound_calls.empty());
}

TEST_F(RecorderTest, BackupThatCannotBeMadeStopsTheRunWithTheFileUntouched) {
  // A directory in the backup's place makes the rename fail, as root too.
  std::filesystem::create_directory(kNoteBackupName);
  std::filesystem::create_directory(std::string(kNoteBackupName) + "/keep");
  {
    std::ofstream previous(kNoteFileName, std::ios::binary);
    previous << "7,1,\r\n";
  }
  fake::Script script;
  EXPECT_EQ(run_music(script), 0);
  EXPECT_EQ(read_file(kNoteFileName), "7,1,\r\n");
  EXPECT_NE(fake::record().log.find("書き込みエラー"), std::string::npos);
  EXPECT_TRUE(fake::record().sound_calls.empty());
}

// Something other than a regular file in the note file's place: the run stops with the
// message and the thing stays as it was, neither renamed nor opened for good.
TEST_F(RecorderTest, NoteFileThatIsNotARegularFileShowsWriteErrorAndIsLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> make;
    std::function<bool(const std::filesystem::file_status&)> still_there;
  };
  const Case cases[] = {
      {"directory",
       [] {
         std::filesystem::create_directory(kNoteFileName);
         std::ofstream(std::string(kNoteFileName) + "/inside") << "x";
       },
       [](const std::filesystem::file_status& s) {
         return std::filesystem::is_directory(s) && std::filesystem::exists(std::string(kNoteFileName) + "/inside");
       }},
      {"FIFO", [] { ASSERT_EQ(mkfifo(kNoteFileName, 0644), 0); },
       [](const std::filesystem::file_status& s) { return std::filesystem::is_fifo(s); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(kNoteFileName);
    std::filesystem::remove_all(kNoteBackupName);
    c.make();
    // Should the recorder wait for a reader of the FIFO, one comes after two seconds, so
    // the fault shows as a failed check here rather than a test that never ends.
    std::atomic<bool> done{false};
    std::thread reader([&] {
      for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (done) return;
      const int fd = open(kNoteFileName, O_RDONLY | O_NONBLOCK);
      while (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (fd >= 0) close(fd);
    });
    fake::Script script;
    script.keys_down = escape_at(3, {{0, {kKeySpace}}});
    EXPECT_EQ(run_music(script), 0);
    done = true;
    reader.join();
    EXPECT_TRUE(c.still_there(std::filesystem::symlink_status(kNoteFileName)));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(kNoteBackupName)));
    const auto& events = fake::record().events;
    const std::vector<std::string> tail(events.end() - std::min<size_t>(4, events.size()), events.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"log:書き込みエラー", "present", "wait_key", "end"}));
    EXPECT_TRUE(fake::record().sound_calls.empty());
  }
}

TEST_F(RecorderTest, FailedWritesShowTheErrorOnceAndTheRunGoesOn) {
  // A file-size limit of 0 makes every write fail, as a full disk does (EFBIG for ENOSPC).
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{0, 0};
    setrlimit(RLIMIT_FSIZE, &limit);
    fake::Script script;
    script.keys_down = escape_at(10, {{2, {kKeySpace}}, {5, {kKeySpace}}});
    const bool ran = run_music(script) == 0;
    const std::string& log = fake::record().log;
    const bool error_once = log.find("書き込みエラー") != std::string::npos &&
                            log.find("書き込みエラー") == log.rfind("書き込みエラー");
    const bool both_echoed = log.find("[0,") != std::string::npos && log.find("[-3,") != std::string::npos;
    _exit(ran && error_once && both_echoed && fake::record().presents > 5 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the error is not shown once, or the run did not go on";
  EXPECT_EQ(read_file(kNoteFileName), "");
}

TEST_F(RecorderTest, FullDiskLeavesOutWholeRecordsNeverTornOnes) {
  // A file-size limit of 17 bytes fits two 7-byte records; the next two would be cut at 3 bytes.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{17, 17};
    setrlimit(RLIMIT_FSIZE, &limit);
    fake::Script script;
    script.keys_down = escape_at(20, {{0, {kKeySpace}}, {2, {kKeySpace}}, {4, {kKeySpace}}, {6, {kKeySpace}}});
    const bool error_shown_once = run_music(script) == 0 &&
                                  fake::record().log.find("書き込みエラー") != std::string::npos &&
                                  fake::record().log.find("書き込みエラー") == fake::record().log.rfind("書き込みエラー");
    _exit(error_shown_once ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(recorded_frames(read_file(kNoteFileName)), (std::vector<int>{-5, -3}));
  EXPECT_EQ(read_file(kNoteFileName).size(), 14u);
}

// Start times of the virtual clock: 0, and just below the wrap of the 31-bit millisecond
// count (24.8 days into a run), so that the wrap falls inside the run.
constexpr double kWrapMs = 2147483648.0;

TEST_F(RecorderTest, LoopHoldsSixtyIterationsPerSecondWhenEveryFramePresents) {
  for (const double start : {0.0, kWrapMs - 3000, kWrapMs - 500, kWrapMs - 1}) {
    SCOPED_TRACE(start);
    fake::Script script;
    script.start_ms = start;
    script.work_ms_per_iteration = 2.0;
    script.keys_down = escape_at(601);
    run_music(script);
    const auto& presents = fake::record().presents_at;
    ASSERT_EQ(presents.size(), 601u);
    // 600 frames after the first present: ten seconds of blanks.
    EXPECT_NEAR(presents.back().second - presents.front().second, 10000, 17);
    const auto& sleeps = fake::record().sleeps;
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int ms) { return ms <= 17; }));  // never more than one slot
    EXPECT_EQ(fake::record().texts.back(), "text 540,450,00ffff:  600[ﾌﾚｰﾑ]");
    EXPECT_EQ(fake::record().texts[fake::record().texts.size() - 2], "text 540,465,00ffff:FPS[60.00]");
  }
}

TEST_F(RecorderTest, StallSkipsPresentsUntilTheLoopCatchesUp) {
  // The last start puts the wrap inside the stall.
  for (const double start : {0.0, kWrapMs - 5000, kWrapMs - 1700}) {
    SCOPED_TRACE(start);
    fake::Script script;
    script.start_ms = start;
    script.work_ms_per_iteration = 1.0;
    script.stall_before = {{100, 100}};  // the loop is stuck a tenth of a second
    script.keys_down = escape_at(200, {{101, {kKeySpace}}});
    run_music(script);
    std::vector<int> presented;
    for (auto& p : fake::record().presents_at) presented.push_back(p.first);
    const auto presented_in = [&](int from, int to) {
      return std::count_if(presented.begin(), presented.end(), [=](int i) { return i >= from && i < to; });
    };
    EXPECT_EQ(presented_in(0, 100), 100);
    EXPECT_EQ(presented_in(100, 102), 0);  // behind schedule: nothing drawn or presented
    EXPECT_GT(presented_in(102, 115), 0);  // skipped iterations do not wait, so the loop catches up
    EXPECT_EQ(presented_in(120, 200), 80);
    EXPECT_EQ(recorded_frames(read_file(kNoteFileName)), (std::vector<int>{96}));  // notes go on meanwhile
  }
}

TEST_F(RecorderTest, AStallOfAnyLengthLeavesTheLaterFramesOnTheirBlanks) {
  // However long a stall and wherever it falls (inside a pacing window or across the start of one,
  // after which the loop regains about 16 ms a second), once the loop has caught up it presents again
  // and reads each iteration's keys right at that iteration's own blank, as before the stall. A loop
  // left a frame ahead of its blanks records every later note a frame late, under what the drift
  // check sees.
  const auto run = [](int stall_at, long stall_ms) {
    fake::Script script;
    script.work_ms_per_iteration = 1.0;
    if (stall_ms > 0) script.stall_before = {{stall_at, stall_ms}};
    script.keys_down = escape_at(1200);
    run_music(script);
    return fake::record();
  };
  const fake::Record steady = run(0, 0);
  for (const int stall_at : {100, 110, 115, 119}) {
    for (long stall_ms = 11; stall_ms < 140; stall_ms += 4) {
      SCOPED_TRACE(std::to_string(stall_ms) + " ms before iteration " + std::to_string(stall_at));
      const fake::Record after = run(stall_at, stall_ms);
      const auto presented_from = std::count_if(after.presents_at.begin(), after.presents_at.end(),
                                                [](const std::pair<int, double>& p) { return p.first >= 1150; });
      EXPECT_EQ(presented_from, 50);
      for (int i = 1150; i < 1200; ++i)
        ASSERT_NEAR(after.reads_at[i] - after.reads_at[0], steady.reads_at[i] - steady.reads_at[0], 0.5) << i;
    }
  }
}

TEST_F(RecorderTest, InactiveHoldDoesNotStopTheReadouts) {
  fake::Script script;
  script.work_ms_per_iteration = 1.0;
  script.inactive_before = {{100, 5000}};  // five seconds in another window
  script.keys_down = escape_at(130);
  run_music(script);
  std::vector<int> presented;
  for (auto& p : fake::record().presents_at) presented.push_back(p.first);
  for (int i = 100; i < 130; ++i) EXPECT_EQ(std::count(presented.begin(), presented.end(), i), 1) << i;
}

}  // namespace
