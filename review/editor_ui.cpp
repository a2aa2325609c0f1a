/*
 * Turns one iteration's key counters and mouse state into edits of the take, selection changes and
 * requests to the frame loop, then draws the resulting state over the lanes. handle_editor_input
 * comes first and routes the input: an open quit question takes everything, Escape ends the
 * iteration, Ctrl picks one of two key sets, and the mouse comes last so it sees the notes as the
 * keys left them. A drag or box lives in EditorUi from press to release and touches the notes or
 * the selection only at release. The draw functions change nothing and read that same state for
 * their previews.
 */
#include "review/editor_ui.h"

#include <algorithm>
#include <cmath>

#include "platform/draw.h"
#include "platform/random.h"
#include "platform/text.h"
#include "review/hits.h"

namespace {

// These codes index the key counter array directly, so key_pressed(keys, kKeyA) reads keys[0x1E].
// The largest one here, 0xD3, means the array must hold at least 212 counters. handle_note_keys
// relies on the number keys being consecutive: lane 8 is 0x02 + 7 = 0x09.
constexpr int kKey1 = 0x02;  // 1..8 are 0x02..0x09
constexpr int kKeyBackspace = 0x0E, kKeyLeftBracket = 0x1A, kKeyRightBracket = 0x1B, kKeyEnter = 0x1C;
constexpr int kKeyPadEnter = 0x9C;
constexpr int kKeyLeftCtrl = 0x1D, kKeyRightCtrl = 0x9D, kKeyLeftShift = 0x2A, kKeyRightShift = 0x36;
constexpr int kKeyLeftAlt = 0x38, kKeyRightAlt = 0xB8;
constexpr int kKeyA = 0x1E, kKeyS = 0x1F, kKeyD = 0x20, kKeyG = 0x22, kKeyZ = 0x2C, kKeyX = 0x2D;
constexpr int kKeyC = 0x2E, kKeyV = 0x2F, kKeyN = 0x31, kKeyM = 0x32, kKeyR = 0x13, kKeyY = 0x15, kKeyB = 0x30;
constexpr int kKeySlash = 0x35, kKeyF1 = 0x3B;
constexpr int kKeyUp = 0xC8, kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyDown = 0xD0;
constexpr int kKeyDelete = 0xD3;
// A held arrow repeats as a text field's does: after about 0.4 s, then 20 times a second.
constexpr int kRepeatAfter = 24, kRepeatEvery = 3;
// Measured on each axis apart: a drag starts once either axis reaches it, and a box counts as a
// click only while both stay under it.
constexpr int kDragStartPixels = 3;  // a press that moves less is a click

const Color kSelectedColor = make_color(255, 255, 255);
const Color kRuleMarkColor = make_color(0, 208, 255);
const Color kCursorColor = make_color(255, 255, 255);
const Color kGhostColor = make_color(160, 160, 160);
const Color kBoxColor = make_color(0, 208, 255);
const Color kPanelColor = make_color(24, 24, 48);
const Color kWhite = make_color(255, 255, 255);
const Color kUnsavedColor = make_color(255, 96, 96);

// The question's buttons: save and quit, discard and quit, back to the editor.
struct Button {
  int x1, y1, x2, y2;
  QuitAnswer answer;
  const char* label;
};
constexpr int kAskLeft = 120, kAskTop = 176, kAskRight = 520, kAskBottom = 288;
// One table serves both the drawing and the hit test, so a moved button stays clickable where it
// is seen. The 8 pixels between neighbours belong to no button, and a click there leaves the
// question open.
const Button kButtons[] = {
    {136, 240, 256, 272, QuitAnswer::Save, "S 保存して終了"},
    {264, 240, 384, 272, QuitAnswer::Discard, "D 破棄して終了"},
    {392, 240, 504, 272, QuitAnswer::Back, "Esc 戻る"},
};

const char* const kHelpLines[] = {
    "キー一覧 (F1 か ? で閉じる)",
    "Space 一時停止/再開  ←→ 5秒  Home 最初へ",
    "↑↓ カーソルを分割1つ (Shift: 1フレーム)",
    "[ ] 分割 1,1/2,1/3,1/4,1/6,1/8,1/12,1/16",
    "PageDown(押す間) 0.5倍速 (Shift: 0.75倍速)",
    "1～8 停止中: カーソルのノートを切り替え",
    "     再生中: 聞こえている所に追加",
    "Enter(テンキーも) レーン規則でノートを追加",
    "クリック 選択  Shift+クリック 追加/解除",
    "ドラッグ 範囲選択  Ctrl+A すべて選択",
    "選択をドラッグ 移動 (Alt: 分割に合わせない)",
    "Ctrl+↑↓ 選択を分割1つ (Ctrl+Shift: 1フレーム)",
    "Ctrl+←→ 選択のレーンを1つ  Delete/Backspace 削除",
    "M 左右反転  R レーンを引き直す",
    "Ctrl+X 切り取り Ctrl+C コピー Ctrl+V 貼り付け",
    "Ctrl+Z 元に戻す  Ctrl+Y/Ctrl+Shift+Z やり直し",
    "G 補正を適用  W 補正して保存",
    "U 書き込みを元に戻す  Ctrl+S 保存",
    "T 次のテンポ  Tab 数値の表示  E 譜面を書き出す",
    "テンキー+− か =(^) −, ホイール 拡大/縮小",
    "下の帯をクリック 曲のその位置へ",
    "Esc 終了 (未保存の編集があれば確認)",
    "確認: S/Y/Enter 保存して終了 D/N 破棄 Esc/B 戻る",
};

bool inside(const Button& b, int x, int y) { return x >= b.x1 && x < b.x2 && y >= b.y1 && y < b.y2; }

int random_lane(int bound) { return random_int(bound); }

// Unlike position_at_x, this gives a lane even beside the lanes, so a drag or box that leaves them
// sticks to lane 1 or 8. The max keeps a zero lane width from dividing by zero.
int lane_at_clamped(int x, const LaneView& view) {
  return std::clamp((x - view.left) / std::max(1, view.lane_width) + 1, 1, kLaneCount);
}

// The small epsilon absorbs floating-point error: a time meant as frame 7 may compute as
// 7.0000000000000009, which a bare ceil would turn into 8. With its partner below it gives the
// whole frames inside a span: 110 to 190 ms is 6.6 to 11.4, so frames 7 to 11.
int first_frame_at_or_after(double ms) { return static_cast<int>(std::ceil(ms * 60.0 / 1000.0 - 1e-9)); }
int last_frame_at_or_before(double ms) { return static_cast<int>(std::floor(ms * 60.0 / 1000.0 + 1e-9)); }

// Only a key going down counts, so the Escape press that opened the question cannot answer it on
// the next iteration while still held. With several keys at once, saving wins over discarding, and
// discarding over going back.
QuitAnswer answer_keys(const int* keys) {
  if (key_pressed(keys, kKeyS) || key_pressed(keys, kKeyY) || key_pressed(keys, kKeyEnter)) return QuitAnswer::Save;
  if (key_pressed(keys, kKeyD) || key_pressed(keys, kKeyN)) return QuitAnswer::Discard;
  if (key_pressed(keys, kKeyEscape) || key_pressed(keys, kKeyB)) return QuitAnswer::Back;
  return QuitAnswer::None;
}

void handle_ctrl_keys(EditorUi& ui, const EditorInput& in, EditorOutcome& out) {
  const int* keys = in.keys;
  Editor& e = ui.editor;
  const bool shift = shift_held(keys);
  if (key_pressed(keys, kKeyA)) select_all(e);
  // Copying replaces the clipboard even when nothing is selected, which leaves it empty; only the
  // log line depends on there being notes.
  if (key_pressed(keys, kKeyC)) {
    ui.clipboard = copy_selection(e);
    if (!ui.clipboard.notes.empty()) log_print("%d ノートをコピーしました\n", static_cast<int>(ui.clipboard.notes.size()));
  }
  if (key_pressed(keys, kKeyX)) cut_selection(e, ui.clipboard);
  // Pasting needs the paused cursor as its anchor; while playing, cursor_frame runs on with the
  // music.
  if (key_pressed(keys, kKeyV) && in.paused) paste(e, ui.clipboard, in.cursor_frame);
  if (key_repeats(keys, kKeyZ)) shift ? redo(e) : undo(e);
  if (key_repeats(keys, kKeyY)) redo(e);
  if (key_pressed(keys, kKeyS)) out.save = true;
  // The selection in time and across lanes.
  const int division = division_points(ui);
  // With Shift the whole selection shifts by one frame; without it each note steps to its own next
  // division point, so the spacing in frames may change where the tempo does.
  if (key_repeats(keys, kKeyUp)) shift ? move_selection_frames(e, 1) : move_selection_points(e, *in.map, division, 1);
  if (key_repeats(keys, kKeyDown)) shift ? move_selection_frames(e, -1) : move_selection_points(e, *in.map, division, -1);
  if (key_repeats(keys, kKeyLeft)) move_selection_lanes(e, -1);
  if (key_repeats(keys, kKeyRight)) move_selection_lanes(e, 1);
}

void handle_cursor_keys(EditorUi& ui, const EditorInput& in, EditorOutcome& out) {
  const int* keys = in.keys;
  const bool shift = shift_held(keys);
  const int division = division_points(ui);
  // The cursor is not moved here, only requested through the outcome. Both directions start from
  // in.cursor_frame, so with Up and Down in one iteration Down's target wins instead of the two
  // adding up. The result is held at frame 0 or later.
  int target = kNoSeek;
  if (key_repeats(keys, kKeyUp))
    target = shift ? in.cursor_frame + 1 : next_point_frame(*in.map, in.cursor_frame, division);
  if (key_repeats(keys, kKeyDown))
    target = shift ? in.cursor_frame - 1 : previous_point_frame(*in.map, in.cursor_frame, division);
  if (target != kNoSeek) {
    out.seek_frame = std::max(0, target);
    out.pause = true;
  }
}

// Uses the cursor as it was when the iteration began, so a number key pressed together with Up
// still acts on the old frame. Paused, a second press of the same lane removes the note; while
// playing, place_note never removes one, so tapping over existing notes cannot erase them.
void handle_note_keys(EditorUi& ui, const EditorInput& in) {
  Editor& e = ui.editor;
  // Playing: the frame heard, on the nearest point of the division; paused: the cursor.
  const int frame = in.paused ? in.cursor_frame : nearest_point_frame(*in.map, in.cursor_frame, division_points(ui));
  for (int lane = 1; lane <= kLaneCount; ++lane) {
    if (!key_pressed(in.keys, kKey1 + lane - 1)) continue;
    if (in.paused) toggle_note(e, frame, lane);
    else place_note(e, frame, lane);
  }
  if (key_pressed(in.keys, kKeyEnter) || key_pressed(in.keys, kKeyPadEnter)) place_note_by_rule(e, frame, random_lane);
}

void handle_plain_keys(EditorUi& ui, const EditorInput& in, EditorOutcome& out) {
  const int* keys = in.keys;
  Editor& e = ui.editor;
  // The division changes before the cursor and note keys run, so they already use the new one in
  // this iteration. At either end of the list it stays put and does not wrap.
  if (key_pressed(keys, kKeyLeftBracket)) ui.division = std::max(0, ui.division - 1);
  if (key_pressed(keys, kKeyRightBracket)) ui.division = std::min(kCursorDivisionCount - 1, ui.division + 1);
  handle_cursor_keys(ui, in, out);
  handle_note_keys(ui, in);
  if (key_pressed(keys, kKeyDelete) || key_pressed(keys, kKeyBackspace)) delete_selection(e);
  if (key_pressed(keys, kKeyM)) mirror_selection(e);
  if (key_pressed(keys, kKeyR)) redraw_selection_lanes(e, random_lane);
  if (key_pressed(keys, kKeyG)) out.apply_correction = true;
}

// Press: on a note, select it (Shift: add or take away) and start a drag; elsewhere, a box.
// Held: where the drag or the box reaches. Release: the move as one edit, or the box's notes.
void handle_mouse(EditorUi& ui, const EditorInput& in) {
  const MouseState& m = in.mouse;
  const LaneView& view = in.view;
  const bool shift = shift_held(in.keys);
  Editor& e = ui.editor;
  // A negative x carries no usable position, so the last good one is kept; a drag or box can then
  // still be finished from there.
  if (m.x >= 0) {
    ui.pointer_x = m.x;
    ui.pointer_y = m.y;
  }
  if (m.left_presses > 0 && m.press_x >= view.left && m.press_x < view.right() && m.press_y >= view.top &&
      m.press_y < view.bottom) {
    ui.press_x = m.press_x;
    ui.press_y = m.press_y;
    // The press is remembered as music time as well as pixels, because the notes scroll under a
    // still pointer while the music plays.
    ui.press_ms = time_at_y(m.press_y, in.now_ms, view);
    const int frame = note_under(e, m.press_x, m.press_y, in.now_ms, view);
    ui.drag_frames = ui.drag_lanes = 0;
    if (frame != kNoSeek) {
      if (shift) toggle_selected(e, frame);
      else if (!is_selected(e, frame)) select_only(e, frame);
      // Shift may just have deselected the note, and then no drag starts.
      ui.drag = is_selected(e, frame);
      ui.drag_frame = frame;
      ui.drag_lane = e.notes[static_cast<size_t>(note_at(e, frame))].position;
    } else {
      ui.box = true;
    }
  }
  const int x = m.x >= 0 ? m.x : ui.pointer_x, y = m.x >= 0 ? m.y : ui.pointer_y;
  if (ui.drag && x >= 0) {
    const bool moved = std::abs(x - ui.press_x) >= kDragStartPixels || std::abs(y - ui.press_y) >= kDragStartPixels;
    // The offset is a difference of music times: pressed on frame 100 and now 50 ms later gives
    // 100 + 3 = 103. Only the pressed note is then snapped to the grid; the others move by the
    // same number of frames, so the group keeps its rhythm.
    int target = ui.drag_frame + nearest_frame(time_at_y(y, in.now_ms, view) - ui.press_ms);
    if (!alt_held(in.keys)) target = nearest_point_frame(*in.map, target, division_points(ui));
    ui.drag_frames = moved ? target - ui.drag_frame : 0;
    // The pointer's lane is clamped to 1..8, so this lies in -7..7; the other selected notes may
    // still go round the ring.
    ui.drag_lanes = moved ? lane_at_clamped(x, view) - ui.drag_lane : 0;
  }
  // Press and release are both handled in one call, so a quick click that falls within a single
  // iteration is not lost.
  if (m.left_releases == 0) return;
  if (ui.drag && (ui.drag_frames != 0 || ui.drag_lanes != 0)) move_selection(e, ui.drag_frames, ui.drag_lanes);
  if (ui.box) {
    const double to_ms = time_at_y(y, in.now_ms, view);
    // Later times lie higher on the screen, so the box may have been drawn either way; the times
    // are sorted before being rounded inwards to whole frames.
    const double low = std::min(ui.press_ms, to_ms), high = std::max(ui.press_ms, to_ms);
    if (std::abs(x - ui.press_x) < kDragStartPixels && std::abs(y - ui.press_y) < kDragStartPixels) {
      if (!shift) clear_selection(e);  // a click beside the notes
    } else {
      select_box(e, first_frame_at_or_after(low), last_frame_at_or_before(high), lane_at_clamped(ui.press_x, view),
                 lane_at_clamped(x, view), shift);
    }
  }
  ui.box = ui.drag = false;
  ui.drag_frames = ui.drag_lanes = 0;
}

// Matches the rectangle draw_lanes gives a note, so outlines and marks sit exactly on it. Clipping
// to the view can leave top at or below bottom for a note outside it, which the caller must check
// where that can happen.
void note_box(const LaneView& view, int position, int y, int& x1, int& top, int& x2, int& bottom) {
  const int x = lane_left(position, view);
  x1 = x + 3;
  x2 = x + view.lane_width - 2;
  top = std::max(view.top, y - kNoteHeight / 2);
  bottom = std::min(view.bottom, y + kNoteHeight / 2);
}

}  // namespace

