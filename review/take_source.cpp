/*
 * Loads what is to be reviewed: the bytes of a note file or the notes of a chart, then the music.
 * open_chart_take fills the Source fields that load_music reads, so for a chart it must run first.
 * Failures come back as false, and the two take readers also print the reason on stderr.
 */
#include "review/take_source.h"

#include <cstdio>

#include "movie/movie_track.h"
#include "music/music_track.h"
#include "platform/input.h"
#include "platform/text.h"
#include "platform/window.h"
#include "review/chart_files.h"
#include "review/take_file.h"

namespace {

// 64 MiB, or 67,108,864 bytes; read_file_bytes refuses sizes above the limit, so a file of exactly
// this size still loads.
constexpr size_t kMaxTakeBytes = 64u << 20;      // far beyond any take; a larger file is not one
constexpr int kBadLinesShown = 10;               // the log keeps 30 rows: the rest is counted

}  // namespace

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
    // Prints name because error already ends in its own reason, "not a file", which would then
    // appear twice.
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
  // With 13 bad lines, ten are listed above and this counts the other 3.
  if (count > kBadLinesShown) log_print("ほかに%d行を飛ばしました\n", count - kBadLinesShown);
}

bool open_chart_take(const char* name, const char* difficulty, Take& take, Source& source, std::string& bytes) {
  OpenedChart opened;
  const bool ok = open_chart(name, difficulty, opened);
  // Printed before ok is checked, so the reader's messages are shown for a chart that fails too.
  for (const std::string& line : opened.read.log) log_print("%s\n", line.c_str());
  if (!ok) {
    std::fprintf(stderr, "take_review: %s: %s\n", name, opened.read.error.c_str());
    show_message_and_wait("%s\n", opened.read.error.c_str());
    return false;
  }
  take.notes = opened.read.notes;
  bytes = std::move(opened.bytes);
  source.save_name = opened.save_name;
  source.chart = name;
  source.chart_music = opened.music_path;
  source.folder = opened.folder;
  source.tempo = opened.read.tempo;
  if (!opened.read.difficulty.empty()) log_print("譜面 %s\n", opened.read.difficulty.c_str());
  return true;
}

bool load_music(PcmBuffer& music, Source& source) {
  if (!source.chart_music.empty() && decode_sound_pcm(source.chart_music.c_str(), music)) {
    // Cuts the folder off by length, so chart_music must begin with folder, separator included:
    // "a/" and "a/song.ogg" give "song.ogg". A chart_music shorter than folder would make substr
    // throw.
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
