#include "review/review.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/notes.h"
#include "core/pacer.h"
#include "platform/analysis.h"
#include "platform/clock.h"
#include "platform/draw.h"
#include "platform/input.h"
#include "platform/pcm_sound.h"
#include "platform/stretch.h"
#include "platform/text.h"
#include "platform/window.h"
#include "review/chart_files.h"
#include "review/hits.h"
#include "review/lanes.h"
#include "review/layout.h"
#include "review/overview.h"
#include "review/playback.h"
#include "review/correction.h"
#include "review/edit.h"
#include "review/editor_ui.h"
#include "review/recovery.h"
#include "review/offsets.h"
#include "review/take.h"
#include "review/take_actions.h"
#include "review/take_file.h"
#include "review/take_source.h"
#include "review/waveform.h"

namespace {

constexpr int kKeyTab = 0x0F, kKeyHome = 0xC7, kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyPageDown = 0xD1;
constexpr int kKeyT = 0x14, kKeyW = 0x11, kKeyU = 0x16;  // another tempo, write the corrected take, undo
constexpr int kKeyE = 0x12;                              // write the take as charts
// Zoom: keypad + and -, and - and = (^ on a Japanese keyboard) beside them for keyboards without a keypad.
constexpr int kKeyPadPlus = 0x4E, kKeyPadMinus = 0x4A, kKeyMinus = 0x0C, kKeyEquals = 0x0D;
constexpr int64_t kMoveFrames = 5 * kPcmRate;   // Left / Right
constexpr double kFiguresAfterLastNoteMs = 1000;  // the figures come up this long after the last note
constexpr int kExitWaitMs = 500;  // the most an exit waits for the analysis: it ends within a second
constexpr int kReadoutX = 540, kFrameReadoutY = 450, kFpsReadoutY = 465;
constexpr int kPanelX = 496;
constexpr int kTempoY = 344;  // the tempo's lines at the left, above the pause readout

constexpr double kSlowSpeed = 0.5, kLessSlowSpeed = 0.75;  // PageDown, Shift+PageDown

const Color kFiguresColor = make_color(128, 255, 128);

void draw_figures(const OffsetSummary* summary) {
  const Color color = kFiguresColor;
  int y = 0;
  // Every row takes two doubles: counts are passed as doubles and printed with %.0f, and rows with
  // a single value pass 0 as the unused second.
  const auto line = [&](const char* format, double a, double b) {
    draw_text(kPanelX, y, color, format, a, b);
    y += 16;
  };
  draw_text(kPanelX, y, color, "ノート − 音");
  y += 16;
  // A null summary means the analysis is still running, so only the heading and a waiting note
  // appear.
  if (!summary) {
    draw_text(kPanelX, y, color, "解析中");
    return;
  }
  line("一致 %.0f/%.0f", summary->matched, summary->notes);
  // Without a matched note the median and the shares would describe nothing, so the panel ends
  // after the count.
  if (summary->matched == 0) return;
  line("中央値 %+.1fms", summary->median_ms, 0);
  line("IQR    %.1fms", summary->iqr_ms, 0);
  line("±16ms %5.1f%%", summary->within_16ms * 100, 0);
  line("±33ms %5.1f%%", summary->within_33ms * 100, 0);
  // Histogram: one bar per 20 ms from -120 to +120 ms, the tallest 80 pixels.
  const int base = y + 96;
  // At least 1, so that the division below is defined even for an empty histogram. With a tallest
  // bin of 20, a bin of 5 gets 5 * 80 / 20 = 20 pixels.
  const int tallest = std::max(1, *std::max_element(summary->histogram.begin(), summary->histogram.end()));
  for (int i = 0; i < kHistogramBins; ++i) {
    const int x = kPanelX + i * 12;
    const int height = summary->histogram[static_cast<size_t>(i)] * 80 / tallest;
    // Bars are 10 pixels wide at a pitch of 12. Bins 5 and 6, the two that meet at zero offset,
    // are drawn in yellow.
    draw_box(x, base - height, x + 10, base, i == kHistogramBins / 2 || i == kHistogramBins / 2 - 1
                                                 ? make_color(255, 255, 0) : color, 1);
  }
  draw_box(kPanelX, base, kPanelX + kHistogramBins * 12 - 2, base + 1, color, 1);
  draw_text(kPanelX, base + 4, color, "-120     0   +120");
}

// Below the histogram: the lateness, what the change does, and the figures as tapped -> after it.
void draw_correction(const Correction& c, const TakeFiles& files) {
  const Color color = kFiguresColor;
  int y = 224;
  const auto line = [&](const char* format, double a, double b) {
    draw_text(kPanelX, y, color, format, a, b);
    y += 16;
  };
  if (c.lateness.found && c.lateness.ambiguous) {
    line("遅れ 不確か %+.0f/%+.0fms", c.lateness.ms, c.lateness.other_ms);
    line("補正なし", 0, 0);
  } else if (c.lateness.found) {
    line("遅れ %+.1fms", c.lateness.ms, 0);
    line("ばらつき %.1fms", c.lateness.spread_ms, 0);
    if (c.lateness.offered) line("補正 %+.0fフレーム", -c.lateness.frames, 0);
    else line("補正なし", 0, 0);
  } else {
    line("遅れ 不明", 0, 0);
  }
  line("動く %.0f/%.0f", c.snapped.moved, static_cast<double>(c.notes.size()));
  if (c.snapped.misfits > 0) line("はずれ %.0f", c.snapped.misfits, 0);
  if (c.snapped.dropped > 0) line("重なり %.0f", c.snapped.dropped, 0);
  line("±16ms %3.0f→%3.0f%%", c.before.within_16ms * 100, c.after.within_16ms * 100);
  line("±33ms %3.0f→%3.0f%%", c.before.within_33ms * 100, c.after.within_33ms * 100);
  if (changes_take(c)) line("W 書き込み", 0, 0);
  if (!files.written.empty()) line("U 元に戻す", 0, 0);
}

// The tempo at the left: BPM, how sure, and which alternative.
void draw_tempo(const Correction& c, double now_ms, int dy) {
  const Color white = make_color(255, 255, 255);
  const Grid& grid = chosen_grid(c);
  const int y = kTempoY + dy;
  if (grid.map.empty()) {
    draw_text(0, y + 16, white, "一定のテンポなし");
    return;
  }
  draw_text(0, y, white, "BPM %.2f", bpm_at(grid.map, now_ms));  // where the music is heard
  draw_text(0, y + 16, white, "確度 %.0f%%", c.tempo.confidence * 100);
  draw_text(0, y + 32, white, "T 候補 %d/%d", static_cast<int>(c.grid) + 1, static_cast<int>(c.tempo.grids.size()));
}

// One iteration's keys: moves, pause, slowing and the figures. With Ctrl held, Left / Right are
// the editor's (lanes of the selection).
void handle_keys(const int keys[kKeyCount], Playback& playback, bool& figures_toggled) {
  const bool ctrl = ctrl_held(keys);
  const bool left = keys[kKeyLeft] == 1 && !ctrl, right = keys[kKeyRight] == 1 && !ctrl;
  const bool moving = keys[kKeyHome] == 1 || left || right;
  if (moving) leave_slow(playback);  // a move lands on the voice; slowing resumes from there
  if (keys[kKeySpace] == 1) toggle_pause(playback);
  if (keys[kKeyHome] == 1) move_to(playback, 0);  // paused, the cursor goes to the start
  if (left) move_to(playback, heard_frame(playback) - kMoveFrames);
  if (right) move_to(playback, heard_frame(playback) + kMoveFrames);
  if (keys[kKeyTab] == 1) figures_toggled = !figures_toggled;
  if (keys[kKeyPageDown] != 0 && !moving) {
    enter_slow(playback, shift_held(keys) ? kLessSlowSpeed : kSlowSpeed);
  } else {
    leave_slow(playback);
  }
}

// T, W, U and E once the analysis has finished: another tempo, write the corrected take, undo
// the write, write the take as charts.
void handle_correction_keys(const int keys[kKeyCount], Correction& correction, Editor& editor, TakeFiles& files,
                            RecoveryWriter& writer, long long now_ms, const Source& source) {
  if (ctrl_held(keys)) return;
  if (keys[kKeyT] == 1) choose_grid(correction, correction.grid + 1);
  if (keys[kKeyW] == 1) write_corrected(correction, editor, files, writer, source);
  if (keys[kKeyU] == 1) undo_write(files, editor, writer, now_ms, source);
  if (keys[kKeyE] == 1) write_charts(correction, editor, source);
}

// The correction's misfit marks belong to notes of the take as analysed: they follow those notes
// (same frame, same lane) through the edits, made again only when the notes or the grid change.
struct MisfitMarks {
  uint64_t revision = UINT64_MAX;
  size_t grid = SIZE_MAX;  // the correction's grid they were made for
  std::vector<int> divisions;  // per note of the editor; 0 marks a misfit
};

const std::vector<int>& misfit_marks(const Correction& c, const Editor& editor, MisfitMarks& marks) {
  if (marks.revision == editor.revision && marks.grid == c.grid && marks.divisions.size() == editor.notes.size())
    return marks.divisions;
  marks.revision = editor.revision;
  marks.grid = c.grid;
  marks.divisions.assign(editor.notes.size(), 1);
  const std::vector<int>& analysed = c.snapped.divisions;
  for (size_t i = 0; i < editor.notes.size(); ++i) {
    const TakeNote& n = editor.notes[i];
    auto it = std::lower_bound(c.notes.begin(), c.notes.end(), n.frame,
                               [](const TakeNote& a, int frame) { return a.frame < frame; });
    for (; it != c.notes.end() && it->frame == n.frame; ++it) {
      const size_t j = static_cast<size_t>(it - c.notes.begin());
      if (it->position == n.position && j < analysed.size()) marks.divisions[i] = analysed[j];
    }
  }
  return marks.divisions;
}

// The lanes' scale, kept through resizes; with the window's size it places everything.
struct SongView {
  double pixels_per_ms = kPixelsPerMs;
};

ReviewLayout current_layout(const SongView& view) {
  int width = 0, height = 0;
  screen_size(width, height);
  return review_layout(width, height, view.pixels_per_ms);
}

// The zoom keys and the wheel change the lanes' scale about the judgement line; a click in the
// overview moves the cursor there.
void handle_view_input(const int keys[kKeyCount], const MouseState& mouse, SongView& view, Playback& playback) {
  const ReviewLayout layout = current_layout(view);
  int steps = mouse.wheel;
  if (keys[kKeyPadPlus] == 1 || keys[kKeyEquals] == 1) ++steps;
  if (keys[kKeyPadMinus] == 1 || keys[kKeyMinus] == 1) --steps;
  if (steps != 0) view.pixels_per_ms = zoom_pixels_per_ms(layout.lanes.pixels_per_ms, steps, layout.lanes);
  if (mouse.left_presses > 0 && inside(layout.overview, mouse.press_x, mouse.press_y)) {
    const double song_ms = playback.length * 1000.0 / kPcmRate;
    leave_slow(playback);
    move_to(playback, std::llround(overview_ms(layout.overview, song_ms, mouse.press_x) * kPcmRate / 1000));
  }
}

// The music over the lanes' lines and under the notes: its waveform, and beside it the onsets
// found in it. Over the lines, so a hit on a beat is not hidden by the beat's line.
void draw_music(const LaneView& lanes, double now_ms, const std::vector<Onset>& onsets) {
  if (const Waveform* waveform = waveform_ready()) draw_waveform(*waveform, now_ms, lanes);
  draw_onset_ticks(onsets, now_ms, lanes);
}

// The lanes at the heard position with the music and the editor's marks, the overview, the
// figures when asked for, and the readouts.
void draw_screen(const char* note_file_name, EditorUi& ui, const EditorInput& in, const Playback& playback,
                 int64_t heard, bool with_figures, const Correction* correction, MisfitMarks& marks,
                 DensityCache& density, const TakeFiles& files, const PacerState& pacer, const ReviewLayout& layout,
                 const std::vector<Onset>& onsets) {
  const double now_ms = heard * 1000.0 / kPcmRate;
  const std::vector<TakeNote>& notes = ui.editor.notes;
  const auto music = [&] { draw_music(layout.lanes, now_ms, onsets); };
  const int division = division_points(ui);
  if (correction) {
    draw_lanes(notes, now_ms, chosen_grid(*correction).map, misfit_marks(*correction, ui.editor, marks), layout.lanes,
               division, music);
  } else {
    draw_lanes(notes, now_ms, kNoTempoMap, {}, layout.lanes, division, music);
  }
  draw_editor_marks(ui, in);
  draw_overview(layout.overview, playback.length * 1000.0 / kPcmRate, now_ms, waveform_ready(), notes,
                ui.editor.revision, density, correction ? chosen_grid(*correction).map : kNoTempoMap, layout.lanes);
  if (with_figures) draw_figures(correction ? &correction->before : nullptr);
  if (with_figures && correction) draw_correction(*correction, files);
  // The lower panels follow the window's bottom, the readouts its bottom right corner.
  const int dx = layout.panels_dx, dy = layout.panels_dy;
  if (correction) draw_tempo(*correction, now_ms, dy);
  const Color white = make_color(255, 255, 255);
  draw_text(0, kFrameReadoutY + dy, white, "%s", note_file_name);
  draw_text(0, kFpsReadoutY + dy, white, "%d ノート", static_cast<int>(notes.size()));
  if (playback.paused) draw_text(0, kJudgementY - 8 + dy, white, "一時停止");
  if (playback.slow_speed > 0) draw_text(0, kJudgementY - 8 + dy, white, "%.2g倍速", playback.slow_speed);
  draw_fps_readout(pacer, kReadoutX + dx, kFpsReadoutY + dy);
  draw_text(kReadoutX + dx, kFrameReadoutY + dy, make_color(0, 255, 255), "%5d[ﾌﾚｰﾑ]",
            static_cast<int>(heard / kSamplesPerFrame));
  draw_editor_panels(ui, dy);
}

void print_log_line(const std::string& text) {
  if (text.empty()) return;
  log_print("%s%s", text.c_str(), text.back() == '\n' ? "" : "\n");
}

// A recovery file that cannot be written is told once, until one is written again.
void tell_recovery_failure(RecoveryWriter& writer, bool& failing) {
  const bool now_failing = !recovery_error(writer).empty();
  if (now_failing && !failing) log_print("復元ファイルを書けません\n");
  failing = now_failing;
}

// Milliseconds since the start, from the 31-bit count (core/pacer.h), for the recovery's pace.
struct RunClock {
  int last = 0;
  long long ms = 0;
};
long long run_ms(RunClock& clock) {
  const int now = millis();
  clock.ms += std::max(0, millis_between(clock.last, now));
  clock.last = now;
  return clock.ms;
}

// The window can grow; TAKE_REVIEW_WINDOW=WIDTHxHEIGHT opens it at that size (scripts, tests).
void ask_for_window() {
  int width = 0, height = 0;
  if (!parse_window_size(std::getenv("TAKE_REVIEW_WINDOW"), width, height)) width = height = 0;
  ask_for_resizable_window(width, height);
}

}  // namespace

