/*
 * Changes a take through undoable edits, each stored as the notes it removed and the notes it
 * added. Most editing calls build a list of new notes for commit, which checks it, reduces it to a
 * difference and passes that to push_edit; replace_take makes its own difference. Undo and redo
 * apply a stored difference backwards or forwards and move done along the history. All of it
 * relies on notes being ascending with one to a frame, and on selected being ascending frames. An
 * editing call that returns false has left the notes and history untouched.
 */
#include "review/edit.h"

#include <algorithm>
#include <cmath>

#include "core/notes.h"
#include "review/snap.h"

namespace {

bool by_frame(const TakeNote& a, const TakeNote& b) { return a.frame < b.frame; }
// Looks at frame and lane only, so two notes that differ just in their line count as the same.
bool same_note(const TakeNote& a, const TakeNote& b) { return a.frame == b.frame && a.position == b.position; }
bool frame_in_range(int frame) { return frame >= kFirstRecordedFrame && frame <= kLastSensibleFrame; }
// Lanes wrap round in both directions. The second modulo is there because % keeps the sign in C++:
// lane 1 moved by -1 gives -1, then kLanes - 1 after adding kLanes, and so lane kLanes.
int ring_lane(int position, int lanes) { return ((position - 1 + lanes) % kLanes + kLanes) % kLanes + 1; }

// The notes less `removed`, with `added` merged in; both by frame, `removed` a subset of notes.
std::vector<TakeNote> apply_diff(const std::vector<TakeNote>& notes, const std::vector<TakeNote>& removed,
                                 const std::vector<TakeNote>& added) {
  std::vector<TakeNote> out;
  // The min keeps this unsigned subtraction from going below zero and asking for a huge buffer.
  out.reserve(notes.size() + added.size() - std::min(notes.size() + added.size(), removed.size()));
  size_t r = 0, a = 0;
  for (const TakeNote& note : notes) {
    // Matching by frame is enough while a frame holds one note. A replacement on the same frame
    // still lands in order: with notes at 10, 20 and 30, removing 20 and adding a new 20 skips the
    // old one here and puts the new one in just before 30.
    if (r < removed.size() && removed[r].frame == note.frame) {
      ++r;
      continue;
    }
    while (a < added.size() && added[a].frame < note.frame) out.push_back(added[a++]);
    out.push_back(note);
  }
  while (a < added.size()) out.push_back(added[a++]);
  return out;
}

// The frames of `selection` that hold a note.
std::vector<int> frames_with_notes(const std::vector<TakeNote>& notes, const std::vector<int>& selection) {
  std::vector<int> out;
  out.reserve(selection.size());
  auto from = notes.begin();
  for (int frame : selection) {
    // The search resumes where the last one ended, so the selection must be ascending; a smaller
    // frame coming later would be missed.
    from = std::lower_bound(from, notes.end(), frame, [](const TakeNote& n, int f) { return n.frame < f; });
    if (from == notes.end()) break;
    if (from->frame == frame) out.push_back(frame);
  }
  return out;
}

// Sorts by frame, keeping the first of the notes that share one (the earliest in the order given).
void one_a_frame(std::vector<TakeNote>& notes) {
  // Most edits hand their notes over in order already (a shift keeps it); only the rest pay for a sort.
  if (!std::is_sorted(notes.begin(), notes.end(), by_frame)) std::stable_sort(notes.begin(), notes.end(), by_frame);
  notes.erase(std::unique(notes.begin(), notes.end(), [](const TakeNote& a, const TakeNote& b) { return a.frame == b.frame; }),
              notes.end());
}

// Drops the pairs an edit takes away and puts back unchanged.
void cancel_unchanged(std::vector<TakeNote>& removed, std::vector<TakeNote>& added) {
  // Walks both lists side by side, so each must be ascending with one note to a frame. A frame
  // found in one list only is kept; a frame in both is kept in both when the lane differs, and
  // dropped from both when it does not.
  std::vector<TakeNote> r, a;
  size_t i = 0, j = 0;
  while (i < removed.size() || j < added.size()) {
    if (j == added.size() || (i < removed.size() && removed[i].frame < added[j].frame)) {
      r.push_back(removed[i++]);
    } else if (i == removed.size() || added[j].frame < removed[i].frame) {
      a.push_back(added[j++]);
    } else {
      if (!same_note(removed[i], added[j])) {
        r.push_back(removed[i]);
        a.push_back(added[j]);
      }
      ++i;
      ++j;
    }
  }
  removed.swap(r);
  added.swap(a);
}

void push_edit(Editor& editor, Edit edit) {
  // A new edit made after undoing discards the edits that could have been redone.
  if (editor.done < editor.history.size()) {
    // The saved state was among the discarded edits and can no longer be reached. Saved at 5,
    // undone to 3, then edited twice, done would be 5 again with different notes; clearing the
    // flag keeps dirty() from taking that for the saved take.
    if (editor.saved_at > editor.done) editor.saved_known = false;
    editor.history.resize(editor.done);
  }
  editor.notes = apply_diff(editor.notes, edit.removed, edit.added);
  // Must follow the change to the notes, since a kept selection is trimmed to frames that still
  // hold one, and must precede the move of edit below.
  editor.selected = edit.selection_kept ? frames_with_notes(editor.notes, editor.selected) : edit.selected_after;
  editor.history.push_back(std::move(edit));
  editor.done = editor.history.size();
  ++editor.revision;
}

// The edit that takes the notes at `taken` (ascending indices) away and puts `put` in, `put`
// replacing whatever else holds its frames; where notes of `put` share a frame the first is kept.
// selects_put: the put notes become the selection; otherwise the selection is kept.
bool commit(Editor& editor, EditKind kind, const std::vector<size_t>& taken, std::vector<TakeNote> put,
            bool selects_put) {
  // One bad note refuses the whole edit, and this is checked before anything is changed.
  for (const TakeNote& note : put)
    if (!frame_in_range(note.frame) || note.position < 1 || note.position > kLanes) return false;
  one_a_frame(put);
  // The notes on put's frames, found in one walk over both (put is by frame now).
  std::vector<size_t> replaced;
  size_t at = 0;
  for (const TakeNote& note : put) {
    while (at < editor.notes.size() && editor.notes[at].frame < note.frame) ++at;
    if (at == editor.notes.size()) break;
    if (editor.notes[at].frame == note.frame) replaced.push_back(at);
  }
  std::vector<size_t> gone;
  gone.reserve(taken.size() + replaced.size());
  // set_union needs both index lists ascending, and lists an index found in both once. A note that
  // is moved onto its own old frame is therefore removed once, not twice.
  std::set_union(taken.begin(), taken.end(), replaced.begin(), replaced.end(), std::back_inserter(gone));
  Edit edit;
  edit.kind = kind;
  edit.removed.reserve(gone.size());
  for (size_t index : gone) edit.removed.push_back(editor.notes[index]);
  // Copied rather than moved, because put is read again below for the new selection.
  edit.added = put;
  cancel_unchanged(edit.removed, edit.added);
  // Nothing really changed, so no undo step is made and the selection stays as it was, even when
  // selects_put is set.
  if (edit.removed.empty() && edit.added.empty()) return false;
  if (selects_put) {
    edit.selected_before = editor.selected;
    // Taken from put and not from edit.added, so notes that cancelled out as unchanged are
    // selected as well.
    for (const TakeNote& note : put) edit.selected_after.push_back(note.frame);
  } else {
    // No frames are stored for such an edit; undo and redo trim whatever is selected at that
    // moment.
    edit.selection_kept = true;
  }
  push_edit(editor, std::move(edit));
  return true;
}

// The indices come out ascending because both the selection and the notes are, which is the order
// commit needs for its union.
std::vector<size_t> selected_indices(const Editor& editor) {
  std::vector<size_t> out;
  out.reserve(editor.selected.size());
  auto from = editor.notes.begin();
  for (int frame : editor.selected) {
    from = std::lower_bound(from, editor.notes.end(), frame, [](const TakeNote& n, int f) { return n.frame < f; });
    if (from != editor.notes.end() && from->frame == frame) out.push_back(static_cast<size_t>(from - editor.notes.begin()));
  }
  return out;
}

// The selection's notes changed by `change`, taken away and put back as one edit that selects them.
template <typename Change>
bool change_selection(Editor& editor, EditKind kind, Change change) {
  const std::vector<size_t> taken = selected_indices(editor);
  if (taken.empty()) return false;
  std::vector<TakeNote> put;
  put.reserve(taken.size());
  for (size_t index : taken) {
    TakeNote note = editor.notes[index];
    // All or nothing: if one note cannot take the change, the edit is given up before commit and
    // no note moves.
    if (!change(note)) return false;
    put.push_back(note);
  }
  return commit(editor, kind, taken, std::move(put), true);
}

// The lanes of the two notes before index, with the default left in place where there is no such
// note. Index may equal notes.size(), for a note about to go on the end.
PositionHistory history_before(const std::vector<TakeNote>& notes, size_t index) {
  PositionHistory history;
  if (index >= 1) history.previous = notes[index - 1].position;
  if (index >= 2) history.before_previous = notes[index - 2].position;
  return history;
}

int position_by_rule(const PositionHistory& history, const RandomInt& random) {
  // Rejection sampling as the recorders draw; at most four lanes are excluded. The bound on tries
  // keeps a broken source from hanging the frame loop: its last draw is then taken as it is.
  int candidate = 1;
  for (int tries = 0; tries < 1000; ++tries) {
    // The clamp keeps the lane within 1 to kLanes whatever number the source returns.
    candidate = std::clamp(random(kLanes - 1), 0, kLanes - 1) + 1;
    if (position_allowed(candidate, history)) return candidate;
  }
  return candidate;
}

}  // namespace