int division_points(const EditorUi& ui) { return kCursorDivisions[std::clamp(ui.division, 0, kCursorDivisionCount - 1)]; }

bool key_pressed(const int* keys, int code) { return keys[code] == 1; }
// True at counts 1, 24, 27, 30 and so on. Undo, redo and the arrows use it; keys that should act
// once per press use key_pressed.
bool key_repeats(const int* keys, int code) {
  return keys[code] == 1 || (keys[code] >= kRepeatAfter && (keys[code] - kRepeatAfter) % kRepeatEvery == 0);
}
bool shift_held(const int* keys) { return keys[kKeyLeftShift] != 0 || keys[kKeyRightShift] != 0; }
bool ctrl_held(const int* keys) { return keys[kKeyLeftCtrl] != 0 || keys[kKeyRightCtrl] != 0; }
bool alt_held(const int* keys) { return keys[kKeyLeftAlt] != 0 || keys[kKeyRightAlt] != 0; }

int note_under(const Editor& editor, int x, int y, double now_ms, const LaneView& view) {
  const int lane = position_at_x(x, view);
  if (lane == 0 || y < view.top || y >= view.bottom) return kNoSeek;
  const int reach = kNoteHeight / 2 + 1;  // a pixel of slack around the drawn box
  // Screen y grows downwards while time grows upwards, so the lower edge, y + reach, gives the
  // earlier frame. The binary search needs the notes sorted by frame, as the editor keeps them.
  const int from = first_frame_at_or_after(time_at_y(y + reach, now_ms, view));
  const int to = last_frame_at_or_before(time_at_y(y - reach, now_ms, view));
  auto it = std::lower_bound(editor.notes.begin(), editor.notes.end(), from,
                             [](const TakeNote& n, int f) { return n.frame < f; });
  int best = kNoSeek, best_distance = INT_MAX;
  for (; it != editor.notes.end() && it->frame <= to; ++it) {
    if (it->position != lane) continue;
    const int distance = std::abs(note_center_y(note_ms(it->frame), now_ms, view) - y);
    // Close notes can overlap on screen, so the nearest centre wins; the strict comparison gives a
    // tie to the earlier note.
    if (distance < best_distance) {
      best = it->frame;
      best_distance = distance;
    }
  }
  return best;
}

