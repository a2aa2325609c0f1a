// StepMania .sm and .ssc: "#TAG:value:value;" tags; notes as measures of rows, timing in beats.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "review/chart_parts.h"
#include "review/hits.h"

namespace chart {

namespace {

constexpr int kColumns = 8;
constexpr int kRowsPerBeat = 48;
constexpr int kRowsPerMeasure = kRowsPerBeat * 4;
// Each count divides 192, so a measure of any of these sizes has a whole number of rows per line:
// 16 lines are 12 rows apart. The ascending order matters, because write_sm takes the first count
// that fits.
constexpr int kLinesPerMeasure[] = {4, 8, 12, 16, 24, 32, 48, 64, 192};  // what StepMania writes
constexpr int kMaxMeasuresWritten = 200000;
// These bounds hold for beats and for lengths in seconds, so one wild value cannot push the times
// derived from it out of all proportion.
constexpr double kMaxBeat = 1e7, kMaxSeconds = 86400;
constexpr int kChartsListed = 10;

// ---- The tag file: "#NAME:param:param;" with // comments and \ escapes. A '#' opening a line
// inside a value ends the tag before it, as StepMania reads a missing ';'.
using Tag = std::vector<std::string>;  // the name (upper case) first

// Walks the text once, character by character. Outside a tag everything but '#' is ignored;
// inside, ':' ends a parameter and ';' ends the tag. line_start stays true across leading blanks,
// so an indented '#' also counts as opening a line.
std::vector<Tag> read_tags(const std::string& text) {
  std::vector<Tag> tags;
  bool in_tag = false, line_start = true;
  std::string param;
  Tag tag;
  // The last parameter has no ':' after it, so it is added here. That also guarantees tag[0]
  // exists, even for an empty tag. The name is put in upper case because later comparisons are
  // exact.
  const auto finish = [&]() {
    tag.push_back(param);
    param.clear();
    for (char& c : tag[0]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    tags.push_back(std::move(tag));
    tag.clear();
    in_tag = false;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Stops just before the line break, so the next turn sees the break and sets line_start.
    // Without that, a '#' after a comment line would not end an unclosed tag.
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i + 1 < text.size() && text[i + 1] != '\n') ++i;
      continue;
    }
    // After finish the same '#' runs into the branch below and opens the next tag.
    if (in_tag && c == '#' && line_start) finish();
    if (!in_tag) {
      if (c == '#') {
        in_tag = true;
        tag.clear();
        param.clear();
      }
      line_start = c == '\n' || (line_start && (c == ' ' || c == '\t' || c == '\r'));
      continue;
    }
    // The escaped character is added without being looked at, so an escaped ':' or ';' stays
    // inside its parameter.
    if (c == '\\' && i + 1 < text.size()) {
      param += text[++i];
    } else if (c == ':') {
      tag.push_back(param);
      param.clear();
    } else if (c == ';') {
      finish();
    } else {
      param += c;
    }
    line_start = c == '\n' || (line_start && (c == ' ' || c == '\t' || c == '\r'));
  }
  // Keeps the last tag when the file ends without its ';'.
  if (in_tag) finish();
  return tags;
}

std::string value_of(const Tag& tag) { return tag.size() > 1 ? trim(tag[1]) : ""; }

// ---- Timing.
// The timing StepMania reads: beat 0 at -offset seconds, tempo changes at
// beats, stops (after a beat's notes) and delays (before them).
struct SmTiming {
  double offset_s = 0;
  std::vector<std::pair<double, double>> bpms;  // beat -> bpm, by beat, the first one reaching back
  std::vector<std::pair<double, double>> stops, delays;  // beat -> seconds, by beat
};

struct TimingText {  // as written, parsed only for the chart read
  std::string offset, bpms, stops, delays, warps;
};

// Each tag replaces one field and leaves the others. Called on a chart's copy of the song timing,
// it lets a chart with its own BPMS keep the song's OFFSET.
void set_timing(TimingText& timing, const Tag& tag) {
  const std::string& name = tag[0];
  if (name == "OFFSET") timing.offset = value_of(tag);
  if (name == "BPMS") timing.bpms = value_of(tag);
  if (name == "STOPS" || name == "FREEZES") timing.stops = value_of(tag);
  if (name == "DELAYS") timing.delays = value_of(tag);
  if (name == "WARPS") timing.warps = value_of(tag);
}

// "beat=value,beat=value"; false with error on anything out of range.
bool read_pairs(const std::string& text, const char* tag, double low, double high,
                std::vector<std::pair<double, double>>& pairs, std::string& error) {
  for (const std::string& item : split(text, ',')) {
    // Blank items come from trailing commas or an empty value and are no error.
    if (trim(item).empty()) continue;
    const std::vector<std::string> parts = split(item, '=');
    double beat = 0, value = 0;
    if (parts.size() < 2 || !parse_number(parts[0], beat) || !parse_number(parts[1], value) ||
        std::fabs(beat) > kMaxBeat || !(value >= low && value <= high)) {
      error = format("#%s の値が読めないか範囲外です: %s", tag, trim(item).substr(0, 40).c_str());
      return false;
    }
    if (pairs.size() >= static_cast<size_t>(kMaxTimingPoints)) {
      error = format("#%s が多すぎます", tag);
      return false;
    }
    pairs.emplace_back(beat, value);
  }
  // Being stable, the sort keeps pairs on the same beat in written order, and change_at then picks
  // the last one written.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return true;
}

bool read_timing(const TimingText& text, SmTiming& timing, std::vector<std::string>& log, std::string& error) {
  timing = SmTiming{};
  if (!text.offset.empty() && (!parse_number(text.offset, timing.offset_s) || std::fabs(timing.offset_s) > kMaxSeconds)) {
    error = "#OFFSET が読めないか範囲外です: " + text.offset.substr(0, 40);
    return false;
  }
  // The lower bound keeps every tempo above zero, which matters because prepare and ms_at divide
  // by it. Stops and delays may not be negative, so they cannot turn time back.
  if (!read_pairs(text.bpms, "BPMS", kSlowestChartBpm, kFastestChartBpm, timing.bpms, error) ||
      !read_pairs(text.stops, "STOPS", 0, kMaxSeconds, timing.stops, error) ||
      !read_pairs(text.delays, "DELAYS", 0, kMaxSeconds, timing.delays, error))
    return false;
  // Warps are parsed just to find out whether one has a length; entries of length 0 change nothing
  // and pass.
  std::vector<std::pair<double, double>> warps;
  if (!read_pairs(text.warps, "WARPS", 0, kMaxBeat, warps, error)) return false;
  for (const auto& warp : warps)
    if (warp.second > 0) {
      error = "ワープ (#WARPS) のある譜面は読めません";
      return false;
    }
  // ms_at and beat_at read bpms[0] without a test, so the list must not leave here empty.
  if (timing.bpms.empty()) {
    timing.bpms.emplace_back(0, 60);
    log.push_back("#BPMS がないので 60 BPM として読みました");
  }
  return true;
}

// Sums made once per chart, so each note's time is a few binary searches.
struct Prepared {
  std::vector<double> seconds_at;  // at each tempo change, from the first one
  // Running totals: entry i is the sum of the first i + 1 lengths, in seconds.
  std::vector<double> stop_sums, delay_sums;
};

// Stops and delays stay out of seconds_at. With 0=120 and 4=60 it holds 0 and 4 * 60 / 120 = 2,
// since four beats at 120 BPM last two seconds.
Prepared prepare(const SmTiming& t) {
  Prepared p;
  p.seconds_at.push_back(0);
  for (size_t i = 1; i < t.bpms.size(); ++i)
    p.seconds_at.push_back(p.seconds_at.back() + (t.bpms[i].first - t.bpms[i - 1].first) * 60 / t.bpms[i - 1].second);
  double sum = 0;
  for (const auto& stop : t.stops) p.stop_sums.push_back(sum += stop.second);
  sum = 0;
  for (const auto& delay : t.delays) p.delay_sums.push_back(sum += delay.second);
  return p;
}

// The flag decides what happens exactly on a beat. For a note on beat 4, a stop at beat 4 is not
// counted, since the note sounds before it, while a delay at beat 4 is, since the note waits for
// it.
double sum_before(const std::vector<std::pair<double, double>>& list, const std::vector<double>& sums, double beat,
                  bool including) {
  const auto at = including ? std::upper_bound(list.begin(), list.end(), beat,
                                               [](double b, const auto& e) { return b < e.first; })
                            : std::lower_bound(list.begin(), list.end(), beat,
                                               [](const auto& e, double b) { return e.first < b; });
  const size_t n = static_cast<size_t>(at - list.begin());
  return n == 0 ? 0 : sums[n - 1];
}

size_t change_at(const SmTiming& t, double beat) {  // the tempo change in force at beat
  // A change on the beat itself is already in force, because upper_bound steps past it. A beat
  // before the first change gets the first tempo.
  const size_t i = static_cast<size_t>(std::upper_bound(t.bpms.begin(), t.bpms.end(), beat,
                                                        [](double b, const auto& e) { return b < e.first; }) -
                                       t.bpms.begin());
  return i == 0 ? 0 : i - 1;
}

// Beat 0 lies at -offset; the first tempo also reaches back from its beat to beat 0.
double ms_at(const SmTiming& t, const Prepared& p, double beat) {
  const size_t i = change_at(t, beat);
  // The first term is the stretch from beat 0 to the first change, the second the time from there
  // to change i, the third the rest. With offset 0.1 and tempos 0=120, 8=60, beat 10 gives 0 + 4 +
  // 2 - 0.1 = 5.9 seconds, or 5900 ms.
  const double seconds = t.bpms[0].first * 60 / t.bpms[0].second + p.seconds_at[i] +
                         (beat - t.bpms[i].first) * 60 / t.bpms[i].second;
  return (seconds - t.offset_s + sum_before(t.stops, p.stop_sums, beat, false) +
          sum_before(t.delays, p.delay_sums, beat, true)) * 1000;
}

double bpm_at(const SmTiming& t, double beat) { return t.bpms[change_at(t, beat)].second; }

// The timing as steady segments: each tempo change, and the end of each stop or delay.
TempoMap tempo_of(const SmTiming& t, const Prepared& p) {
  // A new segment starts where each pause ends, so the beats line up again after it. ms_at leaves
  // out a stop on its own beat, so its length is added by hand; it already includes a delay, which
  // needs no addition.
  TempoMap map;
  for (const auto& change : t.bpms) map.push_back(TempoSegment{ms_at(t, p, change.first), change.second});
  for (const auto& stop : t.stops)
    map.push_back(TempoSegment{ms_at(t, p, stop.first) + stop.second * 1000, bpm_at(t, stop.first)});
  for (const auto& delay : t.delays) map.push_back(TempoSegment{ms_at(t, p, delay.first), bpm_at(t, delay.first)});
  std::stable_sort(map.begin(), map.end(), [](const auto& a, const auto& b) { return a.start_ms < b.start_ms; });
  // Segments less than a millionth of a ms apart are merged and the later one wins, so a delay on
  // the beat of a tempo change does not leave a segment of no length.
  TempoMap kept;
  for (const TempoSegment& s : map) {
    if (!kept.empty() && s.start_ms - kept.back().start_ms < 1e-6) kept.back() = s;
    else kept.push_back(s);
  }
  return kept;
}

// ---- Charts.
struct Chart {
  std::string type, description, difficulty, name;
  std::string notes;
  TimingText timing;
  // Filled in by read_sm once the charts are gathered; 0 means no row was found.
  int columns = 0;
};

std::string chart_label(const Chart& c) {
  std::string label = trim(c.type) + " " + trim(c.difficulty);
  if (!trim(c.description).empty()) label += " (" + trim(c.description) + ")";
  return label;
}

// A row without its keysound ([n]) and attack ({...}) marks.
std::string row_of(const std::string& line) {
  std::string row;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '[' || c == '{') {
      // The loop stops on the closing mark and the outer step moves past it, so "1000[3]0000"
      // becomes "10000000". An unclosed mark swallows the rest of the line.
      const char close = c == '[' ? ']' : '}';
      while (i < line.size() && line[i] != close) ++i;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\r') row += c;
  }
  return row;
}