const char* edit_name(EditKind kind) {
  switch (kind) {
    case EditKind::Toggle: return "note";
    case EditKind::Place: return "add";
    case EditKind::Delete: return "delete";
    case EditKind::Cut: return "cut";
    case EditKind::Paste: return "paste";
    case EditKind::MoveTime: return "move";
    case EditKind::MoveLanes: return "lanes";
    case EditKind::Mirror: return "mirror";
    case EditKind::RedrawLanes: return "redraw lanes";
    case EditKind::Correction: return "correction";
    case EditKind::ReplaceTake: return "replace";
    case EditKind::Recovered: return "recovered edits";
  }
  return "edit";
}

Editor open_editor(const std::vector<TakeNote>& notes) {
  Editor editor;
  editor.notes = notes;
  const size_t before = editor.notes.size();
  one_a_frame(editor.notes);
  editor.dropped_on_open = static_cast<int>(before - editor.notes.size());
  // If notes were dropped, the editor no longer holds what it was given, so it counts as unsaved
  // from the start.
  editor.saved_known = editor.dropped_on_open == 0;
  return editor;
}

// At 60 frames a second, frame 90 is 90 * 1000 / 60 = 1500 ms.
double frame_ms(int frame) { return frame * 1000.0 / 60.0; }

int nearest_point_frame(const TempoMap& map, int frame, int division) {
  if (map.empty()) return frame;
  return nearest_frame(nearest_point_ms(map, frame_ms(frame), division));
}