int run_review(const char* note_file_name, const char* difficulty) {
  ask_for_window();
  ChangeWindowMode(1);
  if (platform_start() == -1) return -1;
  if (select_draw_target(kBackBuffer) != 0) return -1;

  Source source;
  Take take;
  ChartFormat format;
  std::string text;  // the bytes of the file opened: the recovery file is laid over them only
  if (chart_format_of(note_file_name, format)) {
    if (!open_chart_take(note_file_name, difficulty, take, source, text)) {
      platform_end();
      return 0;
    }
  } else {
    if (!read_take_file(note_file_name, text)) {
      show_message_and_wait("%s が読めません\n", note_file_name);
      platform_end();
      return 0;
    }
    take = parse_take(text);
    report_bad_lines(take);
  }
  if (take.notes.empty()) {
    show_message_and_wait("%s にノートがありません\n", note_file_name);
    platform_end();
    return 0;
  }

  auto music = std::make_shared<PcmBuffer>();
  if (!load_music(*music, source)) {
    std::fprintf(stderr, "take_review: no playable music and no movie with sound in this folder\n");
    show_message_and_wait("%s", "音楽ファイルが開けません\n");
    platform_end();
    return 0;
  }
  // Edits a crash or a kill left in the recovery file come back as one edit; the log says so.
  Reopened reopened = reopen_with_recovery(note_file_name, text, take.notes);
  print_log_line(reopened.message);
  EditorUi ui;
  ui.editor = std::move(reopened.editor);
  if (ui.editor.dropped_on_open > 0) log_print("同じフレームのノート %d 個を除きました（未保存）\n", ui.editor.dropped_on_open);
  RecoveryWriter writer;
  start_recovery_writer(writer, note_file_name, text, ui.editor);
  const std::vector<TakeNote> opened = ui.editor.notes;

  // The hit sounds go into the decoded music as played; the music as it was (kept for the
  // remixes) gives the waveform and, on the analysis thread, the onsets, the grid and the correction.
  const auto clean = std::make_shared<const PcmBuffer>(*music);
  mix_hits(*music, opened, make_hit_sound());
  std::shared_ptr<const PcmBuffer> with_hits = std::move(music);
  waveform_start(clean);
  auto made = std::make_shared<Correction>();  // written by the analysis thread before it reports finished
  onset_analysis_start(clean, AddedSound{},
                       [made, notes = opened](const std::vector<Onset>& onsets) { *made = make_correction(notes, onsets); });

  Playback playback;
  playback.length = static_cast<int64_t>(with_hits->size() / kPcmChannels);
  playback.music = with_hits;
  playback.voice = pcm_voice_create(with_hits);
  with_hits.reset();
  pcm_voice_play(playback.voice, true);

  const double last_note_ms = note_ms(opened.back().frame);
  bool figures_shown = false, figures_toggled = false;
  const Correction* correction = nullptr;  // once the analysis has finished
  TakeFiles files;
  MisfitMarks marks;
  DensityCache density;
  int key_counters[kKeyCount] = {};
  PacerState pacer;
  RunClock clock;
  clock.last = millis();
  HitRemix remix;
  remix.clean = clean;
  remix.mixed_revision = ui.editor.revision;
  bool discarded = false;
  bool recovery_failing = false;
  SongView song_view;
  std::vector<Onset> onsets;  // once the analysis has finished

  for (;;) {
    if (pump_messages() != 0) {
      // The close button with unsaved edits asks first; a quit (a signal) ends, the recovery keeping them.
      if (!dirty(ui.editor) || ui.asking == Asking::Quit || keep_window_open() != 0) break;
      ui.asking = Asking::Quit;
    }
    clear_screen();
    refresh_key_counters(key_counters);
    EditorInput in;
    in.keys = key_counters;
    read_mouse(in.mouse);
    if (ui.asking == Asking::Nothing) handle_view_input(key_counters, in.mouse, song_view, playback);
    const ReviewLayout layout = current_layout(song_view);
    in.view = layout.lanes;
    if (!correction && onset_analysis_done(onsets)) correction = made.get();
    const long long now = run_ms(clock);

    const bool asking = ui.asking != Asking::Nothing;
    follow_edits(remix, playback, cursor_shown(playback), ui.editor, !asking && key_counters[kKeySpace] == 1);
    if (!asking) handle_keys(key_counters, playback, figures_toggled);
    in.paused = cursor_shown(playback);
    in.cursor_frame = nearest_frame_of(heard_frame(playback));
    in.now_ms = heard_frame(playback) * 1000.0 / kPcmRate;
    if (correction) in.map = &chosen_grid(*correction).map;
    const EditorOutcome out = handle_editor_input(ui, in);
    if (out.escape) break;
    if (out.answer == QuitAnswer::Discard) {
      discarded = true;
      break;
    }
    if (out.answer == QuitAnswer::Save && save_edits(ui.editor, files, writer, source)) break;
    if (out.seek_frame != kNoSeek) {
      playback.paused = true;
      leave_slow(playback);
      move_to(playback, note_sample(out.seek_frame));
    } else if (playback.paused && heard_frame(playback) % kSamplesPerFrame != 0) {
      move_to(playback, note_sample(in.cursor_frame));  // a paused cursor sits on a frame
    }
    if (out.save) {
      if (worth_saving(ui.editor, files, source)) save_edits(ui.editor, files, writer, source);
      else log_print("保存する編集はありません\n");
    }
    if (correction && out.apply_correction) apply_correction(*made, ui.editor);
    if (correction && !asking) handle_correction_keys(key_counters, *made, ui.editor, files, writer, now, source);
    if (recovery_due(writer, ui.editor, now)) post_recovery(writer, ui.editor, now);
    tell_recovery_failure(writer, recovery_failing);
    pace(pacer);

    const int64_t heard = heard_frame(playback);
    const double now_ms = heard * 1000.0 / kPcmRate;
    in.paused = cursor_shown(playback);
    in.now_ms = now_ms;
    if (now_ms > last_note_ms + kFiguresAfterLastNoteMs || heard >= playback.length) figures_shown = true;
    draw_screen(note_file_name, ui, in, playback, heard, figures_shown != figures_toggled, correction, marks, density, files,
                pacer, layout, onsets);
    present();
  }

  // Edits not yet on disk go into the recovery file before the end; with none (saved, discarded or
  // undone back to the take on disk) the file goes, so no stale one comes back at the next start.
  if (discarded || !dirty(ui.editor)) discard_recovery(writer);
  else if (writer.posted_revision != ui.editor.revision) post_recovery(writer, ui.editor, run_ms(clock));
  stop_recovery_writer(writer);
  // An unfinished analysis gets a moment to finish, never more: the exit does not wait for it.
  if (!correction && onset_analysis_finish(onsets, kExitWaitMs)) correction = made.get();
  waveform_end();
  slow_stop();
  if (correction) {
    std::printf("%s%s written=%d\n", summary_line(correction->before).c_str(), correction_fields(*correction).c_str(),
                files.written.empty() ? 0 : 1);
  } else {
    std::printf("take_review: notes=%d matched=none%s written=0\n", static_cast<int>(take.notes.size()),
                unanalysed_fields().c_str());
  }
  std::fflush(stdout);
  platform_end();
  return 0;
}