// Judges by the first row that is not blank. read_notes later checks the width of each row, so a
// chart whose rows change width is still refused.
int columns_of(const std::string& notes) {
  for (const std::string& measure : split(split(notes, '&')[0], ','))
    for (const std::string& line : split(measure, '\n')) {
      const std::string row = row_of(line);
      if (!row.empty()) return static_cast<int>(row.size());
    }
  return 0;
}

bool read_notes(const std::string& notes, const SmTiming& timing, std::vector<RawNote>& raw, Seen& seen,
                std::string& error) {
  const Prepared prepared = prepare(timing);
  for (const std::string& part : split(notes, '&')) {  // routine charts: one part per player, same columns
    const std::vector<std::string> measures = split(part, ',');
    // An empty measure still advances m, so it takes up its four beats.
    for (size_t m = 0; m < measures.size(); ++m) {
      // The rows are collected first because the beat of a row depends on how many the measure
      // has.
      std::vector<std::string> rows;
      for (const std::string& line : split(measures[m], '\n')) {
        std::string row = row_of(line);
        if (row.empty()) continue;
        if (row.size() != static_cast<size_t>(kColumns)) {
          error = format("小節 %d に %d 列の行があります（8 列の譜面です）", static_cast<int>(m + 1), static_cast<int>(row.size()));
          return false;
        }
        rows.push_back(std::move(row));
      }
      for (size_t l = 0; l < rows.size(); ++l) {
        // A measure is four beats, shared evenly by its rows: row 6 of 16 in measure 2, both
        // counted from 0, lies at 8 + 24 / 16 = beat 9.5.
        const double beat = 4.0 * static_cast<double>(m) + 4.0 * static_cast<double>(l) / static_cast<double>(rows.size());
        for (int column = 0; column < kColumns; ++column) {
          const char c = rows[l][static_cast<size_t>(column)];
          // '0' is an empty cell and '3' the end of a hold, so neither is a note nor worth
          // counting.
          if (c == '0' || c == '3') continue;
          if (c == 'M') ++seen.mines;
          else if (c == 'F') ++seen.fakes;
          else if (c == '2' || c == '4') ++seen.holds;
          else if (c == 'L') ++seen.lifts;
          else if (c != '1') ++seen.others;
          // Taps, lifts and the heads of holds and rolls go on as notes; the rest has been counted
          // above and ends here.
          if (c != '1' && c != '2' && c != '4' && c != 'L') continue;
          if (raw.size() >= static_cast<size_t>(kMaxChartNotes)) {
            error = format("ノートが多すぎます（%d 個まで）", kMaxChartNotes);
            return false;
          }
          raw.push_back(RawNote{ms_at(timing, prepared, beat), column});
        }
      }
    }
  }
  return true;
}

