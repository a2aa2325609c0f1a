/*
 * Runs the two window-less commands from their argument list. parse_command checks the words, then
 * run_export loads notes from a chart or a note file and hands them to export_charts, while
 * run_save opens a chart and writes its notes as a take. Logs go to standard output as each step
 * ends, and the exit code is 2 for bad usage, 1 for a failure and 0 otherwise. Call
 * is_chart_command first: parsing reads the first argument without checking that there is one.
 */
#include "review/chart_command.h"

#include <cmath>
#include <cstdio>

#include "movie/movie_track.h"
#include "music/music_track.h"
#include "platform/os/files.h"
#include "review/chart_files.h"
#include "review/chart_parts.h"
#include "review/take_file.h"
#include "review/take_source.h"

namespace {

struct Command {
  std::string verb, file, difficulty;
  double bpm = 0, offset_ms = 0;
  bool has_bpm = false;
};

bool parse_command(const std::vector<std::string>& arguments, Command& command) {
  command.verb = arguments[0];
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    // Options are recognised only for --export and only with a word after them, which ++i
    // consumes. They may stand before or after the file name; other words fill the file and then
    // the difficulty, and a third is a usage error.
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
  std::string text;
  if (!read_take_file(name.c_str(), text)) return false;
  const Take take = parse_take(text);
  // Lines that are not records do not fail the command; their count is printed and the remaining
  // notes are used.
  if (!take.bad_lines.empty()) std::printf("%s: %d lines that are not records left out\n", name.c_str(), static_cast<int>(take.bad_lines.size()));
  notes = take.notes;
  return true;
}

// The chart opened, its log printed; false with the reason on stderr.
bool open_reporting(const Command& command, OpenedChart& opened) {
  const bool ok = open_chart(command.file, command.difficulty, opened);
  print_log(opened.read.log);
  if (!ok) std::fprintf(stderr, "take_review: %s\n", opened.read.error.c_str());
  return ok;
}

int run_export(const Command& command) {
  ChartSource source;
  ChartFormat format;
  std::string chart_file;
  // The extension alone decides: a chart extension opens the file as a chart, and everything else
  // is read as a note file.
  if (chart_format_of(command.file, format)) {
    OpenedChart opened;
    if (!open_reporting(command, opened)) return 1;
    source.notes = opened.read.notes;
    source.tempo = opened.read.tempo;
    // An empty music_path means the name was missing or turned down, so the new charts do not
    // repeat it.
    source.music = opened.music_path.empty() ? "" : opened.read.music;  // open_chart judged the name
    // Naming the source here makes export_charts skip the format that would overwrite it.
    chart_file = command.file;
  } else if (!read_note_file(command.file, source.notes)) {
    return 1;
  } else {
    source.music = music_beside(command.file);
  }
  // Comes after loading so that --bpm replaces a chart's own timing. An offset given without --bpm
  // has no effect.
  if (command.has_bpm) source.tempo = steady_map(command.offset_ms, command.bpm);
  source.title = source.music.empty() ? stem_of(command.file) : stem_of(source.music);
  const ExportResult result = export_charts(command.file, source, chart_file);
  print_log(result.log);
  return result.failed ? 1 : 0;
}

int run_save(const Command& command) {
  OpenedChart opened;
  if (!open_reporting(command, opened)) return 1;
  TakeFiles files;
  std::string error;
  // save_name was set by open_chart to the default take name in the chart's folder. When
  // files.kept is not empty, it names the copy of the take that was there before.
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
    std::fprintf(stderr, "usage: %s", kChartCommandUsage);
    return 2;
  }
  return command.verb == "--save" ? run_save(command) : run_export(command);
}
