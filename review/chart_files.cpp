/*
 * Opens charts from disk and writes a take out in the chart formats, using the path helpers here
 * to split names. open_chart reads the file, has it parsed, and then decides whether the music it
 * names may be used. export_charts goes through the formats one by one, and write_keeping puts a
 * copy of differing old content aside before replacing a file. Results and messages are returned
 * in structs; nothing is printed here.
 */
#include "review/chart_files.h"

#include "review/chart_parts.h"
#include "review/review.h"
#include "review/take_file.h"

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether two names are one file: Windows' file systems ignore case, Linux's do not.
bool same_file(const std::string& a, const std::string& b) {
#ifdef _WIN32
  return chart::lower(a) == chart::lower(b);
#else
  return a == b;
#endif
}

std::string kept_chart_name(const std::string& name, int number) {
  // "song.osu" with number 2 gives "song.kept-2.osu". The name must contain a dot, as substr
  // throws without one; export_charts meets this by adding an extension first.
  const size_t dot = name.find_last_of('.');
  return name.substr(0, dot) + ".kept-" + std::to_string(number) + name.substr(dot);
}

// The bytes as name; what it held, when it differs, first kept under the first free kept name.
bool write_keeping(const std::string& name, const std::string& bytes, std::string& kept, std::string& error) {
  std::string now;
  bool exists = false;
  if (!read_whole(name, now, exists, error)) return false;
  // Exporting the same notes twice leaves the file alone and makes no kept copy.
  if (exists && now == bytes) return true;
  if (exists) {
    // The old bytes must be stored before replace_file runs. If that fails, the function returns
    // with the existing file still in place.
    if (!keep_copy([&](int number) { return kept_chart_name(name, number); }, "", now, kept, error)) {
      if (error.empty()) error = name + ": every kept name is taken";
      return false;
    }
  }
  return replace_file(name, bytes, error);
}

}  // namespace

std::string folder_of(const std::string& path) {
  // The separator stays on the result, so a file name can be appended directly: "a/b.osu" gives
  // "a/", and a bare name gives an empty string.
  size_t i = path.size();
  while (i > 0 && !is_separator(path[i - 1])) --i;
  return path.substr(0, i);
}

std::string stem_of(const std::string& path) {
  const std::string name = path.substr(folder_of(path).size());
  const size_t dot = name.find_last_of('.');
  // Only the last extension goes, so "song.v2.mp3" gives "song.v2". A name whose sole dot comes
  // first, such as ".osu", is kept whole.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

bool music_name_is_safe(const std::string& name) {
  if (name.empty() || name.size() > 1024 || is_separator(name[0])) return false;
  if (name.size() > 1 && name[1] == ':') return false;  // a drive: "C:..."
  for (const char c : name)
    if (static_cast<unsigned char>(c) < 0x20) return false;
  size_t start = 0;
  // Runs one step past the end so that the last part of the path is tested too. A part that is
  // exactly ".." is turned down, as in "a/../b", while "a..b" passes.
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !is_separator(name[i])) continue;
    if (name.compare(start, i - start, "..") == 0 && i - start == 2) return false;
    start = i + 1;
  }
  return true;
}

bool open_chart(const std::string& path, const std::string& difficulty, OpenedChart& opened) {
  opened = OpenedChart{};
  ChartFormat format;
  if (!chart_format_of(path, format)) {
    opened.read = chart::refuse(path + " は譜面 (.osu .sm .ssc .qua) ではありません");
    return false;
  }
  std::string text, error;
  const ReadFailure failure = read_file_bytes(path, kMaxChartBytes, text, error);
  if (failure != ReadFailure::None) {
    if (failure == ReadFailure::TooLarge) error = path + ": too large for a chart";
    opened.read = chart::refuse(path + " が読めません");
    // The short message goes in read.error and the detailed reason in the log, so a caller should
    // show both.
    opened.read.log.push_back(error);
    return false;
  }
  opened.read = read_chart(format, text, difficulty);
  // The fields from here to save_name are filled even when the reader refuses the chart, so check
  // the return value, not whether they are empty.
  opened.bytes = std::move(text);
  opened.folder = folder_of(path);
  opened.save_name = opened.folder + kDefaultTakeName;
  if (!opened.read.ok) return false;
  if (music_name_is_safe(opened.read.music)) {
    std::string name = opened.read.music;
#ifndef _WIN32
    // Charts may use backslashes between folders, which are ordinary name characters outside
    // Windows. Only the path is converted; read.music keeps the chart's spelling.
    for (char& c : name)
      if (c == '\\') c = '/';
#endif
    opened.music_path = opened.folder + name;
  } else if (!opened.read.music.empty()) {
    // A music name that is turned down does not refuse the chart: it opens with music_path empty
    // and this log line.
    opened.read.log.push_back("譜面の音楽 " + opened.read.music.substr(0, 80) + " はフォルダの外なので使いません");
  }
  return true;
}

ExportResult export_charts(const std::string& note_file, const ChartSource& source, const std::string& source_file) {
  ExportResult result;
  const std::string base = folder_of(note_file) + stem_of(note_file);
  for (const ChartFormat format : kChartFormats) {
    const std::string name = base + chart_extension(format);
    if (!source_file.empty() && same_file(name, source_file)) {
      result.log.push_back(name + " は開いた譜面なので書きません");
      continue;
    }
    const ChartText text = write_chart(format, source);
    result.log.insert(result.log.end(), text.log.begin(), text.log.end());
    // A format whose writer declines is skipped without setting failed; only a file error does
    // that, and the remaining formats are still tried.
    if (!text.ok) continue;
    std::string kept, error;
    if (!write_keeping(name, text.text, kept, error)) {
      result.failed = true;
      result.log.push_back(name + " の書き込みエラー: " + error);
      continue;
    }
    if (!kept.empty()) result.log.push_back("前の " + name + " は " + kept + " に残しました");
    result.log.push_back(name + " に書き込みました");
    result.written.push_back(name);
  }
  return result;
}