// Always returns a later frame, so repeated steps make progress. Without a map, or if 64 points in
// a row fail to get past this frame, the step is a single frame.
int next_point_frame(const TempoMap& map, int frame, int division) {
  if (map.empty()) return frame + 1;
  // A point may round onto this very frame; go on to the first that lands beyond it.
  double ms = frame_ms(frame);
  for (int tries = 0; tries < 64; ++tries) {
    // Continues from the exact time of the point, not from its rounded frame, so the search does
    // not keep finding the same one.
    ms = next_point_ms(map, ms, division);
    if (nearest_frame(ms) > frame) return nearest_frame(ms);
  }
  return frame + 1;
}

// The mirror of next_point_frame. The result is not limited to the recorded range;
// move_selection_points checks that itself.
int previous_point_frame(const TempoMap& map, int frame, int division) {
  if (map.empty()) return frame - 1;
  double ms = frame_ms(frame);
  for (int tries = 0; tries < 64; ++tries) {
    ms = previous_point_ms(map, ms, division);
    if (nearest_frame(ms) < frame) return nearest_frame(ms);
  }
  return frame - 1;
}

// The index of the note on this frame, or -1. It is a binary search, so it depends on the notes
// being in frame order.
int note_at(const Editor& editor, int frame) {
  const auto it = std::lower_bound(editor.notes.begin(), editor.notes.end(), frame,
                                   [](const TakeNote& n, int f) { return n.frame < f; });
  return it != editor.notes.end() && it->frame == frame ? static_cast<int>(it - editor.notes.begin()) : -1;
}