std::vector<Chart> charts_of(const std::vector<Tag>& tags, bool ssc, TimingText& song, std::string& music,
                             int& malformed) {
  std::vector<Chart> charts;
  size_t i = 0;
  // For .ssc this loop covers the song header and stops at the first NOTEDATA; for .sm it runs
  // through the whole file.
  for (; i < tags.size() && !(ssc && tags[i][0] == "NOTEDATA"); ++i) {
    if (tags[i][0] == "MUSIC") music = value_of(tags[i]);
    set_timing(song, tags[i]);
    if (!ssc && tags[i][0] == "NOTES") {
      // The name and six parameters are needed, as the notes are the sixth. A shorter tag is
      // counted rather than refused, so the other charts stay readable.
      if (tags[i].size() < 7) {
        ++malformed;
        continue;
      }
      Chart c;
      c.type = tags[i][1], c.description = tags[i][2], c.difficulty = tags[i][3], c.notes = tags[i][6];
      charts.push_back(std::move(c));
    }
  }
  if (!ssc) {
    // Copied after the loop, so timing tags that stand below a #NOTES still reach the charts above
    // them.
    for (Chart& c : charts) c.timing = song;
    return charts;
  }
  Chart c;
  bool open = false;
  for (; i < tags.size(); ++i) {
    const Tag& tag = tags[i];
    const std::string& name = tag[0];
    if (name == "NOTEDATA") {
      // Starts afresh, so nothing from the chart before leaks in; the song timing is the base its
      // own tags then override.
      c = Chart{};
      c.timing = song;
      open = true;
    }
    if (!open) continue;
    if (name == "STEPSTYPE") c.type = value_of(tag);
    if (name == "DESCRIPTION") c.description = value_of(tag);
    if (name == "DIFFICULTY") c.difficulty = value_of(tag);
    if (name == "CHARTNAME") c.name = value_of(tag);
    set_timing(c.timing, tag);
    if (name == "NOTES" || name == "NOTES2") {
      c.notes = tag.size() > 1 ? tag[1] : "";
      // A chart is stored when its notes arrive. Tags from there to the next NOTEDATA are ignored,
      // and a NOTEDATA without notes yields no chart.
      charts.push_back(c);
      open = false;
    }
  }
  return charts;
}