EditorOutcome handle_editor_input(EditorUi& ui, const EditorInput& in) {
  EditorOutcome out;
  const int* keys = in.keys;
  // While the question is open nothing else is handled, so no edit can slip in before the answer.
  // A click on a button overrides a key of the same iteration, and any answer, Back included,
  // closes the question.
  if (ui.asking == Asking::Quit) {
    out.answer = answer_keys(keys);
    const MouseState& m = in.mouse;
    if (m.left_presses > 0)
      for (const Button& b : kButtons)
        if (inside(b, m.press_x, m.press_y)) out.answer = b.answer;
    if (out.answer != QuitAnswer::None) ui.asking = Asking::Nothing;
    return out;
  }
  const bool help_key = key_pressed(keys, kKeyF1) || (key_pressed(keys, kKeySlash) && shift_held(keys));
  if (help_key) ui.help_shown = !ui.help_shown;
  if (key_pressed(keys, kKeyEscape)) {
    // Escape peels off one layer at a time: the help first, then the question if there are unsaved
    // edits, and only then a request to quit.
    if (ui.help_shown) ui.help_shown = false;
    else if (dirty(ui.editor)) ui.asking = Asking::Quit;
    else out.escape = true;
    return out;
  }
  if (ctrl_held(keys)) handle_ctrl_keys(ui, in, out);
  else handle_plain_keys(ui, in, out);
  handle_mouse(ui, in);
  return out;
}