bool is_selected(const Editor& editor, int frame) {
  return std::binary_search(editor.selected.begin(), editor.selected.end(), frame);
}

bool breaks_lane_rule(const std::vector<TakeNote>& notes, size_t index) {
  // The first note has nothing before it to clash with, and an index past the end counts as no
  // break.
  if (index == 0 || index >= notes.size()) return false;
  return !position_allowed(notes[index].position, history_before(notes, index));
}

std::vector<bool> lane_rule_breaks(const std::vector<TakeNote>& notes) {
  std::vector<bool> out(notes.size());
  for (size_t i = 0; i < notes.size(); ++i) out[i] = breaks_lane_rule(notes, i);
  return out;
}

// Three outcomes: the same lane on that frame removes the note, another lane replaces it, and an
// empty frame gains one. The frame's range is left to commit, which refuses a new note outside it.
bool toggle_note(Editor& editor, int frame, int position) {
  if (position < 1 || position > kLanes) return false;
  const int at = note_at(editor, frame);
  if (at >= 0 && editor.notes[static_cast<size_t>(at)].position == position)
    return commit(editor, EditKind::Toggle, {static_cast<size_t>(at)}, {}, false);
  TakeNote note;
  note.frame = frame;
  note.position = position;
  return commit(editor, EditKind::Toggle, {}, {note}, false);
}

// Unlike toggle_note, placing a note that is already there removes nothing: it cancels out in
// commit and returns false.
bool place_note(Editor& editor, int frame, int position) {
  TakeNote note;
  note.frame = frame;
  note.position = position;
  return commit(editor, EditKind::Place, {}, {note}, false);
}

bool place_note_by_rule(Editor& editor, int frame, const RandomInt& random) {
  // Checked before drawing, so a refused frame uses up no random number. An occupied frame is
  // refused here, where place_note would replace its note.
  if (!frame_in_range(frame) || note_at(editor, frame) >= 0) return false;
  const auto it = std::lower_bound(editor.notes.begin(), editor.notes.end(), frame,
                                   [](const TakeNote& n, int f) { return n.frame < f; });
  TakeNote note;
  note.frame = frame;
  // The iterator is the insertion point, so its index gives the two notes before the new one. The
  // notes after it are not consulted.
  note.position = position_by_rule(history_before(editor.notes, static_cast<size_t>(it - editor.notes.begin())), random);
  return commit(editor, EditKind::Place, {}, {note}, false);
}

bool delete_selection(Editor& editor) {
  const std::vector<size_t> taken = selected_indices(editor);
  if (taken.empty()) return false;
  // With nothing put in, selecting the put notes leaves an empty selection, while the old one is
  // stored for undo.
  return commit(editor, EditKind::Delete, taken, {}, true);
}

bool move_selection_frames(Editor& editor, int frames) { return move_selection(editor, frames, 0); }

bool move_selection_points(Editor& editor, const TempoMap& map, int division, int steps) {
  if (steps == 0 || division < 1) return false;
  return change_selection(editor, EditKind::MoveTime, [&](TakeNote& note) {
    // Each note steps from its own frame, so one lying off the grid ends on a point when the map
    // has them. Notes that meet on one frame are reduced to the earliest by commit.
    for (int step = 0; step < std::abs(steps); ++step)
      note.frame = steps > 0 ? next_point_frame(map, note.frame, division) : previous_point_frame(map, note.frame, division);
    return frame_in_range(note.frame);
  });
}

// A shift by a multiple of kLanes brings each note back to its own lane, so commit finds no change
// and returns false.
bool move_selection_lanes(Editor& editor, int lanes) {
  return change_selection(editor, EditKind::MoveLanes, [&](TakeNote& note) {
    note.position = ring_lane(note.position, lanes);
    return true;
  });
}

