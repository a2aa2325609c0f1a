// Quaver .qua: YAML as Quaver writes it — "Key: value" at the top, and lists of
// "- Key: value" items whose further keys are indented under the first. Nested
// lists inside an item (key sounds) are passed over.
#include <algorithm>
#include <cmath>

#include "review/chart_parts.h"
#include "review/hits.h"

namespace chart {

namespace {

constexpr int kLanes = 8;

// Counts spaces alone, so it needs the untrimmed line.
size_t indent_of(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// A scalar without its quotes: 'it''s' and "a \"b\"" as YAML reads them.
std::string scalar(const std::string& raw) {
  const std::string v = trim(raw);
  // The size test keeps a lone quote from serving as both the opening and the closing one.
  if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      out += v[i];
      if (v[i] == '\'' && v[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
    std::string out;
    for (size_t i = 1; i + 1 < v.size(); ++i) {
      // The character after a backslash is taken as it stands, so an escaped quote stays in the
      // text. The bound keeps the closing quote from being taken as the escaped one.
      if (v[i] == '\\' && i + 2 < v.size()) ++i;
      out += v[i];
    }
    return out;
  }
  return v;
}

bool key_value(const std::string& text, std::string& key, std::string& value) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  key = trim(text.substr(0, colon));
  value = scalar(text.substr(colon + 1));
  return true;
}

using Item = std::vector<std::pair<std::string, std::string>>;

// The first of several equal keys wins. The fallback lets read_qua treat a missing key as a
// number: a missing StartTime is 0, while a missing Lane or Bpm becomes 0 and fails its range
// check.
std::string field(const Item& item, const char* key, const char* otherwise) {
  for (const auto& kv : item)
    if (kv.first == key) return kv.second;
  return otherwise;
}

// The reverse of the single-quote branch of scalar: it's is written as 'it''s'. Line breaks are
// dropped so the value stays on its line.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\r' || c == '\n') continue;
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace

// Works in two passes: the lines are first gathered into items of plain text, then mode, tempo and
// notes are checked once everything is known. The order of the top-level keys therefore does not
// matter.
ChartRead read_qua(const std::string& text, const std::string& difficulty) {
  ChartRead out;
  std::string mode, scratch, key, value;
  std::vector<Item> timing_points, hit_objects;
  std::vector<Item>* list = nullptr;  // the top-level list being read
  size_t item_indent = 0;
  bool item_open = false;
  for (const std::string& raw_line : lines_of(text)) {
    const std::string line = trim(raw_line);
    if (line.empty() || line[0] == '#' || line == "---") continue;
    const size_t indent = indent_of(raw_line);
    // A dash counts as a list mark when a space or nothing follows it, so a value like -5 is not
    // taken for an item.
    const bool dash = line[0] == '-' && (line.size() == 1 || line[1] == ' ');
    // A dash in column 0 still belongs to the list above it, which is how write_qua lays its items
    // out.
    if (indent == 0 && !dash) {  // a top-level key
      // Each top-level key closes the list before it. Items under a key not handled here then find
      // no list and are skipped.
      list = nullptr;
      item_open = false;
      if (!key_value(line, key, value)) continue;
      if (key == "AudioFile") out.music = value;
      if (key == "Mode") mode = value;
      if (key == "HasScratchKey") scratch = lower(value);
      if (key == "DifficultyName") out.difficulty = value;
      if (key == "TimingPoints" && value != "[]") list = &timing_points;
      if (key == "HitObjects" && value != "[]") list = &hit_objects;
      continue;
    }
    if (!list) continue;
    // The first dash fixes the indent of the item. A later dash at another indent belongs to a
    // nested list and falls through both tests, adding nothing.
    if (dash && (!item_open || indent == item_indent)) {  // a new item of the list
      if (list->size() >= static_cast<size_t>(list == &hit_objects ? kMaxChartNotes : kMaxTimingPoints))
        return refuse(list == &hit_objects ? "HitObjects が多すぎます" : "TimingPoints が多すぎます");
      list->emplace_back();
      item_open = true;
      item_indent = indent;
      // A bare dash leaves the item empty; its keys may follow on the next lines.
      if (key_value(line.substr(1), key, value)) list->back().emplace_back(key, value);
      continue;
    }
    // A further key of the item: just past the dash; anything deeper belongs to a nested list.
    if (item_open && indent == item_indent + 2 && !dash && key_value(line, key, value))
      list->back().emplace_back(key, value);
  }

  // Eight lanes come either as Keys8 or as seven keys plus the scratch lane.
  if (mode != "Keys8" && !(mode == "Keys7" && scratch == "true"))
    return refuse("8 レーンの譜面ではありません（Mode: " + mode + (scratch == "true" ? ", HasScratchKey" : "") + "）");
  if (!difficulty.empty() && !same_name(difficulty, out.difficulty))
    return refuse("この .qua は譜面 " + out.difficulty + " だけです");
  if (timing_points.empty()) return refuse("TimingPoints がありません");
  for (const Item& point : timing_points) {
    double start = 0, bpm = 0;
    if (!parse_number(field(point, "StartTime", "0"), start) || !parse_number(field(point, "Bpm", "0"), bpm) ||
        !(bpm >= kSlowestChartBpm && bpm <= kFastestChartBpm) || std::fabs(start) > latest_ms())
      return refuse("TimingPoints の値がおかしいです: StartTime " + field(point, "StartTime", "0") + ", Bpm " +
                    field(point, "Bpm", "0"));
    out.tempo.push_back(TempoSegment{start, bpm});
  }
  std::vector<RawNote> raw;
  Seen seen;
  for (const Item& object : hit_objects) {
    double start = 0, lane = 0, end = 0;
    // Lane is parsed as a double, so 1.5 has to be refused explicitly before the cast.
    if (!parse_number(field(object, "StartTime", "0"), start) || !parse_number(field(object, "Lane", "0"), lane) ||
        !parse_number(field(object, "EndTime", "0"), end) || lane != std::floor(lane) || lane < 1 || lane > kLanes)
      return refuse("HitObjects の値がおかしいです: StartTime " + field(object, "StartTime", "0") + ", Lane " +
                    field(object, "Lane", "0"));
    // A hold is kept by its head; its end serves for this count alone.
    if (end > start) ++seen.holds;
    raw.push_back(RawNote{start, static_cast<int>(lane) - 1});
  }
  make_take(raw, seen, out);
  return out;
}

ChartText write_qua(const ChartSource& source) {
  ChartText out;
  const TempoMap tempo = tempo_to_write(source, ".qua", out.log);
  std::string& t = out.text;
  t += "AudioFile: " + quoted(source.music) + "\n";
  t += "SongPreviewTime: 0\n";
  t += "BackgroundFile: ''\n";
  t += "MapId: -1\n";
  t += "MapSetId: -1\n";
  // Keys7 with the scratch as lane 8: what every client reads as eight lanes.
  t += "Mode: Keys7\n";
  t += "Title: " + quoted(source.title) + "\n";
  t += "Artist: Unknown\n";
  t += "Source: ''\n";
  t += "Tags: ''\n";
  t += "Creator: take_review\n";
  t += "DifficultyName: 8K\n";
  t += "Description: ''\n";
  t += "BPMDoesNotAffectScrollVelocity: true\n";
  t += "InitialScrollVelocity: 1\n";
  // Without this line read_qua would refuse the Keys7 mode written above.
  t += "HasScratchKey: true\n";
  t += "EditorLayers: []\n";
  t += "CustomAudioSamples: []\n";
  t += "SoundEffects: []\n";
  t += "TimingPoints:\n";
  // The second key sits two spaces in, just past the dash, where read_qua looks for further keys
  // of an item.
  for (const TempoSegment& s : tempo)
    t += "- StartTime: " + decimal(s.start_ms, 3) + "\n  Bpm: " + decimal(s.bpm, 6) + "\n";
  t += "SliderVelocities: []\n";
  // An empty list is written inline, which read_qua recognises as having no items.
  t += source.notes.empty() ? "HitObjects: []\n" : "HitObjects:\n";
  // The take's position already counts from 1, as Lane does, so it is written unchanged.
  for (const TakeNote& note : source.notes)
    t += format("- StartTime: %ld\n  Lane: %d\n  KeySounds: []\n", std::lround(note_ms(note.frame)), note.position);
  out.ok = true;
  return out;
}

}  // namespace chart