// An empty name would match a chart with an empty field, so read_sm tests for an empty difficulty
// before calling this.
bool is_named(const Chart& c, const std::string& name) {
  return same_name(name, c.difficulty) || same_name(name, c.description) || same_name(name, c.name) ||
         same_name(name, trim(c.type) + " " + trim(c.difficulty));
}

// Passing charts.size() as the exception lists them all. Past kChartsListed names the rest is
// given as a number, which keeps messages short.
std::string labels(const std::vector<Chart>& charts, size_t except) {
  std::string list;
  int listed = 0, more = 0;
  for (size_t i = 0; i < charts.size(); ++i) {
    if (i == except) continue;
    if (listed == kChartsListed) {
      ++more;
      continue;
    }
    list += (listed++ ? ", " : "") + chart_label(charts[i]);
  }
  if (more > 0) list += format(" ほか %d 個", more);
  return list;
}

// ---- Writing.
std::string escaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') continue;
    // Escaping the first of two slashes is enough to stop read_tags from seeing a comment: "a//b"
    // becomes "a\//b".
    const bool comment = c == '/' && i + 1 < text.size() && text[i + 1] == '/';
    if (c == ':' || c == ';' || c == '#' || c == '\\' || comment) out += '\\';
    out += c;
  }
  return out;
}

