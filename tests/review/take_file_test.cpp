// Writing the corrected take: what is written, what is kept, and that no write path loses a take.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "review/take_file.h"
#include "tests/temp_folder.h"

namespace {

class TakeFile : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    char pattern[] = "/tmp/take-file-test-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    chmod(folder_.c_str(), 0700);
    std::filesystem::remove_all(folder_);
  }
  static std::set<std::string> files() {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(".")) names.insert(entry.path().filename().string());
    return names;
  }
  std::filesystem::path previous_, folder_;
};

// The middle line is no record: a copy rebuilt from parsed notes would lose it, a copy of the
// bytes keeps it.
const std::string kTapped = "31,2,\r\nhand-written line\r\n62,5,\r\n";
const std::string kCorrected = "30,2,\r\n60,5,\r\n";

TEST(TakeText, RecordsAsTheRecordersWriteThem) {
  EXPECT_EQ(take_text({{30, 2, 1}, {-5, 8, 2}, {123456, 1, 3}}), "30,2,\r\n-5,8,\r\n123456,1,\r\n");
  EXPECT_EQ(take_text({}), "");
  // What is written reads back as the same take, with nothing set aside.
  const std::vector<TakeNote> notes = {{-5, 8, 1}, {0, 1, 2}, {30, 2, 3}, {30, 7, 4}, {5184000, 4, 5}};
  // The notes are listed by ascending frame because parse_take sorts by frame; the two at frame 30
  // must also keep their order.
  const Take back = parse_take(take_text(notes));
  EXPECT_TRUE(back.bad_lines.empty());
  ASSERT_EQ(back.notes.size(), notes.size());
  for (size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(back.notes[i].frame, notes[i].frame) << i;
    EXPECT_EQ(back.notes[i].position, notes[i].position) << i;
  }
  // The number goes before the extension, and a name without one still gets .csv.
  EXPECT_EQ(kept_take_name("Normal_Easy.csv", 1), "Normal_Easy.tapped-1.csv");
  EXPECT_EQ(kept_take_name("take", 12), "take.tapped-12.csv");
}

TEST_F(TakeFile, WriteKeepsTheTakeAsTappedAndUndoPutsItBack) {
  write_text("Normal_Easy.csv", kTapped);
  write_text("Normal_Easy.csv.bak", "1,1,\r\n");              // the recorders' backup: never touched
  write_text("Normal_Easy.tapped-1.csv", "2,2,\r\n");         // kept by an earlier run: never overwritten
  TakeFiles kept;
  std::string error;
  ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
  EXPECT_EQ(file_text("Normal_Easy.csv"), kCorrected);
  EXPECT_EQ(kept.kept, "Normal_Easy.tapped-2.csv");
  EXPECT_EQ(file_text("Normal_Easy.tapped-2.csv"), kTapped) << "byte for byte, lines that were not records too";
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), "2,2,\r\n");
  EXPECT_EQ(file_text("Normal_Easy.csv.bak"), "1,1,\r\n");

  // Written again (another tempo chosen): the note file holds this run's own writing, kept already.
  ASSERT_TRUE(write_take("Normal_Easy.csv", "30,2,\r\n", kept, error)) << error;
  EXPECT_EQ(file_text("Normal_Easy.csv"), "30,2,\r\n");
  ASSERT_TRUE(restore_take("Normal_Easy.csv", kept, error)) << error;
  EXPECT_EQ(file_text("Normal_Easy.csv"), kTapped);
  // Written after the undo: the take as tapped is kept already, no third copy.
  ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
  EXPECT_EQ(files(), (std::set<std::string>{"Normal_Easy.csv", "Normal_Easy.csv.bak", "Normal_Easy.tapped-1.csv",
                                            "Normal_Easy.tapped-2.csv"}));
  EXPECT_EQ(kept.kept, "Normal_Easy.tapped-2.csv");
}

