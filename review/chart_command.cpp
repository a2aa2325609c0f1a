#include "review/chart_command.h"

#include <cmath>
#include <cstdio>

#include "movie/movie_track.h"
#include "music/music_track.h"
#include "platform/os/files.h"
#include "review/chart_files.h"
#include "review/chart_parts.h"
#include "review/take_file.h"

namespace {

constexpr const char* kUsage =
    "usage: take_review --export FILE [DIFFICULTY] [--bpm BPM] [--offset MS]\n"
    "       take_review --save CHART [DIFFICULTY]\n";

struct Command {
  std::string verb, file, difficulty;
  double bpm = 0, offset_ms = 0;
  bool has_bpm = false;
};

bool parse_command(const std::vector<std::string>& arguments, Command& command) {
  command.verb = arguments[0];
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if (command.verb == "--export" && (a == "--bpm" || a == "--offset") && i + 1 < arguments.size()) {
      double value = 0;
      if (!chart::parse_number(arguments[++i], value)) return false;
      if (a == "--bpm") command.bpm = value, command.has_bpm = true;
      else command.offset_ms = value;
    } else if (command.file.empty()) {
      command.file = a;
    } else if (command.difficulty.empty()) {
      command.difficulty = a;
    } else {
      return false;
    }
  }
  // A beat further off than a take's last note would write charts that read back refused.
  return !command.file.empty() && (!command.has_bpm || (command.bpm > 0 && command.bpm <= 1000)) &&
         std::fabs(command.offset_ms) <= chart::latest_ms();
}

void print_log(const std::vector<std::string>& log) {
  for (const std::string& line : log) std::printf("%s\n", line.c_str());
}

// The music a recorder would play in the note file's folder, as the chart names it.
std::string music_beside(const std::string& note_file) {
  const std::string folder = folder_of(note_file);
  for (const char* name : kMusicFileNames)
    if (path_exists(folder + name)) return name;
  for (const char* name : kMovieFileNames)
    if (path_exists(folder + name)) return name;
  return "";
}

bool read_note_file(const std::string& name, std::vector<TakeNote>& notes) {
  std::string text, error;
  bool exists = false;
  if (!read_whole(name, text, exists, error) || !exists) {
    std::fprintf(stderr, "take_review: cannot read %s: %s\n", name.c_str(), exists ? error.c_str() : "no such file");
    return false;
  }
  const Take take = parse_take(text);
  if (!take.bad_lines.empty()) std::printf("%s: %d lines that are not records left out\n", name.c_str(), static_cast<int>(take.bad_lines.size()));
  notes = take.notes;
  return true;
}

int run_export(const Command& command) {
  ChartSource source;
  ChartFormat format;
  std::string chart_file;
  if (chart_format_of(command.file, format)) {
    OpenedChart opened;
    if (!open_chart(command.file, command.difficulty, opened)) {
      print_log(opened.read.log);
      std::fprintf(stderr, "take_review: %s\n", opened.read.error.c_str());
      return 1;
    }
    print_log(opened.read.log);
    source.notes = opened.read.notes;
    source.tempo = opened.read.tempo;
    source.music = music_name_is_safe(opened.read.music) ? opened.read.music : "";
    chart_file = command.file;
  } else if (!read_note_file(command.file, source.notes)) {
    return 1;
  } else {
    source.music = music_beside(command.file);
  }
  if (command.has_bpm) source.tempo = steady_map(command.offset_ms, command.bpm);
  source.title = source.music.empty() ? stem_of(command.file) : stem_of(source.music);
  const ExportResult result = export_charts(command.file, source, chart_file);
  print_log(result.log);
  return result.failed ? 1 : 0;
}

int run_save(const Command& command) {
  OpenedChart opened;
  if (!open_chart(command.file, command.difficulty, opened)) {
    print_log(opened.read.log);
    std::fprintf(stderr, "take_review: %s\n", opened.read.error.c_str());
    return 1;
  }
  print_log(opened.read.log);
  TakeFiles files;
  std::string error;
  if (!write_take(opened.save_name, take_text(opened.read.notes), files, error)) {
    std::fprintf(stderr, "take_review: cannot write %s: %s\n", opened.save_name.c_str(), error.c_str());
    return 1;
  }
  if (!files.kept.empty()) std::printf("%s に元のテイクを残しました\n", files.kept.c_str());
  std::printf("%s に書き込みました（%d ノート）\n", opened.save_name.c_str(), static_cast<int>(opened.read.notes.size()));
  return 0;
}

}  // namespace

bool is_chart_command(const std::vector<std::string>& arguments) {
  return !arguments.empty() && (arguments[0] == "--export" || arguments[0] == "--save");
}

int run_chart_command(const std::vector<std::string>& arguments) {
  Command command;
  if (!parse_command(arguments, command)) {
    std::fprintf(stderr, "%s", kUsage);
    return 2;
  }
  return command.verb == "--save" ? run_save(command) : run_export(command);
}
