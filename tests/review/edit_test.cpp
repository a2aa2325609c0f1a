// The editor's edits as pure functions: each against its expected take, its undo
// giving back the take byte for byte, and one note a frame kept throughout.
#include "review/edit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "review/hits.h"
#include "review/take_file.h"

namespace {

using Notes = std::vector<std::pair<int, int>>;  // frame, position

// Copies the pairs in the order given, doubled or unsorted frames included; the replace_take cases
// count on that. Fields other than frame and position keep their TakeNote defaults.
std::vector<TakeNote> notes_of(const Notes& list) {
  std::vector<TakeNote> out;
  for (const auto& [frame, position] : list) {
    TakeNote note;
    note.frame = frame;
    note.position = position;
    out.push_back(note);
  }
  return out;
}

// Expected takes go through the same take_text as the editor's notes, so a comparison covers what
// would be written out, byte for byte, without needing an equality on TakeNote.
std::string text_of(const Notes& list) { return take_text(notes_of(list)); }

// A scripted random source: the draws in order, then the last again.
RandomInt scripted(std::vector<int> draws) {
  // The position is shared because the lambda is copied into a RandomInt and may be copied again:
  // copies go on from one another's draws. It also lets a lambda that isn't mutable count up.
  auto at = std::make_shared<size_t>(0);
  return [draws, at](int bound) {
    // Needs at least one draw. Past the end the index stays on the last one, so {0} gives 0
    // however often it is asked.
    const int value = draws[std::min(*at, draws.size() - 1)];
    ++*at;
    // The bound is inclusive: draws run from 0 to 7 and stand for lanes 1 to 8, so a draw of 3 is
    // lane 4.
    EXPECT_EQ(bound, 7);
    return value;
  };
}

// What every edit keeps: one note a frame, by frame, in range; the selection on notes.
void expect_valid(const Editor& editor) {
  // A failed ASSERT here leaves only this helper; the calling test runs on with the failure
  // recorded.
  for (size_t i = 0; i < editor.notes.size(); ++i) {
    ASSERT_GE(editor.notes[i].frame, kFirstRecordedFrame) << "note " << i;
    ASSERT_LE(editor.notes[i].frame, kLastSensibleFrame);
    ASSERT_GE(editor.notes[i].position, 1);
    ASSERT_LE(editor.notes[i].position, 8);
    if (i > 0) {
      // Strictly less checks two rules at once: the notes are sorted by frame, and no frame holds
      // two.
      ASSERT_LT(editor.notes[i - 1].frame, editor.notes[i].frame);
    }
  }
  for (size_t i = 0; i < editor.selected.size(); ++i) {
    // note_at gives a negative index for a frame without a note, so this catches an edit that
    // removes or moves a note but leaves its old frame selected.
    ASSERT_GE(note_at(editor, editor.selected[i]), 0) << "selected frame " << editor.selected[i] << " holds no note";
    if (i > 0) {
      ASSERT_LT(editor.selected[i - 1], editor.selected[i]);
    }
  }
}

// A beat is 500 ms, at 60 frames a second. From frame 31 the half-beat points ahead are 45 and 60:
// one step on gives 45, while a note already on 30 needs two steps to reach 60.
const TempoMap k120 = steady_map(0, 120);  // a beat every 30 frames; half beats every 15

// One row of the table: the take and selection before, the edit, whether it should report a
// change, and the take and selection after. For a refused edit the after fields repeat the start,
// since nothing may have moved.
struct EditCase {
  const char* name;
  Notes start;
  std::vector<int> selected;
  std::function<bool(Editor&)> edit;
  bool changes;
  Notes after;
  std::vector<int> selected_after;
};

// Each case runs on a freshly opened editor, so the history holds at most the one edit under test.
// That is what lets the loop check that a refused edit leaves no trace and that a successful one
// is exactly one undo step.
TEST(Edit, EachEditGivesItsTakeAndItsUndoGivesBackTheTakeByteForByte) {
  const Notes take = {{0, 1}, {10, 4}, {20, 7}, {30, 2}};
  Clipboard two;
  // Clipboard frames count from the paste point: pasted at 15 these land on 15 and 20. Pasted at
  // -6 the first note would fall before frame -5, the earliest allowed, and the whole paste is
  // refused.
  two.notes = notes_of({{0, 3}, {5, 6}});
  // Lanes wrap on a ring of eight: 7 moved by 2 gives 1, and 1 moved by -3 gives 6. Mirroring
  // takes a lane from 9, so 4 becomes 5. Where moved notes meet, the earlier one stays: 31 and 59
  // moved back a beat both reach 30, and the note from 31 is kept. A note in the way that isn't
  // selected gives place to the moved one.
  const EditCase cases[] = {
      {"toggle adds on a free frame", take, {}, [](Editor& e) { return toggle_note(e, 15, 5); }, true,
       {{0, 1}, {10, 4}, {15, 5}, {20, 7}, {30, 2}}, {}},
      {"toggle takes that lane's note away", take, {}, [](Editor& e) { return toggle_note(e, 10, 4); }, true,
       {{0, 1}, {20, 7}, {30, 2}}, {}},
      {"toggle moves another lane's note to this lane", take, {10}, [](Editor& e) { return toggle_note(e, 10, 8); },
       true, {{0, 1}, {10, 8}, {20, 7}, {30, 2}}, {10}},
      {"toggle before the first frame is refused", take, {}, [](Editor& e) { return toggle_note(e, -6, 1); }, false,
       take, {}},
      {"toggle at the first frame", take, {}, [](Editor& e) { return toggle_note(e, -5, 3); }, true,
       {{-5, 3}, {0, 1}, {10, 4}, {20, 7}, {30, 2}}, {}},
      {"live placing never takes a note away", take, {}, [](Editor& e) { return place_note(e, 10, 4); }, false, take,
       {}},
      {"live placing moves another lane's note", take, {}, [](Editor& e) { return place_note(e, 20, 1); }, true,
       {{0, 1}, {10, 4}, {20, 1}, {30, 2}}, {}},
      {"placing by the rule avoids the two lanes before and their neighbours", take, {},
       // After 4 then 7: 4, 6, 7, 8 are out; draws 3 (lane 4) and 5 (lane 6) are rejected, 0 (lane 1) taken.
       [](Editor& e) { return place_note_by_rule(e, 25, scripted({3, 5, 0})); }, true,
       {{0, 1}, {10, 4}, {20, 7}, {25, 1}, {30, 2}}, {}},
      {"placing by the rule on a taken frame does nothing", take, {},
       [](Editor& e) { return place_note_by_rule(e, 20, scripted({0})); }, false, take, {}},
      {"delete takes the selection", take, {10, 30}, [](Editor& e) { return delete_selection(e); }, true,
       {{0, 1}, {20, 7}}, {}},
      {"delete with nothing selected", take, {}, [](Editor& e) { return delete_selection(e); }, false, take, {}},
      {"a move replaces the note it lands on", take, {0, 10}, [](Editor& e) { return move_selection_frames(e, 10); },
       true, {{10, 1}, {20, 4}, {30, 2}}, {10, 20}},
      {"a move onto its own frames keeps every selected note", take, {0, 10, 20},
       [](Editor& e) { return move_selection_frames(e, 10); }, true, {{10, 1}, {20, 4}, {30, 7}}, {10, 20, 30}},
      {"a move before the first frame is refused whole", take, {0, 10},
       [](Editor& e) { return move_selection_frames(e, -6); }, false, take, {0, 10}},
      {"a move to the first frame", take, {0, 10}, [](Editor& e) { return move_selection_frames(e, -5); }, true,
       {{-5, 1}, {5, 4}, {20, 7}, {30, 2}}, {-5, 5}},
      {"lanes move on the ring", take, {10, 20}, [](Editor& e) { return move_selection_lanes(e, 2); }, true,
       {{0, 1}, {10, 6}, {20, 1}, {30, 2}}, {10, 20}},
      {"lanes move back on the ring", take, {0, 30}, [](Editor& e) { return move_selection_lanes(e, -3); }, true,
       {{0, 6}, {10, 4}, {20, 7}, {30, 7}}, {0, 30}},
      {"eight lanes on is no edit", take, {0}, [](Editor& e) { return move_selection_lanes(e, 8); }, false, take, {0}},
      {"a drag moves in time and lanes as one edit", take, {10}, [](Editor& e) { return move_selection(e, 3, -1); },
       true, {{0, 1}, {13, 3}, {20, 7}, {30, 2}}, {13}},
      {"mirror", take, {0, 10, 20}, [](Editor& e) { return mirror_selection(e); }, true,
       {{0, 8}, {10, 5}, {20, 2}, {30, 2}}, {0, 10, 20}},
      {"by half beats: off-grid notes go to the next point", {{31, 1}, {40, 5}}, {31},
       [](Editor& e) { return move_selection_points(e, k120, 2, 1); }, true, {{40, 5}, {45, 1}}, {45}},
      {"by half beats: a note on a point goes to the next", {{30, 1}}, {30},
       [](Editor& e) { return move_selection_points(e, k120, 2, 2); }, true, {{60, 1}}, {60}},
      {"by beats back", {{31, 1}, {59, 3}}, {31, 59}, [](Editor& e) { return move_selection_points(e, k120, 1, -1); },
       true, {{30, 1}}, {30}},
      {"by points: notes meeting on a frame keep the earlier", {{31, 1}, {33, 5}}, {31, 33},
       [](Editor& e) { return move_selection_points(e, k120, 2, 1); }, true, {{45, 1}}, {45}},
      {"by points without a grid: frames", {{31, 1}}, {31},
       [](Editor& e) { return move_selection_points(e, TempoMap{}, 4, -2); }, true, {{29, 1}}, {29}},
      {"by points past the first frame is refused", {{-4, 1}}, {-4},
       [](Editor& e) { return move_selection_points(e, TempoMap{}, 4, -2); }, false, {{-4, 1}}, {-4}},
      {"paste replaces notes on its frames and is selected", take, {30},
       [two](Editor& e) { return paste(e, two, 15); }, true, {{0, 1}, {10, 4}, {15, 3}, {20, 6}, {30, 2}}, {15, 20}},
      {"paste past the first frame is refused", take, {}, [two](Editor& e) { return paste(e, two, -6); }, false, take,
       {}},
      {"paste of an empty clipboard", take, {}, [](Editor& e) { return paste(e, Clipboard{}, 5); }, false, take, {}},
      {"redraw by the rule, each after the lanes redrawn before it", {{0, 1}, {10, 4}, {20, 7}, {30, 2}}, {10, 20},
       // Lane at 10 after 1: 1, 2, 8 out; draws 1 (lane 2) rejected, 4 (lane 5) taken. At 20 after 5, 1:
       // 1, 4, 5, 6 out; draw 5 (lane 6) rejected, 2 (lane 3) taken.
       [](Editor& e) { return redraw_selection_lanes(e, scripted({1, 4, 5, 2})); }, true,
       {{0, 1}, {10, 5}, {20, 3}, {30, 2}}, {10, 20}},
      {"a whole take replaced", take, {10}, [](Editor& e) { return replace_take(e, notes_of({{10, 4}, {12, 1}})); },
       true, {{10, 4}, {12, 1}}, {10}},
      {"a whole take replaced: one note a frame, the first kept, the first frame the earliest", take, {},
       [](Editor& e) { return replace_take(e, notes_of({{12, 1}, {-9, 3}, {12, 2}, {-7, 5}})); }, true,
       {{-5, 3}, {12, 1}}, {}},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    Editor editor = open_editor(notes_of(c.start));
    // Set directly rather than through the select functions, so a case must list its frames in
    // ascending order and only where the take has notes, as expect_valid demands.
    editor.selected = c.selected;
    const std::string before = take_text(editor.notes);
    const uint64_t revision = editor.revision;
    // The edit runs here, inside the assertion. A wrong return value ends the whole test, so later
    // cases are not tried.
    ASSERT_EQ(c.edit(editor), c.changes);
    expect_valid(editor);
    EXPECT_EQ(take_text(editor.notes), text_of(c.after));
    EXPECT_EQ(editor.selected, c.selected_after);
    // A refused edit must not add an empty undo step or change the revision. The undo checks below
    // need an edit to take back, hence the continue.
    if (!c.changes) {
      EXPECT_TRUE(editor.history.empty());
      EXPECT_EQ(editor.revision, revision);
      continue;
    }
    EXPECT_NE(editor.revision, revision);
    ASSERT_TRUE(undo(editor));
    EXPECT_EQ(take_text(editor.notes), before);
    // Undo brings back the selection along with the notes, so the user can go on from the same
    // place.
    EXPECT_EQ(editor.selected, c.selected);
    // A second undo must fail: had the edit been stored as two steps, such as a delete and an
    // insert, this one would succeed.
    EXPECT_FALSE(undo(editor));
    ASSERT_TRUE(redo(editor));
    EXPECT_EQ(take_text(editor.notes), text_of(c.after));
    EXPECT_EQ(editor.selected, c.selected_after);
    EXPECT_FALSE(redo(editor));
  }
}

TEST(Edit, CutCopiesThenDeletesAndPasteBringsItBackElsewhere) {
  Editor editor = open_editor(notes_of({{0, 1}, {10, 4}, {20, 7}, {30, 2}}));
  editor.selected = {10, 20};
  Clipboard clipboard;
  ASSERT_TRUE(cut_selection(editor, clipboard));
  // Copied frames are rebased on the earliest selected note: 10 and 20 become 0 and 10.
  EXPECT_EQ(take_text(clipboard.notes), text_of({{0, 4}, {10, 7}}));
  EXPECT_EQ(take_text(editor.notes), text_of({{0, 1}, {30, 2}}));
  ASSERT_TRUE(paste(editor, clipboard, 40));
  EXPECT_EQ(take_text(editor.notes), text_of({{0, 1}, {30, 2}, {40, 4}, {50, 7}}));
  // Paste selects what it placed, so copying straight away gives the same clipboard again, rebased
  // from 40 and 50.
  EXPECT_EQ(take_text(copy_selection(editor).notes), take_text(clipboard.notes));
  // The first undo takes back the paste, the second the cut; the selection from before the cut
  // returns with it.
  ASSERT_TRUE(undo(editor));
  ASSERT_TRUE(undo(editor));
  EXPECT_EQ(take_text(editor.notes), text_of({{0, 1}, {10, 4}, {20, 7}, {30, 2}}));
  EXPECT_EQ(editor.selected, (std::vector<int>{10, 20}));
}

TEST(Edit, CorrectionIsOneEditAndNotesSnappedTogetherKeepTheEarliest) {
  // 120 BPM from 0: a double tap 2 frames apart on beat 1 snaps onto one frame.
  const Grid grid = steady_grid(120, 0);
  // Left at its defaults, so the expected frames are the plain nearest beats: 29 and 31 both go to
  // 30, and 61 goes to 60. Of the two meeting on 30, the one from 29 in lane 4 stays.
  Lateness none;
  Editor editor = open_editor(notes_of({{0, 1}, {29, 4}, {31, 7}, {61, 2}}));
  const std::string before = take_text(editor.notes);
  ASSERT_TRUE(correct_take(editor, grid, none, {}));
  expect_valid(editor);
  EXPECT_EQ(take_text(editor.notes), text_of({{0, 1}, {30, 4}, {60, 2}}));
  // Moving the notes and dropping the doubled one share a single history entry, so the one undo
  // below must bring back all four notes.
  EXPECT_EQ(editor.history.size(), 1u);
  EXPECT_EQ(last_done(editor)->kind, EditKind::Correction);
  ASSERT_TRUE(undo(editor));
  EXPECT_EQ(take_text(editor.notes), before);
  ASSERT_TRUE(redo(editor));
  // The redo has put the take back on the grid, so a second correction finds nothing to move and
  // reports no change.
  EXPECT_FALSE(correct_take(editor, grid, none, {})) << "a take on the grid has nothing to correct";
}

TEST(Edit, OpeningKeepsTheFirstNoteOfAFrameAndCountsTheRest) {
  // Frame 10 is doubled with different lanes and frame 20 with the same one. Both second notes are
  // dropped and counted, which makes the 2 below; an exact repeat counts too.
  const Take take = parse_take("10,1,\r\n10,5,\r\n20,3,\r\n20,3,\r\n30,2,\r\n");
  Editor editor = open_editor(take.notes);
  EXPECT_EQ(take_text(editor.notes), text_of({{10, 1}, {20, 3}, {30, 2}}));
  EXPECT_EQ(editor.dropped_on_open, 2);
  EXPECT_TRUE(dirty(editor)) << "the file still holds the doubled notes";
  EXPECT_FALSE(dirty(open_editor(notes_of({{10, 1}}))));
}

TEST(Edit, LaneRuleMarks) {
  struct Case {
    const char* name;
    Notes take;
    std::vector<bool> marks;
  };
  // A note is marked when its lane is that of the note before, next to it on the ring, or that of
  // the note two back. In lanes 8, 1, 4, 5 the 1 touches 8 and the 5 touches 4, while 4 is clear
  // of both 1 and 8. The first note has nothing to be compared with.
  const Case cases[] = {
      {"the first note never", {{0, 5}}, {false}},
      {"the same lane as before", {{0, 3}, {1, 3}}, {false, true}},
      {"a neighbour", {{0, 3}, {1, 4}, {2, 1}}, {false, true, false}},
      {"8 and 1 are neighbours", {{0, 8}, {1, 1}, {2, 4}, {3, 5}}, {false, true, false, true}},
      {"the lane two back", {{0, 2}, {1, 5}, {2, 2}}, {false, false, true}},
      {"what the recorders draw", {{0, 1}, {1, 3}, {2, 6}, {3, 1}, {4, 4}}, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lane_rule_breaks(notes_of(c.take)), c.marks);
  }
}

TEST(Edit, SelectingByBoxOneAndAll) {
  Editor editor = open_editor(notes_of({{0, 1}, {10, 4}, {20, 7}, {30, 2}, {40, 5}}));
  // The box covers frames 5 to 35 and lanes 2 to 7, edges included: the notes in lanes 7 and 2 lie
  // on its edge and are taken, while frames 0 and 40 fall outside.
  select_box(editor, 35, 5, 2, 7, false);  // either order
  EXPECT_EQ(editor.selected, (std::vector<int>{10, 20, 30}));
  // The last argument adds to the selection instead of replacing it. A box of one frame and one
  // lane still catches the note on it.
  select_box(editor, 40, 40, 5, 5, true);
  EXPECT_EQ(editor.selected, (std::vector<int>{10, 20, 30, 40}));
  toggle_selected(editor, 20);
  toggle_selected(editor, 15);  // no note there
  toggle_selected(editor, 0);
  // Frame 20 went out and 0 came in at the front: toggling keeps the selection sorted whatever the
  // order of clicks.
  EXPECT_EQ(editor.selected, (std::vector<int>{0, 10, 30, 40}));
  select_only(editor, 30);
  EXPECT_EQ(editor.selected, (std::vector<int>{30}));
  // A frame without a note clears the selection rather than leaving the old one.
  select_only(editor, 31);
  EXPECT_TRUE(editor.selected.empty());
  select_all(editor);
  EXPECT_EQ(editor.selected, (std::vector<int>{0, 10, 20, 30, 40}));
  EXPECT_TRUE(is_selected(editor, 20));
  EXPECT_TRUE(editor.history.empty()) << "selecting is not an edit";
}

TEST(Edit, DirtyFollowsTheSavedPointThroughUndoRedoAndANewBranch) {
  Editor editor = open_editor(notes_of({{0, 1}, {10, 4}}));
  EXPECT_FALSE(dirty(editor));
  ASSERT_TRUE(toggle_note(editor, 20, 7));
  EXPECT_TRUE(dirty(editor));
  ASSERT_TRUE(undo(editor));
  EXPECT_FALSE(dirty(editor)) << "back to the take as opened";
  ASSERT_TRUE(redo(editor));
  ASSERT_TRUE(toggle_note(editor, 30, 2));
  // Moves the saved point to here, two edits in. From now on the take as opened counts as changed,
  // which the last check of this test relies on.
  mark_saved(editor);
  EXPECT_FALSE(dirty(editor));
  ASSERT_TRUE(undo(editor));
  EXPECT_TRUE(dirty(editor));
  // One edit is done at this point, so this makes two again, the same count as when saved but a
  // different take. Comparing counts alone would not tell them apart.
  ASSERT_TRUE(toggle_note(editor, 40, 5));  // drops the saved state from the redo side
  EXPECT_FALSE(can_redo(editor));
  ASSERT_TRUE(undo(editor));
  EXPECT_TRUE(dirty(editor)) << "the saved take can no longer be reached";
  ASSERT_TRUE(undo(editor));
  EXPECT_TRUE(dirty(editor));
}

// Thousands of random edits, then undo to the take as opened and redo to the end, every step
// byte for byte as it was, the rule kept after each.
TEST(Edit, UndoRunsBackThroughEveryEditToTheTakeAsOpenedAndRedoForward) {
  // The fixed seed makes a failing run repeat with the same build. Another compiler or standard
  // library may draw other edits, as argument order and the distribution's method are left to
  // them.
  std::mt19937 random(33);
  auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  std::vector<TakeNote> start;
  // Steps of at least 1 keep the frames distinct and ascending, so opening drops nothing and the
  // take can be compared with start at the end.
  for (int frame = -5; frame < 3000; frame += draw(1, 12)) start.push_back(notes_of({{frame, draw(1, 8)}})[0]);
  Editor editor = open_editor(start);
  const RandomInt lanes = [&](int bound) { return draw(0, bound); };
  Clipboard clipboard;
  // texts[i] is the take after i edits, so its size stays one above editor.done. Every step of the
  // loop restores that before going on.
  std::vector<std::string> texts = {take_text(editor.notes)};
  int redo_dropped = 0;
  for (int step = 0; step < 5000; ++step) {
    const size_t done_before = editor.done;
    // Starts below the first allowed frame on purpose, so some edits are refused. Their return
    // values are ignored; editor.done shows whether anything happened.
    const int first = draw(-10, 3000);
    switch (draw(0, 14)) {
      case 0: select_box(editor, first, first + draw(0, 200), draw(1, 8), draw(1, 8), draw(0, 1) == 1); break;
      case 1: toggle_note(editor, first, draw(1, 8)); break;
      case 2: place_note_by_rule(editor, first, lanes); break;
      case 3: delete_selection(editor); break;
      case 4: move_selection_frames(editor, draw(-40, 40)); break;
      case 5: move_selection_points(editor, k120, std::vector<int>{1, 2, 3, 4, 6, 8, 12, 16}[draw(0, 7)], draw(-3, 3)); break;
      case 6: move_selection_lanes(editor, draw(-9, 9)); break;
      case 7: mirror_selection(editor); break;
      case 8: clipboard = copy_selection(editor); break;
      case 9: cut_selection(editor, clipboard); break;
      case 10: paste(editor, clipboard, first); break;
      case 11: redraw_selection_lanes(editor, lanes); break;
      case 12: move_selection(editor, draw(-20, 20), draw(-2, 2)); break;
      case 13:
      case 14:
        // Some undo and redo inside the run, so later edits drop what could be redone.
        if (draw(0, 1) == 0 && undo(editor)) {
          // The undone take leaves the list with its edit; otherwise the next edit would be
          // compared with a state that is no longer on the path.
          texts.pop_back();
          ++redo_dropped;
        }
        break;
    }
    expect_valid(editor);
    // Only an edit that took effect makes the sizes differ. One text is added per step, so an edit
    // that pushed two history entries would fail the assertion below.
    if (texts.size() != editor.done + 1) texts.push_back(take_text(editor.notes));
    ASSERT_EQ(texts.size(), editor.done + 1);
    // Skipped after an undo or a refused edit, where the history may rightly be longer than what
    // is done.
    if (editor.done > done_before) {
      ASSERT_EQ(editor.history.size(), editor.done) << "a new edit drops what could be redone";
    }
  }
  ASSERT_GT(editor.done, 1000u);
  // Read before the walk back, since undoing everything would leave something to redo in any case.
  const bool more_to_redo = editor.history.size() > editor.done;  // the run may end on an undo
  ASSERT_GT(redo_dropped, 50);
  for (size_t at = editor.done; at > 0; --at) {
    ASSERT_TRUE(undo(editor));
    // Undoing edit number at must give the take after at - 1 edits.
    ASSERT_EQ(take_text(editor.notes), texts[at - 1]) << "after undoing edit " << at;
  }
  EXPECT_FALSE(undo(editor));
  EXPECT_EQ(take_text(editor.notes), take_text(start));
  // Redoes only as far as the run had got. Edits undone at the very end have no text here, and the
  // last check expects them still to be waiting.
  for (size_t at = 1; at < texts.size(); ++at) {
    ASSERT_TRUE(redo(editor));
    ASSERT_EQ(take_text(editor.notes), texts[at]) << "after redoing edit " << at;
  }
  EXPECT_EQ(can_redo(editor), more_to_redo);
}

TEST(Edit, PointFramesFollowTheTempoMap) {
  // 120 BPM, then 150 BPM from 2000 ms (frame 120): beats of 30 frames, then of 24.
  const TempoMap map = {{0, 120}, {2000, 150}};
  EXPECT_EQ(next_point_frame(map, 0, 1), 30);
  // The tempo change is a point itself: from 119 the next beat is 120, and one beat of the new
  // tempo later comes 144.
  EXPECT_EQ(next_point_frame(map, 119, 1), 120);
  EXPECT_EQ(next_point_frame(map, 120, 1), 144);
  EXPECT_EQ(previous_point_frame(map, 144, 1), 120);
  // Going back from the change uses the tempo before it: half a beat at 120 BPM is 15 frames,
  // giving 105, where 150 BPM would give 108.
  EXPECT_EQ(previous_point_frame(map, 120, 2), 105);
  // The half-beat points around 110 are 105 and 120, at distances 5 and 10.
  EXPECT_EQ(nearest_point_frame(map, 110, 2), 105);
  // Sixteenths at 150 BPM are 6 frames: the next from a point is never the point itself.
  EXPECT_EQ(next_point_frame(map, 120, 4), 126);
  // Without a tempo map a point is a single frame, whatever the division asked for.
  EXPECT_EQ(next_point_frame(TempoMap{}, 7, 4), 8);
  // Turning a frame into milliseconds and back must also hold below zero, where rounding toward
  // zero could shift it by one.
  EXPECT_EQ(nearest_frame(note_ms(-5)), -5);
}

}  // namespace
