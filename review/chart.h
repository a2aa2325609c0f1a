// chart.h — a take read from, and written as, the charts other editors and games use:
// osu!mania (.osu, 8 keys), StepMania (.sm, .ssc, 8 columns) and Quaver (.qua, 8 lanes).
//
// Readers are pure functions of the file's text. A chart they can read becomes
// a take the game accepts: frames strictly increasing from kFirstRecordedFrame
// on, one note per frame, column k (1-based) as position k. What a take cannot
// hold is said in the log: hold notes become their heads, of notes landing on
// one frame the first (leftmost column) is kept, mines and fakes are left out.
// A chart they cannot read is refused with a message and no notes.
//
// Writers turn a take and a tempo map into the format's text, each note at its
// frame's time (f x 1000 / 60 ms, rounded to whole ms where the format counts
// in ms). StepMania holds only rows of a beat (48 per beat): each note goes to
// the coarsest row that reads back as its own frame, else the nearest row, and
// the log counts those that moved. Without a tempo (an empty map) .sm and .ssc
// are not written; .osu and .qua get a nominal 120 BPM from 0 ms.
#pragma once

#include <string>
#include <vector>

#include "review/take.h"
#include "review/tempo_map.h"

enum class ChartFormat { Osu, Sm, Ssc, Qua };

constexpr ChartFormat kChartFormats[] = {ChartFormat::Osu, ChartFormat::Sm, ChartFormat::Ssc, ChartFormat::Qua};
constexpr size_t kMaxChartBytes = 64u << 20;  // far beyond any real chart
constexpr int kMaxChartNotes = 1000000;
constexpr int kMaxTimingPoints = 100000;
constexpr double kNominalBpm = 120;          // .osu/.qua timing when the take has no tempo

// By the name's extension, in any case; false for anything else.
bool chart_format_of(const std::string& file_name, ChartFormat& format);
const char* chart_extension(ChartFormat format);  // ".osu", ".sm", ".ssc", ".qua"

struct ChartRead {
  bool ok = false;
  std::string error;              // when refused: why, one line
  std::vector<TakeNote> notes;    // by frame, strictly increasing; `line` is 0
  std::string music;              // the music file as the chart names it, unchecked
  TempoMap tempo;                 // the chart's timing as steady segments
  std::string difficulty;         // the name of the chart read
  std::vector<std::string> log;   // what was changed or left out, one line each
};

// `difficulty` empty: the first 8-column chart in the file; else the one of
// that name (its difficulty, description or chart name, in any case).
ChartRead read_chart(ChartFormat format, const std::string& text, const std::string& difficulty = "");

struct ChartSource {
  std::vector<TakeNote> notes;  // a take: by frame
  TempoMap tempo;               // empty: no steady tempo
  std::string music;            // the music file's name, beside the chart
  std::string title;
};

struct ChartText {
  bool ok = false;  // false: not written, the log says why
  std::string text;
  std::vector<std::string> log;
};

ChartText write_chart(ChartFormat format, const ChartSource& source);
