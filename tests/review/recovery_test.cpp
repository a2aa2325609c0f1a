// The recovery file: its format against torn and foreign bytes, the decision at start,
// and the files beside the take in a scratch folder.
#include "review/recovery.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "review/take_file.h"
#include "tests/temp_folder.h"

namespace {

// Frames 0, 10 and 20 in lanes 1, 4 and 7, written byte for byte as take_text writes them. Tests
// compare take_text of an undone editor with this string, so it must stay in that form: sorted by
// frame, a comma after the lane, CRLF line ends.
const std::string kTake = "0,1,\r\n10,4,\r\n20,7,\r\n";

// Binary mode keeps the CRLFs as they are on disk. A file that can't be opened reads as an empty
// string, so absence has to be checked with exists.
std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The unnamed stream is destroyed at the end of the statement, which flushes and closes it, so the
// bytes are on hand for the next call. An existing file is replaced, not appended to.
void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

// access follows links, so a link whose target is gone counts as absent.
bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

// Two edits on a take: 15,2 is added, and 0,1 is already in kTake, so toggling it takes it away.
// From kTake that leaves 10,4 15,2 20,7, two undo steps from the start. The checks are EXPECT
// because ASSERT can't be used in a function that returns a value.
Editor edited(const std::string& take_bytes) {
  Editor editor = open_editor(parse_take(take_bytes).notes);
  EXPECT_TRUE(toggle_note(editor, 15, 2));
  EXPECT_TRUE(toggle_note(editor, 0, 1));
  return editor;
}

TEST(Recovery, TheFileReadsBackAndEveryCutOrChangedByteIsUnreadable) {
  const Editor editor = edited(kTake);
  const std::string text = recovery_text(kTake, editor.notes);
  RecoveryContents contents;
  std::string error;
  ASSERT_TRUE(parse_recovery(text, contents, error)) << error;
  EXPECT_EQ(take_text(contents.notes), "10,4,\r\n15,2,\r\n20,7,\r\n");
  EXPECT_EQ(contents.base_size, kTake.size());
  EXPECT_EQ(contents.base_hash, text_hash(kTake));
  // Runs from the empty file up to one byte short of the whole, so even losing just the final
  // newline must be noticed.
  for (size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(parse_recovery(text.substr(0, length), contents, error)) << "cut to " << length << " bytes";
  }
  for (size_t at = 0; at < text.size(); ++at) {
    std::string changed = text;
    // Flipping the lowest bit gives a different byte whatever was there: '4' becomes '5', and a
    // line feed becomes 0x0B.
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    // A changed digit of the base stays a well-formed file: the decision then sees another take.
    const bool in_base = at >= text.find("base ") && at < text.find("notes ");
    if (!in_base) {
      EXPECT_FALSE(parse_recovery(changed, contents, error)) << "byte " << at << " changed";
    }
  }
  EXPECT_FALSE(parse_recovery(text + "x", contents, error));
  // Built by count, since a literal of zero bytes would end at its first one.
  EXPECT_FALSE(parse_recovery(std::string(3000, '\0'), contents, error));
  // Hash and count right, but two notes on one frame: never opened.
  const std::string doubled = "10,4,\r\n10,5,\r\n";
  char end[64];
  // The hash is taken over the note lines alone, as 16 zero-padded hex digits. With hash and count
  // both correct, only the repeated frame 10 is left as a cause for refusal.
  std::snprintf(end, sizeof end, "end %016llx\r\n", static_cast<unsigned long long>(text_hash(doubled)));
  EXPECT_FALSE(parse_recovery("take_review recovery 1\r\nbase 0 cbf29ce484222325\r\nnotes 2\r\n" + doubled + end,
                              contents, error));
  EXPECT_TRUE(parse_recovery(recovery_text("", {}), contents, error)) << "an edited take may hold no notes";
}

TEST(Recovery, TheDecisionAtStart) {
  const Editor editor = edited(kTake);
  const std::string recovery = recovery_text(kTake, editor.notes);
  const std::string changed_take = "0,1,\r\n12,4,\r\n";
  struct Case {
    const char* name;
    bool exists;
    std::string recovery;
    std::string take;
    RecoveryCase what;
    std::string notes;  // as take_text
  };
  // In two rows an existing, readable recovery still gives None, because its notes equal the
  // take's notes now. In the second of them the base no longer matches either, so equal notes must
  // win over a changed base.
  const Case cases[] = {
      {"no recovery file", false, "", kTake, RecoveryCase::None, ""},
      {"made on the take as it is", true, recovery, kTake, RecoveryCase::Matching, take_text(editor.notes)},
      {"the take changed since", true, recovery, changed_take, RecoveryCase::TakeChanged, take_text(editor.notes)},
      {"the take was deleted since", true, recovery, "", RecoveryCase::TakeChanged, take_text(editor.notes)},
      {"edits all undone before the crash", true, recovery_text(kTake, parse_take(kTake).notes), kTake,
       RecoveryCase::None, ""},
      {"the take changed into the edited take", true, recovery, take_text(editor.notes), RecoveryCase::None, ""},
      {"torn", true, recovery.substr(0, recovery.size() - 3), kTake, RecoveryCase::Unreadable, ""},
      {"empty", true, "", kTake, RecoveryCase::Unreadable, ""},
      {"a note file by mistake", true, kTake, kTake, RecoveryCase::Unreadable, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Existence is passed apart from the bytes: an empty file that exists is Unreadable, a missing
    // one is None. The take's notes go through open_editor so that they are compared in the form
    // the editor holds them.
    const RecoveryDecision decision = decide_recovery(c.exists, c.recovery, c.take, open_editor(parse_take(c.take).notes).notes);
    EXPECT_EQ(decision.what, c.what);
    EXPECT_EQ(take_text(decision.notes), c.notes);
    // Both sides are booleans: a reason is given exactly when the case is Unreadable.
    EXPECT_EQ(decision.reason.empty(), c.what != RecoveryCase::Unreadable);
  }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own folder holding
// only kTake.
struct RecoveryFolder : ::testing::Test {
  TempFolder folder;
  std::string take_file;
  void SetUp() override {
    // A fatal failure in SetUp also skips the test body, so no test writes to a path built without
    // a folder.
    ASSERT_FALSE(folder.path.empty());
    take_file = folder / "Normal_Easy.csv";
    write_file(take_file, kTake);
  }
};

TEST_F(RecoveryFolder, RecoveryOnTheTakeAsItIsOpensWithTheEditsBackAndUndoGoesToTheTake) {
  const Editor editor = edited(kTake);
  std::string error;
  ASSERT_TRUE(write_recovery_file(take_file, kTake, editor.notes, error)) << error;
  EXPECT_FALSE(exists(recovery_file_name(take_file) + ".writing"));
  EXPECT_EQ(read_file(take_file), kTake) << "the take itself is never written";

  Reopened reopened = reopen_with_recovery(take_file, kTake);
  EXPECT_EQ(reopened.what, RecoveryCase::Matching);
  EXPECT_EQ(take_text(reopened.editor.notes), take_text(editor.notes));
  EXPECT_TRUE(dirty(reopened.editor));
  EXPECT_NE(reopened.message.find(recovery_file_name(take_file)), std::string::npos) << reopened.message;
  // The edits were two toggles, but they come back as one step: a single undo reaches the take on
  // disk.
  ASSERT_TRUE(undo(reopened.editor));
  EXPECT_EQ(take_text(reopened.editor.notes), kTake);
  EXPECT_FALSE(dirty(reopened.editor));
  EXPECT_TRUE(exists(recovery_file_name(take_file))) << "kept until the writer replaces it";
}

TEST_F(RecoveryFolder, RecoveryOnAnotherTakeIsKeptAsANoteFileBesideIt) {
  const Editor editor = edited(kTake);
  std::string error;
  ASSERT_TRUE(write_recovery_file(take_file, kTake, editor.notes, error)) << error;
  const std::string now = "0,1,\r\n12,4,\r\n";
  write_file(take_file, now);
  // Occupies the first recovered name, so the kept notes must go to number 2 and leave this file's
  // bytes alone.
  write_file(recovered_take_name(take_file, 1), "taken");

  const Reopened reopened = reopen_with_recovery(take_file, now);
  EXPECT_EQ(reopened.what, RecoveryCase::TakeChanged);
  EXPECT_EQ(reopened.kept_as, folder / "Normal_Easy.recovered-2.csv");
  EXPECT_EQ(read_file(reopened.kept_as), take_text(editor.notes));
  EXPECT_EQ(read_file(recovered_take_name(take_file, 1)), "taken");
  EXPECT_NE(reopened.message.find(reopened.kept_as), std::string::npos) << reopened.message;
  EXPECT_EQ(take_text(reopened.editor.notes), now);
  EXPECT_FALSE(dirty(reopened.editor));
  EXPECT_FALSE(exists(recovery_file_name(take_file)));
  EXPECT_EQ(read_file(take_file), now);
}

// A chart opens as notes read some other way than parse_take: its bytes are the base, its notes the take.
TEST_F(RecoveryFolder, OnAChartOnlyEditsOfItsNotesComeBack) {
  const std::string chart = folder / "song.osu";
  const std::string chart_bytes = "osu file format v14\r\n[HitObjects]\r\n...";
  write_file(chart, chart_bytes);
  // Passed as the third argument below, these notes stand in for what parse_take would make of the
  // chart's bytes. They decide whether anything was edited and what undo returns to.
  const std::vector<TakeNote> opened = parse_take(kTake).notes;
  std::string error;
  ASSERT_TRUE(write_recovery_file(chart, chart_bytes, opened, error)) << error;
  Reopened reopened = reopen_with_recovery(chart, chart_bytes, opened);
  EXPECT_EQ(reopened.what, RecoveryCase::None) << "the chart's own notes: nothing came back";
  EXPECT_EQ(reopened.message, "");
  EXPECT_FALSE(dirty(reopened.editor));
  EXPECT_FALSE(exists(recovery_file_name(chart)));

  const Editor editor = edited(kTake);
  ASSERT_TRUE(write_recovery_file(chart, chart_bytes, editor.notes, error)) << error;
  reopened = reopen_with_recovery(chart, chart_bytes, opened);
  EXPECT_EQ(reopened.what, RecoveryCase::Matching);
  EXPECT_EQ(take_text(reopened.editor.notes), take_text(editor.notes));
  ASSERT_TRUE(undo(reopened.editor));
  EXPECT_EQ(take_text(reopened.editor.notes), kTake);
}

TEST_F(RecoveryFolder, AnUnreadableRecoveryIsMovedAsideAndTheTakeOpensAsItIs) {
  // The first line is a correct heading, so the refusal has to come from what follows it: a base
  // hash of two digits, then stray bytes.
  const std::string junk = "take_review recovery 1\r\nbase 3 00\r\n\x01\x02";
  write_file(recovery_file_name(take_file), junk);
  const Reopened reopened = reopen_with_recovery(take_file, kTake);
  EXPECT_EQ(reopened.what, RecoveryCase::Unreadable);
  EXPECT_EQ(reopened.kept_as, broken_recovery_name(take_file, 1));
  EXPECT_EQ(read_file(reopened.kept_as), junk);
  EXPECT_FALSE(exists(recovery_file_name(take_file)));
  EXPECT_FALSE(reopened.detail.empty());
  EXPECT_EQ(take_text(reopened.editor.notes), kTake);
  EXPECT_EQ(read_file(take_file), kTake);
}

TEST_F(RecoveryFolder, ALeftoverTemporaryOrALinkThereIsReplacedNotFollowed) {
  const std::string target = folder / "elsewhere.csv";
  write_file(target, "mine");
  // Opening this name for plain writing would follow the link and overwrite elsewhere.csv.
  ASSERT_EQ(symlink(target.c_str(), (recovery_file_name(take_file) + ".writing").c_str()), 0);
  std::string error;
  ASSERT_TRUE(write_recovery_file(take_file, kTake, edited(kTake).notes, error)) << error;
  EXPECT_EQ(read_file(target), "mine");
  RecoveryContents contents;
  // Had the link itself been moved into place, this would read "mine" through it and fail to
  // parse.
  EXPECT_TRUE(parse_recovery(read_file(recovery_file_name(take_file)), contents, error)) << error;
}

TEST_F(RecoveryFolder, TheWriterKeepsTheFileWithTheEditsAndTakesItAwayAtSaveAndDiscard) {
  Editor editor = open_editor(parse_take(kTake).notes);
  RecoveryWriter writer;
  start_recovery_writer(writer, take_file, kTake, editor);
  EXPECT_FALSE(recovery_due(writer, editor, 0)) << "nothing changed";
  ASSERT_TRUE(toggle_note(editor, 15, 2));
  ASSERT_TRUE(recovery_due(writer, editor, 0));
  // Time is an argument, so the test steps through intervals without waiting. This post at 0
  // starts the interval: one millisecond short of it nothing is due, exactly at it the next write
  // is.
  post_recovery(writer, editor, 0);
  ASSERT_TRUE(toggle_note(editor, 30, 5));
  EXPECT_FALSE(recovery_due(writer, editor, kRecoveryIntervalMs - 1)) << "at most every interval";
  EXPECT_TRUE(recovery_due(writer, editor, kRecoveryIntervalMs));
  post_recovery(writer, editor, kRecoveryIntervalMs);
  // Posting only hands the notes over; the flush waits until they are dealt with, so the file can
  // be checked after it.
  flush_recovery(writer);
  EXPECT_EQ(recovery_error(writer), "");
  EXPECT_EQ(read_file(recovery_file_name(take_file)), recovery_text(kTake, editor.notes));

  // Two undos take back 30,5 and then 15,2. Posting notes equal to the take removes the file
  // instead of writing one.
  ASSERT_TRUE(undo(editor));
  ASSERT_TRUE(undo(editor));
  post_recovery(writer, editor, 2 * kRecoveryIntervalMs);
  flush_recovery(writer);
  EXPECT_FALSE(exists(recovery_file_name(take_file))) << "back at the take on disk: nothing to recover";

  ASSERT_TRUE(redo(editor));
  post_recovery(writer, editor, 3 * kRecoveryIntervalMs);
  flush_recovery(writer);
  ASSERT_TRUE(exists(recovery_file_name(take_file)));
  TakeFiles files;
  std::string error;
  // The save is given the writer too, so that the recovery file goes away and later ones are based
  // on the bytes just saved.
  ASSERT_TRUE(save_editor(editor, take_file, files, writer, error)) << error;
  flush_recovery(writer);
  EXPECT_FALSE(exists(recovery_file_name(take_file)));
  EXPECT_FALSE(dirty(editor));
  EXPECT_EQ(read_file(take_file), take_text(editor.notes));
  EXPECT_EQ(read_file(kept_take_name(take_file, 1)), kTake) << "the take as tapped, kept at the first save";
  EXPECT_FALSE(recovery_due(writer, editor, 10 * kRecoveryIntervalMs)) << "saved: nothing to write";

  // After the save the recovery is made on the saved take.
  ASSERT_TRUE(toggle_note(editor, 40, 3));
  post_recovery(writer, editor, 11 * kRecoveryIntervalMs);
  flush_recovery(writer);
  // With the base still at kTake this would be TakeChanged. Reopening a matching recovery leaves
  // its file in place, so there is still one for the discard to remove.
  EXPECT_EQ(reopen_with_recovery(take_file, read_file(take_file)).what, RecoveryCase::Matching);
  discard_recovery(writer);
  // No flush comes before this check: the file must be gone when discard_recovery returns.
  EXPECT_FALSE(exists(recovery_file_name(take_file)));
  stop_recovery_writer(writer);
  // The saved 15,2 is there, while 40,3, toggled after the save, went with the discard.
  EXPECT_EQ(read_file(take_file), "0,1,\r\n10,4,\r\n15,2,\r\n20,7,\r\n");
}

// The recovery and broken names are added after the whole file name. The recovered name goes
// before .csv, and a name without that ending gains it, so the kept notes are a note file either
// way.
TEST(Recovery, FileNames) {
  EXPECT_EQ(recovery_file_name("a/Normal_Easy.csv"), "a/Normal_Easy.csv.recovery");
  EXPECT_EQ(recovered_take_name("a/Normal_Easy.csv", 3), "a/Normal_Easy.recovered-3.csv");
  EXPECT_EQ(recovered_take_name("take", 1), "take.recovered-1.csv");
  EXPECT_EQ(broken_recovery_name("Normal_Easy.csv", 2), "Normal_Easy.csv.recovery.broken-2");
}

}  // namespace
