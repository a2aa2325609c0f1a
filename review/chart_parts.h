// chart_parts.h — what the chart readers and writers share (chart.h is the interface):
// text pieces, strict numbers, and the one way a chart's notes become a take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "review/chart.h"

namespace chart {

// Tempos a chart may hold: slower or faster is a gimmick or garbage, and would not write back.
constexpr double kSlowestChartBpm = 1e-3, kFastestChartBpm = 1e6;

struct RawNote {
  double ms = 0;
  int column = 0;  // 0-based
};

// What a reader saw besides plain notes; told in the log.
struct Seen {
  int holds = 0;     // hold and roll heads kept as notes
  int lifts = 0;     // kept as notes
  int mines = 0;     // left out
  int fakes = 0;     // left out
  int others = 0;    // objects that are not notes of a key, left out
};

std::string trim(const std::string& text);
std::string lower(std::string text);
bool same_name(const std::string& a, const std::string& b);  // case-insensitive, ASCII
std::vector<std::string> split(const std::string& text, char separator);
// The lines of text: LF or CR LF, a UTF-8 byte order mark at the start dropped.
std::vector<std::string> lines_of(const std::string& text);
// A whole decimal number (trimmed), finite; false for anything else.
bool parse_number(const std::string& text, double& value);
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string decimal(double value, int digits);  // fixed digits, trailing zeros and point dropped

// The earliest and latest note time a take holds.
double earliest_ms();
double latest_ms();

// The chart's notes as the take: sorted by time (stable), each at its nearest
// frame, the first of each frame kept. Notes before kFirstRecordedFrame are
// left out and counted; a note past kLastSensibleFrame or none at all refuse
// the chart (each reader stops at kMaxChartNotes itself). Fills out.notes,
// out.log (with `seen`) and out.ok; out.tempo, in any order, is sorted
// (stable) and kept within the take's times.
void make_take(std::vector<RawNote>& raw, const Seen& seen, ChartRead& out);
ChartRead refuse(const std::string& message);
// The tempo a format that needs one is written with: the take's, else a nominal one, logged.
TempoMap tempo_to_write(const ChartSource& source, const char* extension, std::vector<std::string>& log);

ChartRead read_osu(const std::string& text, const std::string& difficulty);
ChartRead read_sm(const std::string& text, const std::string& difficulty, bool ssc);
ChartRead read_qua(const std::string& text, const std::string& difficulty);
ChartText write_osu(const ChartSource& source);
ChartText write_sm(const ChartSource& source, bool ssc);
ChartText write_qua(const ChartSource& source);

}  // namespace chart
