// osu!mania: "[Section]" blocks of "Key: value" lines and comma lists; times in ms.
#include <algorithm>
#include <cmath>

#include "review/chart_parts.h"
#include "review/hits.h"

namespace chart {

namespace {

constexpr int kKeys = 8;
// With 8 keys each column is 64 units wide: column 0 starts at 0 and column 7 at 448.
constexpr int kPlayfieldWidth = 512;
constexpr int kHoldType = 128, kNoteType = 1;

// The clamp works on the double, before the cast, so a huge x cannot overflow the int. x = 96
// gives 1.5 and so column 1; x = 512 gives 8 and is held at 7.
int column_of_x(double x) {
  const double column = std::floor(x * kKeys / kPlayfieldWidth);
  return static_cast<int>(std::fmin(std::fmax(column, 0), kKeys - 1));
}

// Gives the middle of the column, so column_of_x finds the same one again: column 7 becomes 15 *
// 512 / 16 = 480, which reads back as 7.5, floored to 7.
int x_of_column(int column) { return (2 * column + 1) * kPlayfieldWidth / (2 * kKeys); }

// A line break inside a title or music name would let the rest be read as another key or section.
std::string one_line(const std::string& text) {
  std::string out;
  for (const char c : text)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Splits at the first colon, so later colons stay in the value. Without a colon, key and value
// keep their old contents and the caller must skip the line.
bool key_value(const std::string& line, std::string& key, std::string& value) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return false;
  key = trim(line.substr(0, colon));
  value = trim(line.substr(colon + 1));
  return true;
}

// One timing point; false refuses the chart. Inherited points only change the scroll speed.
bool read_timing_point(const std::string& line, TempoMap& tempo, std::string& error) {
  const std::vector<std::string> fields = split(line, ',');
  double time = 0, beat_length = 0;
  if (fields.size() < 2 || !parse_number(fields[0], time) || !parse_number(fields[1], beat_length)) {
    error = "読めないタイミングポイント: " + line.substr(0, 60);
    return false;
  }
  // Files older than v6 have two fields, and a negative length marks an inherited point.
  const bool uninherited = fields.size() > 6 ? trim(fields[6]) == "1" : beat_length > 0;
  if (!uninherited) return true;
  // The file gives ms per beat: 500 becomes 120 BPM. A length of zero or less becomes 0, which the
  // range check below refuses.
  const double bpm = beat_length > 0 ? 60000.0 / beat_length : 0;
  if (!(bpm >= kSlowestChartBpm && bpm <= kFastestChartBpm) || std::fabs(time) > latest_ms()) {
    error = "タイミングポイントの値がおかしいです: " + line.substr(0, 60);
    return false;
  }
  if (tempo.size() >= static_cast<size_t>(kMaxTimingPoints)) {
    error = "タイミングポイントが多すぎます";
    return false;
  }
  tempo.push_back(TempoSegment{time, bpm});
  return true;
}

bool read_hit_object(const std::string& line, std::vector<RawNote>& raw, Seen& seen, std::string& error) {
  const std::vector<std::string> fields = split(line, ',');
  double x = 0, time = 0, type = 0;
  // The bound on type keeps the cast to int below in range.
  if (fields.size() < 4 || !parse_number(fields[0], x) || !parse_number(fields[2], time) ||
      !parse_number(fields[3], type) || std::fabs(type) > 1e9) {
    error = "読めないノート: " + line.substr(0, 60);
    return false;
  }
  const int bits = static_cast<int>(type);
  // A hold is counted and then goes on to be stored like a note, by its start time alone. A type
  // with neither bit, such as 2, is counted under others and skipped without refusing the chart.
  if (bits & kHoldType) ++seen.holds;
  else if (!(bits & kNoteType)) {
    ++seen.others;
    return true;
  }
  if (raw.size() >= static_cast<size_t>(kMaxChartNotes)) {
    error = format("ノートが多すぎます（%d 個まで）", kMaxChartNotes);
    return false;
  }
  raw.push_back(RawNote{time, column_of_x(x)});
  return true;
}

}  // namespace

ChartRead read_osu(const std::string& text, const std::string& difficulty) {
  const std::vector<std::string> lines = lines_of(text);
  size_t first = 0;
  while (first < lines.size() && trim(lines[first]).empty()) ++first;
  // Compares the 17 characters up to the "v", so any version number passes.
  if (first == lines.size() || trim(lines[first]).compare(0, 17, "osu file format v") != 0)
    return refuse(".osu の最初の行（osu file format v..）がありません");

  ChartRead out;
  std::string section, key, value, error;
  std::string mode, circle_size;
  std::vector<RawNote> raw;
  Seen seen;
  for (size_t i = first + 1; i < lines.size(); ++i) {
    const std::string line = trim(lines[i]);
    if (line.empty() || line.compare(0, 2, "//") == 0) continue;
    if (line.front() == '[' && line.back() == ']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    if (section == "General" || section == "Metadata" || section == "Difficulty") {
      if (!key_value(line, key, value)) continue;
      if (section == "General" && key == "AudioFilename") out.music = value;
      if (section == "General" && key == "Mode") mode = value;
      if (section == "Metadata" && key == "Version") out.difficulty = value;
      if (section == "Difficulty" && key == "CircleSize") circle_size = value;
    } else if (section == "TimingPoints") {
      if (!read_timing_point(line, out.tempo, error)) return refuse(error);
    } else if (section == "HitObjects") {
      if (!read_hit_object(line, raw, seen, error)) return refuse(error);
    }
  }
  double keys = 0;
  // Mode and key count are checked after the whole file is read, since their sections are not
  // required to come in a set order.
  if (mode != "3") return refuse("osu!mania の譜面ではありません（Mode: " + (mode.empty() ? "0" : mode) + "）");
  // Compared as a number, so "8" and "8.0" both pass; a missing CircleSize does not parse and is
  // refused.
  if (!parse_number(circle_size, keys) || keys != kKeys)
    return refuse("8 キーの譜面ではありません（CircleSize: " + circle_size + "）");
  if (!difficulty.empty() && !same_name(difficulty, out.difficulty))
    return refuse("この .osu は譜面 " + out.difficulty + " だけです");
  if (out.tempo.empty()) return refuse("タイミングポイントがありません");
  make_take(raw, seen, out);
  return out;
}

ChartText write_osu(const ChartSource& source) {
  ChartText out;
  const TempoMap tempo = tempo_to_write(source, ".osu", out.log);
  std::string& t = out.text;
  const auto line = [&t](const std::string& text) { t += text + "\r\n"; };
  line("osu file format v14");
  line("");
  line("[General]");
  line("AudioFilename: " + one_line(source.music));
  line("AudioLeadIn: 0");
  line("PreviewTime: -1");
  line("Countdown: 0");
  line("SampleSet: Normal");
  line("StackLeniency: 0.7");
  line("Mode: 3");
  line("LetterboxInBreaks: 0");
  line("SpecialStyle: 0");
  line("WidescreenStoryboard: 0");
  line("");
  line("[Metadata]");
  line("Title:" + one_line(source.title));
  line("TitleUnicode:" + one_line(source.title));
  line("Artist:Unknown");
  line("ArtistUnicode:Unknown");
  line("Creator:take_review");
  line("Version:8K");
  line("Source:");
  line("Tags:");
  line("");
  line("[Difficulty]");
  line("HPDrainRate:8");
  line("CircleSize:8");
  line("OverallDifficulty:8");
  line("ApproachRate:5");
  line("SliderMultiplier:1.4");
  line("SliderTickRate:1");
  line("");
  line("[Events]");
  line("//Background and Video events");
  line("//Break Periods");
  line("");
  line("[TimingPoints]");
  long previous = 0;
  for (size_t i = 0; i < tempo.size(); ++i) {
    const long at = std::lround(tempo[i].start_ms);
    // The test on i lets the first point through even when it lies at or before 0, where previous
    // starts.
    if (i > 0 && at <= previous) continue;  // two changes within a ms: the first holds
    previous = at;
    // The seventh field, 1, marks the point as uninherited; with anything else there
    // read_timing_point would skip it.
    line(format("%ld,%s,4,1,0,100,1,0", at, decimal(60000.0 / tempo[i].bpm, 12).c_str()));
  }
  line("");
  line("[HitObjects]");
  // Positions count from 1 and columns from 0, hence the subtraction.
  for (const TakeNote& note : source.notes)
    line(format("%d,192,%ld,1,0,0:0:0:0:", x_of_column(note.position - 1), std::lround(note_ms(note.frame))));
  out.ok = true;
  return out;
}

}  // namespace chart