TEST_F(TakeFile, ANoteFileChangedBehindTheRunIsKeptToo) {
  write_text("Normal_Easy.csv", kTapped);
  TakeFiles kept;
  std::string error;
  ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
  write_text("Normal_Easy.csv", "99,3,\r\n");  // a recorder ran meanwhile
  ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
  EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), kTapped);
  EXPECT_EQ(file_text("Normal_Easy.tapped-2.csv"), "99,3,\r\n");
}

// Undo after the note file was changed behind the run (a chart editor saved it, a copy landed on it):
// those bytes are kept as the next tapped copy before the undo goes on, so they are lost nowhere.
TEST_F(TakeFile, UndoKeepsANoteFileChangedAfterTheWrite) {
  struct Case {
    const char* name;
    bool had_take;        // the note file held the take as tapped before the write
    const char* outside;  // what the note file holds at the undo; null: it was removed
    std::set<std::string> after;
    std::string note_file_after;  // "" for no note file
    std::string set_aside;        // the copy made of the outside bytes
  };
  const std::vector<Case> cases = {
      {"changed, with a kept take", true, "99,3,\r\n",
       {"Normal_Easy.csv", "Normal_Easy.tapped-1.csv", "Normal_Easy.tapped-2.csv"}, kTapped,
       "Normal_Easy.tapped-2.csv"},
      {"changed, nothing there before", false, "99,3,\r\n", {"Normal_Easy.tapped-1.csv"}, "",
       "Normal_Easy.tapped-1.csv"},
      {"removed, with a kept take", true, nullptr, {"Normal_Easy.csv", "Normal_Easy.tapped-1.csv"}, kTapped, ""},
      {"removed, nothing there before", false, nullptr, {}, "", ""},
      {"copied back by hand", true, kTapped.c_str(), {"Normal_Easy.csv", "Normal_Easy.tapped-1.csv"}, kTapped, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    if (c.had_take) write_text("Normal_Easy.csv", kTapped);
    TakeFiles kept;
    std::string error;
    ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
    if (c.outside) {
      write_text("Normal_Easy.csv", c.outside);
    } else {
      std::filesystem::remove("Normal_Easy.csv");
    }
    ASSERT_TRUE(restore_take("Normal_Easy.csv", kept, error)) << error;
    EXPECT_EQ(files(), c.after);
    if (!c.note_file_after.empty()) {
      EXPECT_EQ(file_text("Normal_Easy.csv"), c.note_file_after);
    }
    EXPECT_EQ(kept.set_aside, c.set_aside);
    if (!c.set_aside.empty()) {
      EXPECT_EQ(file_text(c.set_aside), c.outside);
    }
    if (c.had_take) {
      EXPECT_EQ(file_text("Normal_Easy.tapped-1.csv"), kTapped);
    }
  }
}

// W, U, then the kept copy is removed or edited, then W: the take as tapped, back in the note file,
// is held by no other file and must be kept again.
TEST_F(TakeFile, AWriteAfterAnUndoKeepsTheTakeAgainWhenItsCopyIsGone) {
  struct Case {
    const char* name;
    const char* kept_copy_becomes;  // null: removed
  };
  for (const Case& c : std::vector<Case>{{"removed", nullptr}, {"edited", "1,1,\r\n"}}) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    write_text("Normal_Easy.csv", kTapped);
    TakeFiles kept;
    std::string error;
    ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
    ASSERT_TRUE(restore_take("Normal_Easy.csv", kept, error)) << error;
    EXPECT_EQ(kept.written, "") << "the note file holds no writing of this run after the undo";
    EXPECT_FALSE(restore_take("Normal_Easy.csv", kept, error)) << "one undo per write";
    EXPECT_EQ(file_text("Normal_Easy.csv"), kTapped);
    if (c.kept_copy_becomes) {
      write_text("Normal_Easy.tapped-1.csv", c.kept_copy_becomes);
    } else {
      std::filesystem::remove("Normal_Easy.tapped-1.csv");
    }
    ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
    EXPECT_EQ(file_text("Normal_Easy.csv"), kCorrected);
    EXPECT_EQ(file_text(kept.kept), kTapped) << kept.kept;
    ASSERT_TRUE(restore_take("Normal_Easy.csv", kept, error)) << error;
    EXPECT_EQ(file_text("Normal_Easy.csv"), kTapped);
  }
}

