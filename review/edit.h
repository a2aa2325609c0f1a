// edit.h — the take as take_review edits it: notes, a selection and a history
// of edits, changed only by the functions here (no files, no drawing, no keys).
//
// The notes stay what the game reads: frames strictly increasing (one note a
// frame), each frame in kFirstRecordedFrame..kLastSensibleFrame, positions
// 1..8. Every edit keeps that. Where an edit puts a note on a frame another
// note holds, the note put there replaces the one that was there (a move, a
// paste, a lane change on that frame); where two notes of one edit meet on a
// frame (a move by division points, the correction), the one earlier in the
// take is kept. An edit that would take a note outside the frame range is
// refused whole: it changes nothing and returns false.
//
// The selection is a set of frames, each holding a note. Edits of the
// selection leave the notes they made selected; undo and redo select what the
// edit had selected before / after it. Selecting is not an edit.
//
// History: every edit is a diff, the notes it took away and the notes it put
// in, so undo and redo cost the edit's size, not the take's. Undo runs back to
// the take as opened, whatever the number of edits; a new edit drops what could
// be redone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "review/hits.h"
#include "review/lateness.h"
#include "review/take.h"
#include "review/tempo.h"
#include "review/tempo_map.h"

constexpr int kLanes = 8;

enum class EditKind {
  Toggle,       // toggle_note
  Place,        // place_note, place_note_by_rule
  Delete,       // delete_selection
  Cut,          // cut_selection
  Paste,        // paste
  MoveTime,     // move_selection_frames, move_selection_points, move_selection
  MoveLanes,    // move_selection_lanes
  Mirror,       // mirror_selection
  RedrawLanes,  // redraw_selection_lanes
  Correction,   // correct_take
  ReplaceTake,  // replace_take
  Recovered,    // the edits a recovery file brought back (recovery.h)
};
const char* edit_name(EditKind kind);  // a short English word for the log: "move", "paste", ...

struct Edit {
  EditKind kind = EditKind::Toggle;
  std::vector<TakeNote> removed;       // by frame: the notes the edit took away
  std::vector<TakeNote> added;         // by frame: the notes it put in
  std::vector<int> selected_before;    // ascending frames: the selection undo gives back
  std::vector<int> selected_after;     // ascending frames: the selection redo gives back
  bool selection_kept = false;         // an edit not of the selection: undo and redo keep the selection as it is
};

struct Editor {
  std::vector<TakeNote> notes;  // the take as edited, by frame, one note a frame
  std::vector<int> selected;    // ascending frames, each holding a note
  std::vector<Edit> history;    // every edit of this run, oldest first
  size_t done = 0;              // history[0, done) is applied; the rest can be redone
  size_t saved_at = 0;          // `done` when the notes were last the note file's; meaningless when !saved_known
  bool saved_known = true;      // false once the saved state can no longer be reached by undo/redo
  uint64_t revision = 0;        // +1 for every change of the notes (edit, undo, redo): the recovery writer's cue
  int dropped_on_open = 0;      // notes of the file left out because an earlier note held their frame
};

// The editor on a take as parse_take read it. Records sharing a frame keep
// the first (the rest are counted in dropped_on_open and make the take dirty).
Editor open_editor(const std::vector<TakeNote>& notes);

// The division point's frame nearest to `frame`, and the first point whose
// frame is strictly after / before it. An empty map has no points: one frame on.
int nearest_point_frame(const TempoMap& map, int frame, int division);
int next_point_frame(const TempoMap& map, int frame, int division);
int previous_point_frame(const TempoMap& map, int frame, int division);

// The same frame and lane (the line it was read from is not the note).
bool same_note(const TakeNote& a, const TakeNote& b);

// Index of the note on that frame in editor.notes, or -1.
int note_at(const Editor& editor, int frame);
bool is_selected(const Editor& editor, int frame);

// The recorders' lane rule: a note breaks it when its lane is the lane of the
// note before, a neighbour of that lane on the ring 1..8 (8 and 1 are
// neighbours), or the lane of the note two before. Nothing is refused for it.
bool breaks_lane_rule(const std::vector<TakeNote>& notes, size_t index);
std::vector<bool> lane_rule_breaks(const std::vector<TakeNote>& notes);  // per note