// Row 200 is 8 rows into measure 1, so it lies at 4 + 4 * 8 / 192, about beat 4.17.
double row_beat(long row) {  // as the reader computes it from a measure of 192 lines
  return 4.0 * static_cast<double>(row / kRowsPerMeasure) + 4.0 * static_cast<double>(row % kRowsPerMeasure) / kRowsPerMeasure;
}

// The beat at ms, without stops and delays (the writer makes none).
double beat_at(const SmTiming& t, const Prepared& p, double ms) {
  // Undoes ms_at: the time is turned into seconds since the first tempo change, the segment is
  // looked up in seconds_at, and the rest is converted to beats at its tempo. A time before the
  // first change uses the first tempo.
  const double seconds = ms / 1000 + t.offset_s - t.bpms[0].first * 60 / t.bpms[0].second;
  size_t i = static_cast<size_t>(std::upper_bound(p.seconds_at.begin(), p.seconds_at.end(), seconds) - p.seconds_at.begin());
  i = i == 0 ? 0 : i - 1;
  return t.bpms[i].first + (seconds - p.seconds_at[i]) * t.bpms[i].second / 60;
}

}  // namespace

ChartRead read_sm(const std::string& text, const std::string& difficulty, bool ssc) {
  const std::vector<Tag> tags = read_tags(text);
  TimingText song;
  ChartRead out;
  int malformed = 0;
  std::vector<Chart> charts = charts_of(tags, ssc, song, out.music, malformed);
  if (charts.empty()) return refuse(malformed > 0 ? "#NOTES の欄が足りません" : "譜面 (#NOTES) がありません");
  for (Chart& c : charts) c.columns = columns_of(c.notes);

  // The value charts.size() stands for "none chosen" throughout.
  size_t chosen = charts.size();
  // Name and width are tested together, so a narrower chart of the same name is passed over in
  // favour of a later one with 8 columns.
  for (size_t i = 0; i < charts.size() && chosen == charts.size(); ++i)
    if ((difficulty.empty() || is_named(charts[i], difficulty)) && charts[i].columns == kColumns) chosen = i;
  if (chosen == charts.size() && !difficulty.empty()) {
    // Nothing fitted, so the name is looked up again without the width, to tell a missing chart
    // from one with the wrong number of columns.
    for (size_t i = 0; i < charts.size() && chosen == charts.size(); ++i)
      if (is_named(charts[i], difficulty)) chosen = i;
    if (chosen == charts.size()) return refuse("譜面 " + difficulty + " がありません（" + labels(charts, charts.size()) + "）");
    return refuse(format("譜面 %s は %d 列です（8 列のみ読めます）", chart_label(charts[chosen]).c_str(), charts[chosen].columns));
  }
  if (chosen == charts.size()) return refuse("8 列の譜面がありません（" + labels(charts, charts.size()) + "）");

  const Chart& chart = charts[chosen];
  out.difficulty = chart_label(chart);
  SmTiming timing;
  std::string error;
  // The timing of the chosen chart alone is parsed, so bad values in another chart do not stop
  // this one.
  if (!read_timing(chart.timing, timing, out.log, error)) return refuse(error);
  std::vector<RawNote> raw;
  Seen seen;
  if (!read_notes(chart.notes, timing, raw, seen, error)) return refuse(error);
  out.tempo = tempo_of(timing, prepare(timing));
  if (charts.size() > 1) out.log.push_back("ほかの譜面: " + labels(charts, chosen));
  if (malformed > 0) out.log.push_back(format("欄の足りない #NOTES %d 個は飛ばしました", malformed));
  make_take(raw, seen, out);
  return out;
}

