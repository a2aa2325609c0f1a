#include "review/review.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/notes.h"
#include "core/pacer.h"
#include "movie/movie_track.h"
#include "music/music_track.h"
#include "platform/analysis.h"
#include "platform/clock.h"
#include "platform/draw.h"
#include "platform/input.h"
#include "platform/os/files.h"
#include "platform/pcm_sound.h"
#include "platform/stretch.h"
#include "platform/text.h"
#include "platform/window.h"
#include "review/chart_files.h"
#include "review/hits.h"
#include "review/lanes.h"
#include "review/layout.h"
#include "review/overview.h"
#include "review/correction.h"
#include "review/edit.h"
#include "review/editor_ui.h"
#include "review/recovery.h"
#include "review/offsets.h"
#include "review/take.h"
#include "review/take_file.h"
#include "review/waveform.h"

namespace {

constexpr int kKeyTab = 0x0F, kKeyHome = 0xC7, kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyPageDown = 0xD1;
constexpr int kKeyLeftShift = 0x2A, kKeyRightShift = 0x36;
constexpr int kKeyT = 0x14, kKeyW = 0x11, kKeyU = 0x16;  // another tempo, write the corrected take, undo
constexpr int kKeyE = 0x12;                              // write the take as charts
// Zoom: keypad + and -, and - and = (^ on a Japanese keyboard) beside them for keyboards without a keypad.
constexpr int kKeyPadPlus = 0x4E, kKeyPadMinus = 0x4A, kKeyMinus = 0x0C, kKeyEquals = 0x0D;
constexpr int64_t kMoveFrames = 5 * kPcmRate;   // Left / Right
constexpr size_t kMaxTakeBytes = 64u << 20;      // far beyond any take; a larger file is not one
constexpr int kBadLinesShown = 10;               // the log keeps 30 rows: the rest is counted
constexpr double kFiguresAfterLastNoteMs = 1000;  // the figures come up this long after the last note
constexpr int kExitWaitMs = 500;  // the most an exit waits for the analysis: it ends within a second
constexpr int kReadoutX = 540, kFrameReadoutY = 450, kFpsReadoutY = 465;
constexpr int kPanelX = 496;
constexpr int kTempoY = 344;  // the tempo's lines at the left, above the pause readout

void show_message_and_wait(const char* format, const char* name) {
  log_print(format, name);
  present();
  wait_for_key();
}

bool read_take_file(const char* name, std::string& text) {
  std::string error;
  switch (read_file_bytes(name, kMaxTakeBytes, text, error)) {
    case ReadFailure::None: return true;
    case ReadFailure::Missing:
    case ReadFailure::Open: std::fprintf(stderr, "take_review: cannot open %s\n", error.c_str()); break;
    case ReadFailure::NotAFile: std::fprintf(stderr, "take_review: %s is not a file\n", name); break;
    case ReadFailure::TooLarge: std::fprintf(stderr, "take_review: %s is too large for a note file\n", name); break;
    case ReadFailure::Read: std::fprintf(stderr, "take_review: cannot read %s\n", error.c_str()); break;
  }
  return false;
}

void report_bad_lines(const Take& take) {
  const int count = static_cast<int>(take.bad_lines.size());
  for (int i = 0; i < count && i < kBadLinesShown; ++i)
    log_print("%d行目: %s\n", take.bad_lines[static_cast<size_t>(i)].line,
              bad_line_reason(take.bad_lines[static_cast<size_t>(i)].kind));
  if (count > kBadLinesShown) log_print("ほかに%d行を飛ばしました\n", count - kBadLinesShown);
}

// Where the take came from, and where it is written.
struct Source {
  std::string save_name = kDefaultTakeName;  // W writes the take here
  std::string chart;                         // the chart it was read from; empty for a note file
  std::string chart_music;                   // the chart's own music, inside its folder; empty: none
  std::string folder;                        // the music is looked for here
  std::string music;                         // the music played, as named in the folder
  TempoMap tempo;                            // a chart's own timing
};

// A chart opens as the take, saved as the note file beside it.
bool open_chart_take(const char* name, const char* difficulty, Take& take, Source& source) {
  OpenedChart opened;
  const bool ok = open_chart(name, difficulty, opened);
  for (const std::string& line : opened.read.log) log_print("%s\n", line.c_str());
  if (!ok) {
    std::fprintf(stderr, "take_review: %s: %s\n", name, opened.read.error.c_str());
    show_message_and_wait("%s\n", opened.read.error.c_str());
    return false;
  }
  take.notes = opened.read.notes;
  source.save_name = opened.save_name;
  source.chart = name;
  source.chart_music = opened.music_path;
  source.folder = opened.folder;
  source.tempo = opened.read.tempo;
  if (!opened.read.difficulty.empty()) log_print("譜面 %s\n", opened.read.difficulty.c_str());
  return true;
}

// The chart's own music first; then the music the music recorder would play; in a folder with
// only a movie, its sound.
bool load_music(PcmBuffer& music, Source& source) {
  if (!source.chart_music.empty() && decode_sound_pcm(source.chart_music.c_str(), music)) {
    source.music = source.chart_music.substr(source.folder.size());
    return true;
  }
  for (const char* name : kMusicFileNames)
    if (decode_sound_pcm((source.folder + name).c_str(), music)) {
      source.music = name;
      return true;
    }
  for (const char* name : kMovieFileNames)
    if (decode_movie_sound_pcm((source.folder + name).c_str(), music)) {
      source.music = name;
      return true;
    }
  return false;
}

constexpr double kSlowSpeed = 0.5, kLessSlowSpeed = 0.75;  // PageDown, Shift+PageDown

struct Playback {
  std::shared_ptr<const PcmBuffer> music;  // with the hit sounds
  int voice = -1;
  int64_t length = 0;   // sample frames
  bool paused = false;  // by the user; a voice that has played out is not paused
  double slow_speed = 0;  // 0 while the voice plays; else the slowed playback runs at this speed
};

int64_t heard_frame(const Playback& p) {
  if (p.slow_speed > 0) return std::clamp<int64_t>(slow_heard_frame(), 0, p.length);
  return std::max<int64_t>(0, pcm_voice_heard_frame(p.voice));
}

// Back from slowed playback to the voice, at the frame heard, playing unless paused.
void leave_slow(Playback& p) {
  if (p.slow_speed == 0) return;
  const int64_t at = heard_frame(p);
  slow_stop();
  p.slow_speed = 0;
  pcm_voice_seek(p.voice, at);
  if (!p.paused) pcm_voice_play(p.voice, false);
}

void enter_slow(Playback& p, double speed) {
  if (p.slow_speed == speed || p.paused) return;
  leave_slow(p);
  const int64_t at = heard_frame(p);
  if (at >= p.length) return;
  pcm_voice_stop(p.voice);
  if (slow_start(p.music, at, speed)) {
    p.slow_speed = speed;
  } else {
    pcm_voice_seek(p.voice, at);
    pcm_voice_play(p.voice, false);
  }
}

void move_to(Playback& p, int64_t frame) {
  pcm_voice_stop(p.voice);
  pcm_voice_seek(p.voice, std::clamp<int64_t>(frame, 0, p.length));
  if (!p.paused) pcm_voice_play(p.voice, false);
}

void toggle_pause(Playback& p) {
  if (p.slow_speed > 0) {
    p.paused = true;
    leave_slow(p);
    return;
  }
  if (!p.paused && pcm_voice_playing(p.voice)) {
    pcm_voice_stop(p.voice);
    p.paused = true;
    return;
  }
  p.paused = false;
  if (heard_frame(p) >= p.length) pcm_voice_seek(p.voice, 0);  // played out: from the top
  pcm_voice_play(p.voice, false);
}

// The hit sounds follow the edits: while the voice is stopped, the clean music is mixed again with
// the notes as they are now on a thread of its own (a copy of the whole music: tens of ms for a long
// song, more than a frame), and the stopped voice is replaced by one on it at the same place.
// Resuming before the mix is ready waits for it.
struct HitRemix {
  std::shared_ptr<const PcmBuffer> clean;
  uint64_t mixed_revision = 0;  // the notes' revision the voice's hits are of
  uint64_t job_revision = 0;
  std::future<std::shared_ptr<const PcmBuffer>> job;
};

std::shared_ptr<const PcmBuffer> mixed_music(std::shared_ptr<const PcmBuffer> clean, std::vector<TakeNote> notes) {
  auto mixed = std::make_shared<PcmBuffer>(*clean);
  mix_hits(*mixed, notes, make_hit_sound());
  return mixed;
}

void swap_music(Playback& p, std::shared_ptr<const PcmBuffer> mixed) {
  const int64_t at = heard_frame(p);
  const int voice = pcm_voice_create(mixed);
  if (voice < 0) return;  // the old hits play on
  pcm_voice_release(p.voice);
  p.voice = voice;
  p.music = std::move(mixed);
  pcm_voice_seek(p.voice, at);
}

bool job_ready(const HitRemix& r) {
  return r.job.valid() && r.job.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Every iteration: a mix started for the notes as they are, and swapped in once ready, while stopped.
// resuming: playback is about to resume, so the voice gets the notes' hits now.
void follow_edits(HitRemix& r, Playback& p, bool stopped, const Editor& editor, bool resuming) {
  if (!stopped || r.mixed_revision == editor.revision) return;
  if (r.job.valid() && r.job_revision != editor.revision && (resuming || job_ready(r))) r.job.get();  // stale
  if (!r.job.valid()) {
    r.job_revision = editor.revision;
    r.job = std::async(std::launch::async, mixed_music, r.clean, editor.notes);
  }
  if (!resuming && !job_ready(r)) return;
  swap_music(p, r.job.get());
  r.mixed_revision = r.job_revision;
}

const Color kFiguresColor = make_color(128, 255, 128);

void draw_figures(const OffsetSummary* summary) {
  const Color color = kFiguresColor;
  int y = 0;
  const auto line = [&](const char* format, double a, double b) {
    draw_text(kPanelX, y, color, format, a, b);
    y += 16;
  };
  draw_text(kPanelX, y, color, "ノート − 音");
  y += 16;
  if (!summary) {
    draw_text(kPanelX, y, color, "解析中");
    return;
  }
  line("一致 %.0f/%.0f", summary->matched, summary->notes);
  if (summary->matched == 0) return;
  line("中央値 %+.1fms", summary->median_ms, 0);
  line("IQR    %.1fms", summary->iqr_ms, 0);
  line("±16ms %5.1f%%", summary->within_16ms * 100, 0);
  line("±33ms %5.1f%%", summary->within_33ms * 100, 0);
  // Histogram: one bar per 20 ms from -120 to +120 ms, the tallest 80 pixels.
  const int base = y + 96;
  const int tallest = std::max(1, *std::max_element(summary->histogram.begin(), summary->histogram.end()));
  for (int i = 0; i < kHistogramBins; ++i) {
    const int x = kPanelX + i * 12;
    const int height = summary->histogram[static_cast<size_t>(i)] * 80 / tallest;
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
  if (c.lateness.found) {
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
void draw_tempo(const Correction& c) {
  const Color white = make_color(255, 255, 255);
  const Grid& grid = chosen_grid(c);
  if (grid.bpm == 0) {
    draw_text(0, kTempoY + 16, white, "一定のテンポなし");
    return;
  }
  draw_text(0, kTempoY, white, "BPM %.2f", grid.bpm);
  draw_text(0, kTempoY + 16, white, "確度 %.0f%%", c.tempo.confidence * 100);
  draw_text(0, kTempoY + 32, white, "T 候補 %d/%d", static_cast<int>(c.grid) + 1, static_cast<int>(c.tempo.grids.size()));
}

// The edited take as the note file, through the safe path; the recovery file goes with it.
bool save_edits(Editor& editor, TakeFiles& files, RecoveryWriter& writer, const Source& source) {
  std::string error;
  if (!save_editor(editor, source.save_name, files, writer, error)) {
    std::fprintf(stderr, "take_review: cannot write the take: %s\n", error.c_str());
    log_print("書き込みエラー\n");
    return false;
  }
  log_print("%s に書き込みました\n", source.save_name.c_str());
  if (!files.kept.empty()) log_print("元のテイク: %s\n", files.kept.c_str());
  return true;
}

bool correction_applied(const Editor& editor) {
  for (size_t i = 0; i < editor.done; ++i)
    if (editor.history[i].kind == EditKind::Correction) return true;
  return false;
}

// The correction (lateness out, notes onto the grid) as one edit of the take as it is now.
bool apply_correction(const Correction& c, Editor& editor) {
  if (correction_applied(editor)) {
    log_print("補正は適用済みです\n");
    return false;
  }
  if (!correct_take(editor, chosen_grid(c), c.lateness)) {
    log_print("動かすノートがありません\n");
    return false;
  }
  return true;
}

// A chart's take has no note file yet: it can be saved as one before any edit.
bool worth_saving(const Editor& editor, const TakeFiles& files, const Source& source) {
  return dirty(editor) || (!source.chart.empty() && files.written.empty());
}

// W: the correction applied, as an edit undo takes back, and the take saved.
void write_corrected(const Correction& c, Editor& editor, TakeFiles& files, RecoveryWriter& writer,
                     const Source& source) {
  apply_correction(c, editor);
  if (worth_saving(editor, files, source)) save_edits(editor, files, writer, source);
}

void undo_write(TakeFiles& files, const char* note_file_name, Editor& editor, RecoveryWriter& writer,
                long long now_ms, const Source& source) {
  if (files.written.empty()) return;
  std::string error;
  if (!restore_take(source.save_name, files, error)) {
    std::fprintf(stderr, "take_review: cannot put the take back: %s\n", error.c_str());
    log_print("書き込みエラー\n");
    return;
  }
  if (!files.set_aside.empty()) log_print("書き込み後の変更: %s\n", files.set_aside.c_str());
  log_print("%s を元に戻しました\n", source.save_name.c_str());
  // The note file no longer holds the edits: they are unsaved again, and the recovery keeps them.
  editor.saved_known = false;
  std::string restored;
  if (source.save_name == note_file_name && read_take_file(note_file_name, restored))
    recovery_saved(writer, restored, editor);
  post_recovery(writer, editor, now_ms);
}

// The take as edited, as every chart format beside the note file; the timing is a chart's own,
// else the grid in use.
void write_charts(const Correction& c, const Editor& editor, const Source& source) {
  ChartSource chart;
  chart.notes = editor.notes;
  chart.tempo = source.tempo.empty() ? grid_map(chosen_grid(c)) : source.tempo;
  chart.music = source.music;
  chart.title = stem_of(source.music);
  const ExportResult result = export_charts(source.save_name, chart, source.chart);
  for (const std::string& line : result.log) log_print("%s\n", line.c_str());
  if (result.failed) std::fprintf(stderr, "take_review: a chart could not be written (the window's log says which)\n");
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
    const bool shift = keys[kKeyLeftShift] != 0 || keys[kKeyRightShift] != 0;
    enter_slow(playback, shift ? kLessSlowSpeed : kSlowSpeed);
  } else {
    leave_slow(playback);
  }
}

// T, W, U and E once the analysis has finished: another tempo, write the corrected take, undo
// the write, write the take as charts.
void handle_correction_keys(const int keys[kKeyCount], Correction& correction, Editor& editor, TakeFiles& files,
                            RecoveryWriter& writer, const char* note_file_name, long long now_ms,
                            const Source& source) {
  if (ctrl_held(keys)) return;
  if (keys[kKeyT] == 1) choose_grid(correction, correction.grid + 1);
  if (keys[kKeyW] == 1) write_corrected(correction, editor, files, writer, source);
  if (keys[kKeyU] == 1) undo_write(files, note_file_name, editor, writer, now_ms, source);
  if (keys[kKeyE] == 1) write_charts(correction, editor, source);
}

// The correction's misfit marks belong to notes of the take as analysed: they follow those notes
// (same frame, same lane) through the edits, made again only when the notes change.
struct MisfitMarks {
  uint64_t revision = UINT64_MAX;
  std::vector<int> divisions;  // per note of the editor; 0 marks a misfit
};

const std::vector<int>& misfit_marks(const Correction& c, const Editor& editor, MisfitMarks& marks) {
  if (marks.revision == editor.revision && marks.divisions.size() == editor.notes.size()) return marks.divisions;
  marks.revision = editor.revision;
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
                 const TakeFiles& files, const PacerState& pacer, const ReviewLayout& layout,
                 const std::vector<Onset>& onsets) {
  const double now_ms = heard * 1000.0 / kPcmRate;
  const std::vector<TakeNote>& notes = ui.editor.notes;
  const auto music = [&] { draw_music(layout.lanes, now_ms, onsets); };
  const int division = division_points(ui);
  if (correction) {
    draw_lanes(notes, now_ms, chosen_grid(*correction), misfit_marks(*correction, ui.editor, marks), layout.lanes,
               division, music);
  } else {
    draw_lanes(notes, now_ms, Grid{}, {}, layout.lanes, division, music);
  }
  draw_editor_marks(ui, in);
  draw_overview(layout.overview, playback.length * 1000.0 / kPcmRate, now_ms, waveform_ready(), notes,
                correction ? grid_map(chosen_grid(*correction)) : TempoMap{}, layout.lanes);
  if (with_figures) draw_figures(correction ? &correction->before : nullptr);
  if (with_figures && correction) draw_correction(*correction, files);
  if (correction) draw_tempo(*correction);
  const Color white = make_color(255, 255, 255);
  draw_text(0, kFrameReadoutY, white, "%s", note_file_name);
  draw_text(0, kFpsReadoutY, white, "%d ノート", static_cast<int>(notes.size()));
  if (playback.paused) draw_text(0, kJudgementY - 8, white, "一時停止");
  if (playback.slow_speed > 0) draw_text(0, kJudgementY - 8, white, "%.2g倍速", playback.slow_speed);
  draw_fps_readout(pacer, kReadoutX, kFpsReadoutY);
  draw_text(kReadoutX, kFrameReadoutY, make_color(0, 255, 255), "%5d[ﾌﾚｰﾑ]",
            static_cast<int>(heard / kSamplesPerFrame));
  draw_editor_panels(ui);
}

// Paused (or played out): the cursor's place, where edits by number key and paste go.
bool cursor_shown(const Playback& p) { return p.paused || (p.slow_speed == 0 && !pcm_voice_playing(p.voice)); }

int nearest_frame_of(int64_t sample) { return static_cast<int>((sample + kSamplesPerFrame / 2) / kSamplesPerFrame); }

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
    if (!open_chart_take(note_file_name, difficulty, take, source) || !read_take_file(note_file_name, text)) {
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

  // The hit sounds go into the decoded music; the analysis takes them out again as it reads,
  // and then finds the grid and the correction on its own thread.
  const auto clean = std::make_shared<const PcmBuffer>(*music);
  AddedSound hits{make_hit_sound(), {}};
  for (const TakeNote& note : opened) hits.at.push_back(note_sample(note.frame));
  mix_hits(*music, opened, hits.mono);
  std::shared_ptr<const PcmBuffer> with_hits = std::move(music);
  waveform_start(with_hits, hits);
  auto made = std::make_shared<Correction>();  // written by the analysis thread before it reports finished
  onset_analysis_start(with_hits, std::move(hits),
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
    if (correction) in.map = grid_map(chosen_grid(*correction));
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
    if (correction && !asking) handle_correction_keys(key_counters, *made, ui.editor, files, writer, note_file_name, now, source);
    if (recovery_due(writer, ui.editor, now)) post_recovery(writer, ui.editor, now);
    tell_recovery_failure(writer, recovery_failing);
    pace(pacer);

    const int64_t heard = heard_frame(playback);
    const double now_ms = heard * 1000.0 / kPcmRate;
    in.paused = cursor_shown(playback);
    in.now_ms = now_ms;
    if (now_ms > last_note_ms + kFiguresAfterLastNoteMs || heard >= playback.length) figures_shown = true;
    draw_screen(note_file_name, ui, in, playback, heard, figures_shown != figures_toggled, correction, marks, files,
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
