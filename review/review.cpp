#include "review/review.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/notes.h"
#include "core/pacer.h"
#include "movie/movie_track.h"
#include "music/music_track.h"
#include "platform/analysis.h"
#include "platform/draw.h"
#include "platform/input.h"
#include "platform/os/files.h"
#include "platform/pcm_sound.h"
#include "platform/stretch.h"
#include "platform/text.h"
#include "platform/window.h"
#include "review/hits.h"
#include "review/lanes.h"
#include "review/correction.h"
#include "review/offsets.h"
#include "review/take.h"
#include "review/take_file.h"

namespace {

constexpr int kKeyTab = 0x0F, kKeyHome = 0xC7, kKeyLeft = 0xCB, kKeyRight = 0xCD, kKeyDown = 0xD0;
constexpr int kKeyLeftShift = 0x2A, kKeyRightShift = 0x36;
constexpr int kKeyT = 0x14, kKeyW = 0x11, kKeyU = 0x16;  // another tempo, write the corrected take, undo
constexpr int64_t kMoveFrames = 5 * kPcmRate;   // Left / Right
constexpr size_t kMaxTakeBytes = 64u << 20;      // far beyond any take; a larger file is not one
constexpr int kBadLinesShown = 10;               // the log keeps 30 rows: the rest is counted
constexpr double kFiguresAfterLastNoteMs = 1000;  // the figures come up this long after the last note
constexpr int kReadoutX = 540, kFrameReadoutY = 450, kFpsReadoutY = 465;
constexpr int kPanelX = 496;
constexpr int kTempoY = 344;  // the tempo's lines at the left, above the pause readout

void show_message_and_wait(const char* format, const char* name) {
  log_print(format, name);
  present();
  wait_for_key();
}

bool read_take_file(const char* name, std::string& text) {
  const int fd = open_read_only(name);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    std::fprintf(stderr, "take_review: cannot open %s: %s\n", name, std::strerror(errno));
    if (fd >= 0) close(fd);
    return false;
  }
  if (!S_ISREG(info.st_mode) || info.st_size > static_cast<off_t>(kMaxTakeBytes)) {
    std::fprintf(stderr, "take_review: %s is %s\n", name, S_ISREG(info.st_mode) ? "too large for a note file" : "not a file");
    close(fd);
    return false;
  }
  text.clear();
  char buffer[65536];
  for (;;) {
    const auto got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      std::fprintf(stderr, "take_review: cannot read %s: %s\n", name, std::strerror(errno));
      close(fd);
      return false;
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return true;
}

void report_bad_lines(const Take& take) {
  const int count = static_cast<int>(take.bad_lines.size());
  for (int i = 0; i < count && i < kBadLinesShown; ++i)
    log_print("%d行目: %s\n", take.bad_lines[static_cast<size_t>(i)].line,
              bad_line_reason(take.bad_lines[static_cast<size_t>(i)].kind));
  if (count > kBadLinesShown) log_print("ほかに%d行を飛ばしました\n", count - kBadLinesShown);
}

// The music the music recorder would play; in a folder with only a movie, its sound.
bool load_music(PcmBuffer& music) {
  for (const char* name : kMusicFileNames)
    if (decode_sound_pcm(name, music)) return true;
  for (const char* name : kMovieFileNames)
    if (decode_movie_sound_pcm(name, music)) return true;
  return false;
}

constexpr double kSlowSpeed = 0.5, kLessSlowSpeed = 0.75;  // Down, Shift+Down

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
  line("±16ms %3.0f→%3.0f%%", c.before.within_16ms * 100, c.after.within_16ms * 100);
  line("±33ms %3.0f→%3.0f%%", c.before.within_33ms * 100, c.after.within_33ms * 100);
  if (changes_take(c)) line("W 書き込み", 0, 0);
  if (!files.written.empty()) line("U 元に戻す", 0, 0);
}

