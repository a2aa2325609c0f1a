// chart_files.h — charts on the disk: a chart opened as a take, and a take
// written beside its note file in every chart format.
//
// A chart's music name comes from the file, so it is used only when it stays
// inside the chart's folder: no absolute path, no drive, no "..". What the
// take is saved as is Normal_Easy.csv beside the chart. Writing the formats
// never loses a file: a chart already there that differs is first kept as
// "<name>.kept-N.<ext>", and the chart the take was opened from is never
// written over.
#pragma once

#include <string>
#include <vector>

#include "review/chart.h"

struct OpenedChart {
  ChartRead read;
  std::string music_path;  // the chart's music beside it, when its name is safe; else empty
  std::string save_name;   // the note file it is saved as
  std::string folder;      // the chart's folder, "" or ending in a separator
  std::string bytes;       // the chart file as read: the base its recovery file is made on
};

std::string folder_of(const std::string& path);  // "" or up to and including the last separator
std::string stem_of(const std::string& path);    // the name without folder and extension
bool music_name_is_safe(const std::string& name);
// Reads and parses the chart; false with a message (read.error) when it cannot be read.
bool open_chart(const std::string& path, const std::string& difficulty, OpenedChart& opened);

struct ExportResult {
  std::vector<std::string> log;  // per format: written, kept, or why not
  std::vector<std::string> written;
  bool failed = false;           // a write failed (the log says which and why)
};

// Writes each format as "<note file without extension><ext>" beside the note
// file, except a file named `source` (the chart the take came from).
ExportResult export_charts(const std::string& note_file, const ChartSource& source, const std::string& source_file = "");