void draw_editor_marks(const EditorUi& ui, const EditorInput& in) {
  const Editor& e = ui.editor;
  const LaneView& view = in.view;
  size_t first = 0, last = 0;
  visible_notes(e.notes, in.now_ms, first, last, view);
  for (size_t i = first; i < last; ++i) {
    const TakeNote& n = e.notes[i];
    int x1, top, x2, bottom;
    note_box(view, n.position, note_center_y(note_ms(n.frame), in.now_ms, view), x1, top, x2, bottom);
    // The mark fills the two pixels right of the note, opposite the misfit strip that draw_lanes
    // puts on the left, so a note can show both.
    if (breaks_lane_rule(e.notes, i)) draw_box(x2, top, x2 + 2, bottom, kRuleMarkColor, 1);
    if (is_selected(e, n.frame)) draw_box(x1 - 1, top - 1, x2 + 1, bottom + 1, kSelectedColor, 0);
  }
  if (ui.drag && (ui.drag_frames != 0 || ui.drag_lanes != 0)) {
    // Only the selected notes that land in view once moved: a frame of slack either side, the y decides.
    const int from = first_frame_at_or_after(time_at_y(view.bottom + kNoteHeight, in.now_ms, view)) - 1 - ui.drag_frames;
    // The limits are shifted back by the drag because the selection holds the frames before the
    // move: with frames 100 to 200 in view and a drag of +10, the search covers 89 to 191.
    const int to = last_frame_at_or_before(time_at_y(view.top - kNoteHeight, in.now_ms, view)) + 1 - ui.drag_frames;
    for (auto it = std::lower_bound(e.selected.begin(), e.selected.end(), from);
         it != e.selected.end() && *it <= to; ++it) {
      const int frame = *it;
      const int index = note_at(e, frame);
      if (index < 0) continue;
      const int y = note_center_y(note_ms(frame + ui.drag_frames), in.now_ms, view);
      if (y < view.top - kNoteHeight || y > view.bottom + kNoteHeight) continue;
      // The ring rule of the lane moves, so the ghost shows where the release will put the note:
      // lane 7 moved by 3 wraps to lane 2.
      const int lane = lane_moved_on_ring(e.notes[static_cast<size_t>(index)].position, ui.drag_lanes);
      int x1, top, x2, bottom;
      note_box(view, lane, y, x1, top, x2, bottom);
      if (bottom > top) draw_box(x1, top, x2, bottom, kGhostColor, 0);
    }
  }
  if (ui.box && ui.pointer_x >= 0) {
    // The pressed corner is found again from its music time, so it travels with the notes during
    // playback while the other corner follows the pointer.
    const int y0 = note_center_y(ui.press_ms, in.now_ms, view);
    const int x1 = std::min(ui.press_x, ui.pointer_x), x2 = std::max(ui.press_x, ui.pointer_x) + 1;
    const int y1 = std::max(view.top, std::min(y0, ui.pointer_y)), y2 = std::min(view.bottom, std::max(y0, ui.pointer_y) + 1);
    if (y2 > y1) draw_box(x1, y1, x2, y2, kBoxColor, 0);
  }
  if (in.paused) {
    const int y = view.judgement_y;
    // Eight pixels high around the two-pixel judgement line, and outside the lanes so no note is
    // covered.
    draw_box(view.left - 10, y - 3, view.left - 2, y + 5, kCursorColor, 1);
    draw_box(view.right() + 3, y - 3, view.right() + 11, y + 5, kCursorColor, 1);
  }
}