// The tempo at the left: BPM, how sure, and which alternative.
void draw_tempo(const Correction& c, double now_ms) {
  const Color white = make_color(255, 255, 255);
  const Grid& grid = chosen_grid(c);
  if (grid.bpm == 0) {
    draw_text(0, kTempoY + 16, white, "一定のテンポなし");
    return;
  }
  draw_text(0, kTempoY, white, "BPM %.2f", bpm_at(grid_map(grid), now_ms));  // where the music is heard
  draw_text(0, kTempoY + 16, white, "確度 %.0f%%", c.tempo.confidence * 100);
  draw_text(0, kTempoY + 32, white, "T 候補 %d/%d", static_cast<int>(c.grid) + 1, static_cast<int>(c.tempo.grids.size()));
}

void write_corrected(const Correction& c, TakeFiles& files) {
  if (!changes_take(c)) {
    log_print("動かすノートがありません\n");
    return;
  }
  std::string error;
  if (!write_take(kDefaultTakeName, take_text(c.snapped.notes), files, error)) {
    std::fprintf(stderr, "take_review: cannot write the corrected take: %s\n", error.c_str());
    log_print("書き込みエラー\n");
    return;
  }
  log_print("%s に書き込みました\n", kDefaultTakeName);
  if (!files.kept.empty()) log_print("元のテイク: %s\n", files.kept.c_str());
}

void undo_write(TakeFiles& files) {
  if (files.written.empty()) return;
  std::string error;
  if (!restore_take(kDefaultTakeName, files, error)) {
    std::fprintf(stderr, "take_review: cannot put the take back: %s\n", error.c_str());
    log_print("書き込みエラー\n");
    return;
  }
  log_print("%s を元に戻しました\n", kDefaultTakeName);
}

// One iteration's keys: moves, pause, slowing and the figures. False on Escape.
bool handle_keys(const int keys[kKeyCount], Playback& playback, bool& figures_toggled) {
  if (keys[kKeyEscape] != 0) return false;
  const bool moving = keys[kKeyHome] == 1 || keys[kKeyLeft] == 1 || keys[kKeyRight] == 1;
  if (moving) leave_slow(playback);  // a move lands on the voice; slowing resumes from there
  if (keys[kKeySpace] == 1) toggle_pause(playback);
  if (keys[kKeyHome] == 1) {
    playback.paused = false;
    move_to(playback, 0);
  }
  if (keys[kKeyLeft] == 1) move_to(playback, heard_frame(playback) - kMoveFrames);
  if (keys[kKeyRight] == 1) move_to(playback, heard_frame(playback) + kMoveFrames);
  if (keys[kKeyTab] == 1) figures_toggled = !figures_toggled;
  if (keys[kKeyDown] != 0 && !moving) {
    const bool shift = keys[kKeyLeftShift] != 0 || keys[kKeyRightShift] != 0;
    enter_slow(playback, shift ? kLessSlowSpeed : kSlowSpeed);
  } else {
    leave_slow(playback);
  }
  return true;
}

// T, W and U once the analysis has finished: another tempo, write the corrected take, undo the write.
void handle_correction_keys(const int keys[kKeyCount], Correction& correction, TakeFiles& files) {
  if (keys[kKeyT] == 1) choose_grid(correction, correction.grid + 1);
  if (keys[kKeyW] == 1) write_corrected(correction, files);
  if (keys[kKeyU] == 1) undo_write(files);
}

