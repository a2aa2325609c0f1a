/*
 * Picks a chart's format from the file name's extension and passes the text to that format's
 * reader or writer. The namespace holds the steps around that choice: cutting text into lines and
 * fields, checking numbers, building refusals, and make_take, which turns raw notes into a take.
 * make_take first pulls the tempo into range, then sorts the notes, drops those a take cannot
 * hold, and ends with ok set or with a refusal in place of the whole result.
 */
#include "review/chart.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "review/chart_parts.h"
#include "review/hits.h"

namespace chart {

std::string trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

bool same_name(const std::string& a, const std::string& b) { return lower(trim(a)) == lower(trim(b)); }

// Empty fields are kept, so "a,,b" gives three parts and an empty text gives one empty part.
// Callers can rely on at least one element.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) return parts;
    start = end + 1;
  }
}

// A leading UTF-8 byte order mark is skipped and CRLF ends are cut to the bare line. Blank lines
// stay in the result as empty strings, but a newline at the very end adds no extra one.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t cut = end;
    // The test against start keeps a blank line from looking at a byte before its own beginning.
    if (cut > start && text[cut - 1] == '\r') --cut;
    lines.push_back(text.substr(start, cut - start));
    start = end + 1;
  }
  return lines;
}

// The whole trimmed text must be one finite number: "1e" stops strtod early and "1e999" overflows
// to infinity, so both fail. In those cases value has already been overwritten; use it only when
// this returns true.
bool parse_number(const std::string& text, double& value) {
  const std::string t = trim(text);
  if (t.empty() || t.size() > 64) return false;
  // Plain decimals only: strtod would also take hex, "inf" and "nan".
  for (const char c : t)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '+' && c != 'e' && c != 'E')
      return false;
  char* end = nullptr;
  value = std::strtod(t.c_str(), &end);
  return end == t.c_str() + t.size() && std::isfinite(value);
}

std::string format(const char* format, ...) {
  // Longer results are cut to 511 bytes, so this suits log lines and numbers, not whole chart
  // texts.
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  return buffer;
}