ChartText write_sm(const ChartSource& source, bool ssc) {
  ChartText out;
  const char* name = ssc ? ".ssc" : ".sm";
  const TempoMap& map = source.tempo;
  if (map.empty()) {
    out.log.push_back(format("%s: 一定のテンポがないので書きません（拍の上の位置しか持てない形式です）", name));
    return out;
  }
  // Beat 0 on a bar of the map at or before the first note, so every row is at or after it.
  const double first_ms = source.notes.empty() ? 0 : note_ms(source.notes.front().frame);
  // Rounds down to a multiple of four beats: 9.2 gives 8. The small addition keeps a first note
  // that is computed a hair below its bar line from falling a whole bar back.
  const double zero_beat = 4 * std::floor(beat_at_ms(map, first_ms) / 4 + 1e-9);
  const double zero_ms = ms_at_beat(map, zero_beat);
  const size_t first_segment = segment_at(map, zero_ms);
  // The timing as written, read back the way the reader will, so rows are placed on what it sees.
  std::string offset = format("%.6f", 0.0 - zero_ms / 1000), bpms = "0.000000=" + format("%.6f", map[first_segment].bpm);
  // The beat of each segment's start, summed as beat_at_ms sums it, in one pass over the map.
  double beats = 0;
  // Segments up to first_segment are summed but not written, as they lie before the new beat 0. A
  // later change at map beat 24 with zero_beat 8 is written at 16.
  for (size_t i = 1; i < map.size(); ++i) {
    beats += (map[i].start_ms - map[i - 1].start_ms) / map[i - 1].beat_ms();
    if (i > first_segment) bpms += "," + format("%.6f", beats - zero_beat) + "=" + format("%.6f", map[i].bpm);
  }
  SmTiming timing;
  std::vector<std::string> ignored;
  std::string error;
  // Parsing the very text to be written brings in its rounding to six decimals and also applies
  // the reader's limits; a tempo the reader would refuse ends the writing here.
  if (!read_timing(TimingText{offset, bpms, "", "", ""}, timing, ignored, error)) {
    out.log.push_back(format("%s: テンポが書けません（%s）", name, error.c_str()));
    return out;
  }
  const Prepared prepared = prepare(timing);

  // Each note on the coarsest row that reads back as its frame; else on the nearest row, which
  // may be the row of the note before (a chord, one note when read back).
  static constexpr int kSpacings[] = {48, 24, 16, 12, 8, 6, 4, 3, 1};
  // One row per note, in the order of the notes and never falling; the loop that writes the
  // measures depends on that.
  std::vector<long> rows;
  int moved = 0, shared = 0;
  double most_ms = 0;
  for (const TakeNote& note : source.notes) {
    // The exact place of the note in rows, usually between two of them.
    const double ideal = beat_at(timing, prepared, note_ms(note.frame)) * kRowsPerBeat;
    long row = -1;
    double best = HUGE_VAL;
    // Goes from whole beats down to single rows and stops at the first spacing that works. For an
    // ideal of 95.7, spacing 48 offers rows 48 and 96; if 96 reads back as the note's frame, it is
    // taken and finer spacings are not tried.
    for (const int spacing : kSpacings) {
      const double k = std::floor(ideal / spacing);
      for (const double candidate : {k * spacing, (k + 1) * spacing}) {
        // Rows before beat 0 or not after the previous note are out, so a note placed here does
        // not share a row.
        if (candidate < 0 || (!rows.empty() && candidate <= rows.back())) continue;
        if (nearest_frame(ms_at(timing, prepared, row_beat(static_cast<long>(candidate)))) != note.frame) continue;
        if (std::fabs(candidate - ideal) < best) best = std::fabs(candidate - ideal), row = static_cast<long>(candidate);
      }
      if (row >= 0) break;
    }
    if (row < 0) {
      // The row may not fall behind the previous note's, but it may equal it; such a note is
      // counted in both moved and shared.
      row = std::max(std::lround(std::max(ideal, 0.0)), rows.empty() ? 0L : rows.back());
      ++moved;
      if (!rows.empty() && row == rows.back()) ++shared;
      most_ms = std::max(most_ms, std::fabs(ms_at(timing, prepared, row_beat(row)) - note_ms(note.frame)));
    }
    rows.push_back(row);
  }
  // A last row of 400 lies in measure 2, so three measures are written. Without notes one empty
  // measure keeps the chart readable.
  const long measures = rows.empty() ? 1 : rows.back() / kRowsPerMeasure + 1;
  if (measures > kMaxMeasuresWritten) {
    out.log.push_back(format("%s: 小節が多すぎるので書きません（%ld 小節）", name, measures));
    return out;
  }
  if (moved > 0) out.log.push_back(format("%s: %d 個のノートを最寄りの行に動かしました（最大 %.1f ms）", name, moved, most_ms));
  if (shared > 0) out.log.push_back(format("%s: %d 個は前のノートと同じ行です（読み直すと省かれます）", name, shared));

  std::string& t = out.text;
  // The value goes in as given, so text from outside must pass through escaped first, as title and
  // music do.
  const auto tag = [&t](const char* tag_name, const std::string& value) { t += "#" + std::string(tag_name) + ":" + value + ";\n"; };
  if (ssc) tag("VERSION", "0.83");
  tag("TITLE", escaped(source.title));
  tag("SUBTITLE", "");
  tag("ARTIST", "Unknown");
  tag("CREDIT", "take_review");
  tag("MUSIC", escaped(source.music));
  tag("SAMPLESTART", "0.000000");
  tag("SAMPLELENGTH", "0.000000");
  tag("SELECTABLE", "YES");
  // These must be the same strings that were parsed above, since the rows were fitted to them.
  tag("OFFSET", offset);
  tag("BPMS", bpms);
  tag("STOPS", "");
  t += "\n//---------------dance-double - take_review----------------\n";
  if (ssc) {
    // charts_of opens a chart at this tag, so the tags describing the chart must follow it.
    tag("NOTEDATA", "");
    tag("STEPSTYPE", "dance-double");
    tag("DESCRIPTION", "take_review");
    tag("DIFFICULTY", "Medium");
    tag("METER", "1");
    tag("RADARVALUES", "");
    // Opened by hand because the measures are added piece by piece; the ';' after the last one
    // closes it.
    t += "#NOTES:\n";
  } else {
    // The five parameters before the notes bring the tag to the seven entries charts_of demands.
    t += "#NOTES:\n     dance-double:\n     take_review:\n     Medium:\n     1:\n"
         "     0.000000,0.000000,0.000000,0.000000,0.000000:\n";
  }
  size_t next = 0;
  for (long m = 0; m < measures; ++m) {
    // The notes of measure m are those from first up to next. As the rows are in order, one walk
    // over them serves all measures.
    const size_t first = next;
    while (next < rows.size() && rows[next] / kRowsPerMeasure == m) ++next;
    int lines = kRowsPerMeasure;
    // Finds the fewest lines on which each note of the measure falls. Notes at rows 0 and 72 fail
    // with 4 lines, 48 apart, and fit 8 lines, 24 apart. An empty measure fits 4, and 192 lines
    // fit anything.
    for (const int count : kLinesPerMeasure) {
      bool fits = true;
      for (size_t i = first; i < next && fits; ++i) fits = rows[i] % (kRowsPerMeasure / count) == 0;
      if (fits) {
        lines = count;
        break;
      }
    }
    const int step = kRowsPerMeasure / lines;
    size_t at = first;
    for (int l = 0; l < lines; ++l) {
      std::string row(kColumns, '0');
      // A loop rather than a test, since several notes may share a row; each sets its own column.
      while (at < next && rows[at] % kRowsPerMeasure == static_cast<long>(l) * step)
        row[static_cast<size_t>(source.notes[at++].position - 1)] = '1';
      t += row + "\n";
    }
    // A comma separates measures. One after the last would be read as the start of another
    // measure, so the tag ends there instead.
    t += m + 1 < measures ? ",\n" : ";\n";
  }
  out.ok = true;
  return out;
}

}  // namespace chart
