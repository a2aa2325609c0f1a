// Reading a take back: what counts as a record, and what the user is told about the rest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "review/take.h"

namespace {

// Feeds a table of note-file texts to parse_take and compares both lists it returns, the notes and
// the bad lines, entry by entry. Each row holds a text and the two lists expected from it. Line
// numbers count from 1 in the text as given, so a row also shows that sorting and skipped lines do
// not shift them.
struct ParseCase {
  const char* name;
  std::string text;
  // Expected in order of frame, not in file order.
  std::vector<TakeNote> notes;  // frame, position, line
  std::vector<BadLine> bad;     // line, kind
};

using K = BadLineKind;

TEST(TakeParsing, RecordsAndBadLines) {
  const std::vector<ParseCase> cases = {
      {"records as the recorders write them", "120,3,\r\n125,6,\r\n", {{120, 3, 1}, {125, 6, 2}}, {}},
      {"LF alone", "1,1,\n2,8,\n", {{1, 1, 1}, {2, 8, 2}}, {}},
      {"no line end after the last record", "1,1,\r\n2,4,", {{1, 1, 1}, {2, 4, 2}}, {}},
      {"no comma after the last field", "7,5\r\n", {{7, 5, 1}}, {}},
      {"byte order mark from an editor", "\xEF\xBB\xBF" "9,2,\r\n", {{9, 2, 1}}, {}},
      {"blank lines are skipped but counted", "1,1,\r\n\r\n\n4,3,\r\n", {{1, 1, 1}, {4, 3, 4}}, {}},
      {"the earliest frame a recorder writes", "-5,7,\r\n", {{-5, 7, 1}}, {}},
      {"a day of frames is the last sensible one", "5184000,1,\r\n", {{5184000, 1, 1}}, {}},
      {"hand-edited out of order: played by time", "60,1,\n30,2,\n30,4,\n", {{30, 2, 2}, {30, 4, 3}, {60, 1, 1}}, {}},
      {"text", "frame,position,\r\n10,1,\r\n", {{10, 1, 2}}, {{1, K::NotARecord}}},
      {"more fields than a record", "1,2,3,\r\n", {}, {{1, K::NotARecord}}},
      {"something after the record", "1,2,x\r\n", {}, {{1, K::NotARecord}}},
      {"an empty field", "1,,\r\n,1,\r\n", {}, {{1, K::NotARecord}, {2, K::NotARecord}}},
      {"another separator", "1;2;\r\n", {}, {{1, K::NotARecord}}},
      {"positions outside 1..8", "1,0,\r\n2,9,\r\n3,-1,\r\n4,12345678901,\r\n", {},
       {{1, K::PositionOutOfRange}, {2, K::PositionOutOfRange}, {3, K::PositionOutOfRange}, {4, K::PositionOutOfRange}}},
      {"a frame before any recorder could write", "-6,1,\r\n", {}, {{1, K::FrameTooEarly}}},
      {"absurd frames", "5184001,1,\r\n99999999999999999999,2,\r\n", {},
       {{1, K::FrameTooLate}, {2, K::FrameTooLate}}},
      {"bad lines among good ones keep their numbers", "1,1,\nabc\n2,9,\n-7,3,\n3,3,\n", {{1, 1, 1}, {3, 3, 5}},
       {{2, K::NotARecord}, {3, K::PositionOutOfRange}, {4, K::FrameTooEarly}}},
      {"empty file", "", {}, {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Take take = parse_take(c.text);
    // The loop below indexes both lists by one count, so a size mismatch must stop here; it ends
    // the whole test, and later rows do not run.
    ASSERT_EQ(take.notes.size(), c.notes.size());
    for (size_t i = 0; i < c.notes.size(); ++i) {
      EXPECT_EQ(take.notes[i].frame, c.notes[i].frame) << "note " << i;
      EXPECT_EQ(take.notes[i].position, c.notes[i].position) << "note " << i;
      EXPECT_EQ(take.notes[i].line, c.notes[i].line) << "note " << i;
    }
    ASSERT_EQ(take.bad_lines.size(), c.bad.size());
    for (size_t i = 0; i < c.bad.size(); ++i) {
      EXPECT_EQ(take.bad_lines[i].line, c.bad[i].line) << "bad line " << i;
      EXPECT_EQ(take.bad_lines[i].kind, c.bad[i].kind) << "bad line " << i;
    }
  }
}

}  // namespace