// With 3 digits, 120.5 becomes "120.500" and then "120.5", and 120 becomes "120". Zeros are
// stripped only after a point, so 100 with 0 digits stays "100". A value such as -0.0004 would end
// as "-0", hence the last test.
std::string decimal(double value, int digits) {
  std::string text = format("%.*f", digits, value);
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

// Half a frame either side of the take's first and last frames: times that round to them.
double earliest_ms() { return (kFirstRecordedFrame - 0.5) * 1000.0 / 60.0; }
double latest_ms() { return (kLastSensibleFrame + 0.5) * 1000.0 / 60.0; }

ChartRead refuse(const std::string& message) {
  ChartRead read;
  read.error = message;
  return read;
}

// The tempo within the times a take holds: a segment that starts before them starts instead on
// its first beat inside, one that starts after them is of no note unless it is the first, which
// reaches back over every note: that one starts on its last beat inside. Beats keep their places.
void keep_tempo_in_range(TempoMap& tempo) {
  // The sort is stable so that of two segments with the same start the later one in the chart is
  // still second, and replaces the first below.
  std::stable_sort(tempo.begin(), tempo.end(),
                   [](const TempoSegment& a, const TempoSegment& b) { return a.start_ms < b.start_ms; });
  TempoMap kept;
  for (TempoSegment segment : tempo) {
    if (segment.start_ms > latest_ms()) {
      if (kept.empty()) {
        // Whole beats are taken off, so the beat grid does not shift. With 500 ms beats, a start
        // 100 ms past the limit moves back one beat, to 400 ms before it. beat_ms() must be
        // positive here.
        segment.start_ms -= std::ceil((segment.start_ms - latest_ms()) / segment.beat_ms()) * segment.beat_ms();
        kept.push_back(segment);
      }
      break;
    }
    if (segment.start_ms < -latest_ms()) {
      // The lower limit is as far before zero as the upper one is after it. With 500 ms beats, a
      // start 1200 ms before the limit moves on three beats, to 300 ms after it.
      segment.start_ms += std::ceil((-latest_ms() - segment.start_ms) / segment.beat_ms()) * segment.beat_ms();
      if (!kept.empty()) kept.pop_back();  // reaches past this one's start: this one is in force there
    }
    // Keeps the starts strictly increasing. A segment moved to 300 ms past the lower limit gives
    // way to a next one starting 100 ms past it.
    if (!kept.empty() && segment.start_ms <= kept.back().start_ms) kept.pop_back();
    kept.push_back(segment);
  }
  tempo = kept;
}

TempoMap tempo_to_write(const ChartSource& source, const char* extension, std::vector<std::string>& log) {
  if (!source.tempo.empty()) return source.tempo;
  log.push_back(format("%s: テンポがないので仮に %.0f BPM にしました", extension, kNominalBpm));
  return steady_map(0, kNominalBpm);
}

// Expects out to hold the chart's tempo, difficulty and log so far, and reorders raw in place. On
// success the counts in seen are appended to that log; a refusal starts from a fresh ChartRead, so
// the tempo and log are lost with it.
void make_take(std::vector<RawNote>& raw, const Seen& seen, ChartRead& out) {
  out.notes.clear();
  keep_tempo_in_range(out.tempo);
  std::stable_sort(raw.begin(), raw.end(), [](const RawNote& a, const RawNote& b) {
    return a.ms < b.ms || (a.ms == b.ms && a.column < b.column);
  });
  int early = 0, shared = 0;
  for (const RawNote& note : raw) {
    // One note too far off refuses the whole chart, whereas notes that are too early are only
    // counted and skipped.
    if (!(note.ms < latest_ms())) {
      out = refuse(format("%.0f ms のノートは遠すぎます（1 日まで）", note.ms));
      return;
    }
    if (note.ms < earliest_ms()) {
      ++early;
      continue;
    }
    const int frame = nearest_frame(note.ms);
    // The notes come in order of time, then column, so the one already kept is the earlier, or at
    // equal times the leftmost. For example, 1000 ms is frame 60 and 1005 ms is 60.3 frames, so
    // the second is dropped.
    if (!out.notes.empty() && out.notes.back().frame >= frame) {
      ++shared;
      continue;
    }
    out.notes.push_back(TakeNote{frame, note.column + 1, 0});
  }
  if (seen.holds > 0) out.log.push_back(format("ロングノート %d 個は始点のノートにしました", seen.holds));
  if (seen.lifts > 0) out.log.push_back(format("リフト %d 個はノートにしました", seen.lifts));
  if (seen.mines > 0) out.log.push_back(format("地雷 %d 個は省きました", seen.mines));
  if (seen.fakes > 0) out.log.push_back(format("フェイク %d 個は省きました", seen.fakes));
  if (seen.others > 0) out.log.push_back(format("キーのノートでないもの %d 個は省きました", seen.others));
  if (early > 0) out.log.push_back(format("%d フレームより前のノート %d 個は省きました", kFirstRecordedFrame, early));
  if (shared > 0) out.log.push_back(format("ほかのノートと同じフレームのノート %d 個は省きました（左の列を残します）", shared));
  if (out.notes.empty()) {
    const std::string name = out.difficulty;
    out = refuse(name.empty() ? "ノートがありません" : "譜面 " + name + " にノートがありません");
    return;
  }
  out.ok = true;
}

}  // namespace chart

bool chart_format_of(const std::string& file_name, ChartFormat& format) {
  const size_t dot = file_name.find_last_of('.');
  const size_t slash = file_name.find_last_of("/\\");
  // A dot in a folder name is no extension: "set.osu/notes" has none. format is left untouched
  // whenever the result is false.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  const std::string extension = chart::lower(file_name.substr(dot));
  for (const ChartFormat f : kChartFormats)
    if (extension == chart_extension(f)) {
      format = f;
      return true;
    }
  return false;
}

const char* chart_extension(ChartFormat format) {
  switch (format) {
    case ChartFormat::Osu: return ".osu";
    case ChartFormat::Sm: return ".sm";
    case ChartFormat::Ssc: return ".ssc";
    case ChartFormat::Qua: return ".qua";
  }
  return "";
}

ChartRead read_chart(ChartFormat format, const std::string& text, const std::string& difficulty) {
  // Checked before a reader sees the text, so this limit holds for callers that did not load it
  // through open_chart.
  if (text.size() > kMaxChartBytes) return chart::refuse("譜面ファイルが大きすぎます");
  switch (format) {
    case ChartFormat::Osu: return chart::read_osu(text, difficulty);
    case ChartFormat::Sm: return chart::read_sm(text, difficulty, false);
    case ChartFormat::Ssc: return chart::read_sm(text, difficulty, true);
    case ChartFormat::Qua: return chart::read_qua(text, difficulty);
  }
  return chart::refuse("譜面の形式が分かりません");
}

ChartText write_chart(ChartFormat format, const ChartSource& source) {
  switch (format) {
    case ChartFormat::Osu: return chart::write_osu(source);
    case ChartFormat::Sm: return chart::write_sm(source, false);
    case ChartFormat::Ssc: return chart::write_sm(source, true);
    case ChartFormat::Qua: return chart::write_qua(source);
  }
  // An empty ChartText has ok false, so the caller treats it as not written.
  return {};
}