// Lane `position` moved `lanes` on the ring 1..8 (negative: to the left), as the lane moves do.
int lane_moved_on_ring(int position, int lanes);

// A uniform integer 0..bound inclusive (platform/random.h random_int in the program; scripted in tests).
using RandomInt = std::function<int(int bound)>;

// ---- Edits. Each returns true when it made an edit (one history entry), false
// when nothing changed (nothing selected, nothing there, refused at the range).

// Paused number keys: a note in lane `position` at frame; that lane's note
// there is taken away; a note of another lane there moves to this lane.
bool toggle_note(Editor& editor, int frame, int position);
// Live tapping: as toggle_note but never takes a note away (a note already in that lane: false).
bool place_note(Editor& editor, int frame, int position);
// A note at frame in a lane the recorders' rule allows after the two notes
// before it; false when a note is already on that frame.
bool place_note_by_rule(Editor& editor, int frame, const RandomInt& random);

bool delete_selection(Editor& editor);
// Every selected note `frames` later (negative: earlier); the moved notes replace notes on their new frames.
bool move_selection_frames(Editor& editor, int frames);
// Every selected note `steps` points of the division on (negative: back),
// each from its own frame (next_point_frame / previous_point_frame), so notes
// on the grid stay on it across tempo changes. An empty map moves by frames.
bool move_selection_points(Editor& editor, const TempoMap& map, int division, int steps);
// Lanes moved on the ring: lane p goes to ((p - 1 + lanes) mod 8) + 1, so a
// selection keeps its shape at the edges.
bool move_selection_lanes(Editor& editor, int lanes);
// One edit for both (a mouse drag, at its release).
bool move_selection(Editor& editor, int frames, int lanes);
bool mirror_selection(Editor& editor);  // lane p -> 9 - p
// The selection's lanes drawn again, in frame order, each by the recorders'
// rule after the two notes before it in the take as it is being redrawn.
bool redraw_selection_lanes(Editor& editor, const RandomInt& random);

struct Clipboard {
  std::vector<TakeNote> notes;  // frames from the first copied note (it is 0), lanes as copied
};
Clipboard copy_selection(const Editor& editor);           // not an edit; empty with nothing selected
bool cut_selection(Editor& editor, Clipboard& clipboard);  // copy, then delete as one edit
// The clipboard's first note at cursor_frame, the rest after it as copied;
// pasted notes replace notes on their frames and become the selection.
bool paste(Editor& editor, const Clipboard& clipboard, int cursor_frame);

// The whole-take correction (snap.h) of the notes as they are now, one edit;
// notes it puts on one frame keep the earliest. `onsets`: the music's, as the snap weighs them.
bool correct_take(Editor& editor, const Grid& grid, const Lateness& lateness, const std::vector<Onset>& onsets);
// The notes replaced by `notes` (sorted and one a frame as open_editor does) as one edit.
bool replace_take(Editor& editor, const std::vector<TakeNote>& notes, EditKind kind = EditKind::ReplaceTake);

// ---- Selection (not edits, not in the history).
void select_all(Editor& editor);
void clear_selection(Editor& editor);
void select_only(Editor& editor, int frame);       // just the note on that frame; nothing there: none
void toggle_selected(Editor& editor, int frame);   // Shift+click; nothing there: no change
// The notes with frame in [from_frame, to_frame] and lane in [from_lane, to_lane]
// (either order), added to the selection or instead of it.
void select_box(Editor& editor, int from_frame, int to_frame, int from_lane, int to_lane, bool add);

// ---- History.
bool can_undo(const Editor& editor);
bool can_redo(const Editor& editor);
bool undo(Editor& editor);  // false with nothing to undo
bool redo(Editor& editor);
const Edit* last_done(const Editor& editor);  // the edit undo would take back, or null

// ---- Saved state.
bool dirty(const Editor& editor);  // the notes differ from what was last saved (or opened)
void mark_saved(Editor& editor);   // the notes are now the note file's