bool move_selection(Editor& editor, int frames, int lanes) {
  if (frames == 0 && lanes % kLanes == 0) return false;
  // A move in both time and lanes is recorded as a single MoveTime edit, so one undo takes back
  // both.
  return change_selection(editor, frames != 0 ? EditKind::MoveTime : EditKind::MoveLanes, [&](TakeNote& note) {
    // Added in a wider type, so a very large shift is refused by the range check instead of
    // overflowing int.
    const long long frame = static_cast<long long>(note.frame) + frames;
    if (frame < kFirstRecordedFrame || frame > kLastSensibleFrame) return false;
    note.frame = static_cast<int>(frame);
    note.position = ring_lane(note.position, lanes);
    return true;
  });
}

bool mirror_selection(Editor& editor) {
  return change_selection(editor, EditKind::Mirror, [](TakeNote& note) {
    // Lane 1 and lane kLanes change places, and so on inwards; mirroring twice restores the take.
    note.position = kLanes + 1 - note.position;
    return true;
  });
}

bool redraw_selection_lanes(Editor& editor, const RandomInt& random) {
  const std::vector<size_t> taken = selected_indices(editor);
  if (taken.empty()) return false;
  // Drawn in order on a copy so each note follows the lanes already redrawn before it.
  std::vector<TakeNote> notes = editor.notes;
  std::vector<TakeNote> put;
  put.reserve(taken.size());
  for (size_t index : taken) {
    // Unselected notes count as history too, because the copy holds the whole take. The indices
    // stay valid as only lanes change, not frames.
    notes[index].position = position_by_rule(history_before(notes, index), random);
    put.push_back(notes[index]);
  }
  return commit(editor, EditKind::RedrawLanes, taken, std::move(put), true);
}

Clipboard copy_selection(const Editor& editor) {
  Clipboard clipboard;
  for (size_t index : selected_indices(editor)) clipboard.notes.push_back(editor.notes[index]);
  if (clipboard.notes.empty()) return clipboard;
  const int first = clipboard.notes.front().frame;
  for (TakeNote& note : clipboard.notes) {
    // Frames are kept relative to the first note: 100, 130 and 145 become 0, 30 and 45, and pasted
    // at 400 they land on 400, 430 and 445.
    note.frame -= first;
    note.line = 0;
  }
  return clipboard;
}

bool cut_selection(Editor& editor, Clipboard& clipboard) {
  const std::vector<size_t> taken = selected_indices(editor);
  // With nothing selected, the clipboard keeps what it held.
  if (taken.empty()) return false;
  // Copied before commit, which takes the notes out and empties the selection.
  clipboard = copy_selection(editor);
  return commit(editor, EditKind::Cut, taken, {}, true);
}

bool paste(Editor& editor, const Clipboard& clipboard, int cursor_frame) {
  if (clipboard.notes.empty()) return false;
  std::vector<TakeNote> put;
  put.reserve(clipboard.notes.size());
  for (TakeNote note : clipboard.notes) {
    const long long frame = static_cast<long long>(cursor_frame) + note.frame;
    // If one note would land outside the range, nothing is pasted, so a phrase is not cut short.
    // Notes already on the target frames are replaced by commit.
    if (frame < kFirstRecordedFrame || frame > kLastSensibleFrame) return false;
    note.frame = static_cast<int>(frame);
    put.push_back(note);
  }
  return commit(editor, EditKind::Paste, {}, std::move(put), true);
}

bool correct_take(Editor& editor, const Grid& grid, const Lateness& lateness) {
  return replace_take(editor, snap_take(editor.notes, grid, lateness).notes, EditKind::Correction);
}

// Swaps the whole take for another as one undo step. Where commit would refuse the edit, this
// skips notes with an invalid lane and pulls frames into range.
bool replace_take(Editor& editor, const std::vector<TakeNote>& notes, EditKind kind) {
  std::vector<TakeNote> wanted;
  wanted.reserve(notes.size());
  for (TakeNote note : notes) {
    if (note.position < 1 || note.position > kLanes) continue;
    // A whole-take change (the lateness taken out) may push the first notes before the first
    // frame; they wait there, where one note a frame then keeps the earliest.
    note.frame = std::clamp(note.frame, kFirstRecordedFrame, kLastSensibleFrame);
    wanted.push_back(note);
  }
  // Has to come before cancel_unchanged, which expects frame order and one note to a frame.
  one_a_frame(wanted);
  Edit edit;
  edit.kind = kind;
  // Everything is listed as removed and everything wanted as added; cancelling the equal pairs
  // then leaves just the real difference in the history.
  edit.removed = editor.notes;
  edit.added = std::move(wanted);
  cancel_unchanged(edit.removed, edit.added);
  if (edit.removed.empty() && edit.added.empty()) return false;
  edit.selection_kept = true;
  push_edit(editor, std::move(edit));
  return true;
}