void draw_editor_panels(const EditorUi& ui, int dy) {
  const Editor& e = ui.editor;
  const int division = division_points(ui);
  const int judgement_y = kJudgementY + dy;
  if (division == 1) draw_text(0, judgement_y + 16, kWhite, "分割 1   F1 ヘルプ");
  else draw_text(0, judgement_y + 16, kWhite, "分割 1/%d F1 ヘルプ", division);
  if (!e.selected.empty()) draw_text(0, judgement_y - 72, kWhite, "選択 %d", static_cast<int>(e.selected.size()));
  if (dirty(e)) draw_text(kLanesLeft + kLaneCount * kLaneWidth + 16, judgement_y + 16, kUnsavedColor, "未保存");
  if (ui.help_shown) {
    const int lines = static_cast<int>(sizeof kHelpLines / sizeof kHelpLines[0]);
    // The panel grows with the text: 23 lines end at 40 + 414 + 8 = 462. A 24th would reach 480,
    // and more would run off a window of that height.
    draw_box(40, 40 - 8, 600, 40 + lines * 18 + 8, kPanelColor, 1);
    for (int i = 0; i < lines; ++i) draw_text(56, 40 + i * 18, kWhite, "%s", kHelpLines[i]);
  }
  if (ui.asking == Asking::Quit) {
    draw_box(kAskLeft, kAskTop, kAskRight, kAskBottom, kPanelColor, 1);
    draw_box(kAskLeft, kAskTop, kAskRight, kAskBottom, kWhite, 0);
    draw_text(kAskLeft + 16, kAskTop + 16, kWhite, "保存していない編集があります");
    for (const Button& b : kButtons) {
      draw_box(b.x1, b.y1, b.x2, b.y2, kWhite, 0);
      draw_text(b.x1 + 4, b.y1 + 8, kWhite, "%s", b.label);
    }
  }
}
