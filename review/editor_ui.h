// editor_ui.h — take_review's editing by keys and mouse, and what it draws.
//
// The take itself is the model's (edit.h, recovery.h): these functions turn
// one iteration's keys and mouse into its edits, its selection and the
// cursor, and draw the cursor, the selection, the lane-rule marks, the
// help overlay and the question before quitting with unsaved edits.
// Playback stays the frame loop's (review.cpp, playback.h): the keys say where the
// cursor goes and whether to pause; the loop moves the music there.
//
// The cursor is the frame at the judgement line while paused. Up / Down go
// to the next / previous point of the current division (a frame without a
// grid), Shift with them one frame. [ and ] choose the division.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "platform/input.h"
#include "review/edit.h"
#include "review/lanes.h"
#include "review/tempo_map.h"

constexpr int kCursorDivisions[] = {1, 2, 3, 4, 6, 8, 12, 16};  // points per beat, [ and ] step through them
constexpr int kCursorDivisionCount = sizeof kCursorDivisions / sizeof kCursorDivisions[0];
constexpr int kNoSeek = INT_MIN;

enum class Asking { Nothing, Quit };                  // the question on screen
enum class QuitAnswer { None, Save, Discard, Back };  // its answer this iteration

struct EditorUi {
  Editor editor;
  Clipboard clipboard;
  int division = 3;          // index into kCursorDivisions: a quarter of a beat
  bool help_shown = false;
  Asking asking = Asking::Nothing;
  // The mouse: a box being drawn, or the selection being dragged, from the press.
  bool box = false, drag = false;
  double press_ms = 0;       // the music time under the press
  int press_x = 0, press_y = 0;
  int drag_frame = 0, drag_lane = 0;  // the note pressed on
  int drag_frames = 0, drag_lanes = 0;  // where the drag would put it now
  int pointer_x = -1, pointer_y = -1;
};

// What one iteration of the frame loop tells the editor.
struct EditorInput {
  const int* keys = nullptr;  // key counters (core/notes.h): 1 on the iteration a key goes down
  MouseState mouse;
  bool paused = false;
  int cursor_frame = 0;       // the frame heard, nearest
  double now_ms = 0;          // the music heard, as drawn
  const TempoMap* map = &kNoTempoMap;  // the grid in use; empty without one
  LaneView view;
};

// What the frame loop is asked to do.
struct EditorOutcome {
  int seek_frame = kNoSeek;  // pause and move the cursor there
  bool pause = false;
  bool save = false;         // Ctrl+S
  bool apply_correction = false;  // G: the correction as an edit
  bool escape = false;       // Escape with nothing to ask: quit
  QuitAnswer answer = QuitAnswer::None;
};

int division_points(const EditorUi& ui);  // 1, 2, 3, 4, 6, 8, 12 or 16
bool key_pressed(const int* keys, int code);  // just went down
bool key_repeats(const int* keys, int code);  // just went down, or held and due to repeat
bool shift_held(const int* keys);
bool ctrl_held(const int* keys);
bool alt_held(const int* keys);

// The keys and the mouse of one iteration: edits, selection, cursor moves.
EditorOutcome handle_editor_input(EditorUi& ui, const EditorInput& in);
// The frame of the note drawn under (x, y), or kNoSeek.
int note_under(const Editor& editor, int x, int y, double now_ms, const LaneView& view);

// Over the lanes: the lane-rule marks, the selection, the cursor, a drag or a box under way.
void draw_editor_marks(const EditorUi& ui, const EditorInput& in);
// The division and the unsaved mark at the left, the help overlay and the question.
void draw_editor_panels(const EditorUi& ui, int dy = 0);  // dy: how far the window's bottom lies below 480