// The lanes at the heard position, the figures when asked for, and the readouts.
void draw_screen(const char* note_file_name, const Take& take, const Playback& playback, int64_t heard,
                 bool with_figures, const Correction* correction, const TakeFiles& files, const PacerState& pacer) {
  const double now_ms = heard * 1000.0 / kPcmRate;
  if (correction) draw_lanes(take.notes, now_ms, chosen_grid(*correction), correction->snapped.divisions);
  else draw_lanes(take.notes, now_ms, Grid{}, {});
  if (with_figures) draw_figures(correction ? &correction->before : nullptr);
  if (with_figures && correction) draw_correction(*correction, files);
  if (correction) draw_tempo(*correction, now_ms);
  const Color white = make_color(255, 255, 255);
  draw_text(0, kFrameReadoutY, white, "%s", note_file_name);
  draw_text(0, kFpsReadoutY, white, "%d ノート", static_cast<int>(take.notes.size()));
  if (playback.paused) draw_text(0, kJudgementY - 8, white, "一時停止");
  if (playback.slow_speed > 0) draw_text(0, kJudgementY - 8, white, "%.2g倍速", playback.slow_speed);
  draw_fps_readout(pacer, kReadoutX, kFpsReadoutY);
  draw_text(kReadoutX, kFrameReadoutY, make_color(0, 255, 255), "%5d[ﾌﾚｰﾑ]",
            static_cast<int>(heard / kSamplesPerFrame));
}

}  // namespace

int run_review(const char* note_file_name) {
  ChangeWindowMode(1);
  if (platform_start() == -1) return -1;
  if (select_draw_target(kBackBuffer) != 0) return -1;

  std::string text;
  if (!read_take_file(note_file_name, text)) {
    show_message_and_wait("%s が読めません\n", note_file_name);
    platform_end();
    return 0;
  }
  const Take take = parse_take(text);
  report_bad_lines(take);
  if (take.notes.empty()) {
    show_message_and_wait("%s にノートがありません\n", note_file_name);
    platform_end();
    return 0;
  }

  auto music = std::make_shared<PcmBuffer>();
  if (!load_music(*music)) {
    std::fprintf(stderr, "take_review: no playable music and no movie with sound in this folder\n");
    show_message_and_wait("%s", "音楽ファイルが開けません\n");
    platform_end();
    return 0;
  }
  // The hit sounds go into the decoded music; the analysis takes them out again as it reads,
  // and then finds the grid and the correction on its own thread.
  AddedSound hits{make_hit_sound(), {}};
  for (const TakeNote& note : take.notes) hits.at.push_back(note_sample(note.frame));
  mix_hits(*music, take.notes, hits.mono);
  std::shared_ptr<const PcmBuffer> with_hits = std::move(music);
  auto made = std::make_shared<Correction>();  // written by the analysis thread before it reports finished
  onset_analysis_start(with_hits, std::move(hits),
                       [made, notes = take.notes](const std::vector<Onset>& onsets) { *made = make_correction(notes, onsets); });

  Playback playback;
  playback.length = static_cast<int64_t>(with_hits->size() / kPcmChannels);
  playback.music = with_hits;
  playback.voice = pcm_voice_create(with_hits);
  with_hits.reset();
  pcm_voice_play(playback.voice, true);

  const double last_note_ms = note_ms(take.notes.back().frame);
  bool figures_shown = false, figures_toggled = false;
  const Correction* correction = nullptr;  // once the analysis has finished
  TakeFiles files;
  int key_counters[kKeyCount] = {};
  PacerState pacer;

  while (pump_messages() == 0) {
    clear_screen();
    refresh_key_counters(key_counters);
    if (!handle_keys(key_counters, playback, figures_toggled)) break;
    std::vector<Onset> onsets;
    if (!correction && onset_analysis_done(onsets)) correction = made.get();
    if (correction) handle_correction_keys(key_counters, *made, files);
    pace(pacer);

    const int64_t heard = heard_frame(playback);
    const double now_ms = heard * 1000.0 / kPcmRate;
    if (now_ms > last_note_ms + kFiguresAfterLastNoteMs || heard >= playback.length) figures_shown = true;
    draw_screen(note_file_name, take, playback, heard, figures_shown != figures_toggled, correction, files, pacer);
    present();
  }

  if (!correction) {
    std::vector<Onset> onsets;
    onset_analysis_wait(onsets);
  }
  slow_stop();
  std::printf("%s%s written=%d\n", summary_line(made->before).c_str(), correction_fields(*made).c_str(),
              files.written.empty() ? 0 : 1);
  std::fflush(stdout);
  platform_end();
  return 0;
}