TEST_F(TakeFile, WithoutANoteFileNothingIsKeptAndUndoTakesTheWriteAway) {
  TakeFiles kept;
  std::string error;
  ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
  EXPECT_EQ(file_text("Normal_Easy.csv"), kCorrected);
  EXPECT_EQ(kept.kept, "");
  ASSERT_TRUE(restore_take("Normal_Easy.csv", kept, error)) << error;
  EXPECT_TRUE(files().empty());
  EXPECT_FALSE(restore_take("Normal_Easy.csv", kept, error)) << "nothing written, nothing to undo";
}

// A link under the temporary's name (left there, or planted) is never written through, whether its
// target exists or not; the note file and the kept copy keep the note file's permissions.
TEST_F(TakeFile, TheTemporaryFollowsNoLinkAndTheModeIsKept) {
  for (const bool target_exists : {true, false}) {
    SCOPED_TRACE(target_exists ? "a link to a file" : "a dangling link");
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    std::filesystem::create_directory("elsewhere");
    if (target_exists) write_text("elsewhere/precious.csv", "precious\r\n");
    std::filesystem::create_symlink("elsewhere/precious.csv", "Normal_Easy.csv.writing");
    write_text("Normal_Easy.csv", kTapped);
    ASSERT_EQ(chmod("Normal_Easy.csv", 0600), 0);
    TakeFiles kept;
    std::string error;
    ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
    EXPECT_EQ(file_text("Normal_Easy.csv"), kCorrected);
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status("Normal_Easy.csv")));
    EXPECT_EQ(std::filesystem::exists("elsewhere/precious.csv"), target_exists);
    if (target_exists) {
      EXPECT_EQ(file_text("elsewhere/precious.csv"), "precious\r\n");
    }
    EXPECT_EQ(files(), (std::set<std::string>{"Normal_Easy.csv", "Normal_Easy.tapped-1.csv", "elsewhere"}));
    struct stat info {};
    ASSERT_EQ(stat("Normal_Easy.csv", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(stat("Normal_Easy.tapped-1.csv", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u) << "a private take's copy is private too";
    ASSERT_TRUE(restore_take("Normal_Easy.csv", kept, error)) << error;
    ASSERT_EQ(stat("Normal_Easy.csv", &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
  }
}

TEST_F(TakeFile, AFailedWriteLeavesTheNoteFileAsItWas) {
  struct Case {
    const char* name;
    std::string in_the_way;  // a folder of this name stops one step of the write
  };
  const std::vector<Case> cases = {
      {"the new take cannot be written", "Normal_Easy.csv.writing"},
      {"the note file is a folder", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(entry.path());
    if (c.in_the_way.empty()) {
      std::filesystem::create_directory("Normal_Easy.csv");
    } else {
      write_text("Normal_Easy.csv", kTapped);
      std::filesystem::create_directory(c.in_the_way);
    }
    TakeFiles kept;
    std::string error;
    EXPECT_FALSE(write_take("Normal_Easy.csv", kCorrected, kept, error));
    EXPECT_NE(error, "");
    EXPECT_EQ(kept.written, "");
    if (!c.in_the_way.empty()) EXPECT_EQ(file_text("Normal_Easy.csv"), kTapped);
    else EXPECT_TRUE(std::filesystem::is_directory("Normal_Easy.csv"));
    EXPECT_FALSE(std::filesystem::exists("Normal_Easy.tapped-1.csv")) << "no copy is left behind by a failed write";
  }
}

// As an ordinary user: root writes into a read-only folder.
TEST_F(TakeFile, InAReadOnlyFolderNothingChanges) {
  write_text("Normal_Easy.csv", kTapped);
  ASSERT_EQ(chmod(".", 0500), 0);
  TakeFiles kept;
  std::string error;
  EXPECT_FALSE(write_take("Normal_Easy.csv", kCorrected, kept, error));
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  chmod(".", 0700);
  EXPECT_EQ(file_text("Normal_Easy.csv"), kTapped);
  EXPECT_EQ(files(), std::set<std::string>{"Normal_Easy.csv"});

  // An undo that would have to keep a changed note file and cannot: refused, nothing changes.
  ASSERT_TRUE(write_take("Normal_Easy.csv", kCorrected, kept, error)) << error;
  write_text("Normal_Easy.csv", "99,3,\r\n");
  ASSERT_EQ(chmod(".", 0500), 0);
  error.clear();
  EXPECT_FALSE(restore_take("Normal_Easy.csv", kept, error));
  EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
  chmod(".", 0700);
  EXPECT_EQ(file_text("Normal_Easy.csv"), "99,3,\r\n");
  EXPECT_EQ(files(), (std::set<std::string>{"Normal_Easy.csv", "Normal_Easy.tapped-1.csv"}));
}

}  // namespace

TEST_F(TakeFile, AWholeFileIsReadUpToItsLimitAndEachFailureIsTold) {
  write_text("four.txt", "abcd");
  write_text("empty.txt", "");
  std::filesystem::create_directory("folder");
  struct Case {
    const char* name;
    size_t limit;
    ReadFailure failure;
    const char* error;  // empty: read
  } cases[] = {
      {"four.txt", 4, ReadFailure::None, ""},
      {"four.txt", 3, ReadFailure::TooLarge, "four.txt: too large"},
      {"empty.txt", 0, ReadFailure::None, ""},
      {"missing.txt", 100, ReadFailure::Missing, "missing.txt: No such file or directory"},
      {"folder", 100, ReadFailure::NotAFile, "folder: not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
    std::string bytes = "left over", error;
    EXPECT_EQ(read_file_bytes(c.name, c.limit, bytes, error), c.failure);
    EXPECT_EQ(error, c.error);
    if (c.failure == ReadFailure::None) {
      EXPECT_EQ(bytes, file_text(c.name));
    }
  }
  // Without a limit a missing file is no failure, only absent.
  std::string bytes, error;
  bool exists = true;
  EXPECT_TRUE(read_whole("missing.txt", bytes, exists, error));
  EXPECT_FALSE(exists);
  EXPECT_FALSE(read_whole("folder", bytes, exists, error));
  EXPECT_EQ(error, "folder: not a file");
}

TEST_F(TakeFile, ACopyTakesTheFirstFreeNumberPastFilesAndLinksAndFollowsNoLink) {
  write_text("copy-1.txt", "older");
  std::filesystem::create_symlink("elsewhere.txt", "copy-2.txt");  // dangling: taken, and never followed
  write_text("private.txt", "x");
  ASSERT_EQ(chmod("private.txt", 0600), 0);
  const auto name_of = [](int number) { return "copy-" + std::to_string(number) + ".txt"; };
  std::string kept, error;
  ASSERT_TRUE(keep_copy(name_of, "private.txt", "bytes", kept, error)) << error;
  EXPECT_EQ(kept, "copy-3.txt");
  EXPECT_EQ(file_text("copy-3.txt"), "bytes");
  EXPECT_EQ(file_text("copy-1.txt"), "older");
  EXPECT_FALSE(std::filesystem::exists("elsewhere.txt"));
  struct stat info {};
  ASSERT_EQ(stat("copy-3.txt", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  ASSERT_TRUE(keep_copy(name_of, "", "more", kept, error)) << error;
  EXPECT_EQ(kept, "copy-4.txt");
  EXPECT_EQ(file_text("copy-4.txt"), "more");
}