// Follows the order of the notes, so the frames come out ascending. Like the other selection calls
// here, it adds no undo step and leaves revision alone.
void select_all(Editor& editor) {
  editor.selected.clear();
  editor.selected.reserve(editor.notes.size());
  for (const TakeNote& note : editor.notes) editor.selected.push_back(note.frame);
}

void clear_selection(Editor& editor) { editor.selected.clear(); }

// A frame without a note leaves nothing selected.
void select_only(Editor& editor, int frame) {
  editor.selected.clear();
  if (note_at(editor, frame) >= 0) editor.selected.push_back(frame);
}

void toggle_selected(Editor& editor, int frame) {
  if (note_at(editor, frame) < 0) return;
  // Gives the place for both cases: the entry to erase, or the spot where inserting keeps the
  // frames ascending for is_selected.
  const auto it = std::lower_bound(editor.selected.begin(), editor.selected.end(), frame);
  if (it != editor.selected.end() && *it == frame)
    editor.selected.erase(it);
  else
    editor.selected.insert(it, frame);
}

void select_box(Editor& editor, int from_frame, int to_frame, int from_lane, int to_lane, bool add) {
  // The corners may come in either order, and both edges of the box are included.
  if (from_frame > to_frame) std::swap(from_frame, to_frame);
  if (from_lane > to_lane) std::swap(from_lane, to_lane);
  std::vector<int> boxed;
  auto it = std::lower_bound(editor.notes.begin(), editor.notes.end(), from_frame,
                             [](const TakeNote& n, int f) { return n.frame < f; });
  for (; it != editor.notes.end() && it->frame <= to_frame; ++it)
    if (it->position >= from_lane && it->position <= to_lane) boxed.push_back(it->frame);
  if (!add) {
    editor.selected.swap(boxed);
    return;
  }
  std::vector<int> merged;
  merged.reserve(editor.selected.size() + boxed.size());
  // Both lists are ascending, so the union is too, and a frame in both appears once.
  std::set_union(editor.selected.begin(), editor.selected.end(), boxed.begin(), boxed.end(), std::back_inserter(merged));
  editor.selected.swap(merged);
}

bool can_undo(const Editor& editor) { return editor.done > 0; }
bool can_redo(const Editor& editor) { return editor.done < editor.history.size(); }

bool undo(Editor& editor) {
  if (!can_undo(editor)) return false;
  const Edit& edit = editor.history[editor.done - 1];
  // The two lists trade places: what the edit added is taken out, and what it removed is put back.
  editor.notes = apply_diff(editor.notes, edit.added, edit.removed);
  editor.selected = edit.selection_kept ? frames_with_notes(editor.notes, editor.selected) : edit.selected_before;
  --editor.done;
  // Goes up on undo as well, so a given revision number is not used again for different notes.
  ++editor.revision;
  return true;
}

bool redo(Editor& editor) {
  if (!can_redo(editor)) return false;
  // Entries before done are applied and those from done onwards are waiting, so this is the next
  // one to redo.
  const Edit& edit = editor.history[editor.done];
  editor.notes = apply_diff(editor.notes, edit.removed, edit.added);
  editor.selected = edit.selection_kept ? frames_with_notes(editor.notes, editor.selected) : edit.selected_after;
  ++editor.done;
  ++editor.revision;
  return true;
}

// Points into the history, so it must not be held across a later edit, which can move or discard
// the entries. Null when no edit is applied.
const Edit* last_done(const Editor& editor) { return can_undo(editor) ? &editor.history[editor.done - 1] : nullptr; }

// Compares places in the history rather than notes: saved at 4, an undo to 3 makes the take dirty
// and a redo to 4 makes it unchanged again.
bool dirty(const Editor& editor) { return !editor.saved_known || editor.done != editor.saved_at; }

void mark_saved(Editor& editor) {
  editor.saved_at = editor.done;
  // Also ends the state in which no place in the history matches the saved take.
  editor.saved_known = true;
}
