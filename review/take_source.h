// take_source.h — where take_review's take comes from: a note file or a chart,
// and the music it is played over.
#pragma once

#include <string>

#include "platform/pcm_sound.h"
#include "review/review.h"
#include "review/take.h"
#include "review/tempo_map.h"

// The message in the on-screen log, shown until a key is pressed.
void show_message_and_wait(const char* format, const char* name);

// The note file's bytes; false, the reason on stderr, when it cannot be read or is too large for one.
bool read_take_file(const char* name, std::string& text);

// The take's lines that are not records, in the on-screen log: the first few, then a count.
void report_bad_lines(const Take& take);

// Where the take came from, and where it is written.
struct Source {
  std::string save_name = kDefaultTakeName;  // W writes the take here
  std::string chart;                         // the chart it was read from; empty for a note file
  std::string chart_music;                   // the chart's own music, inside its folder; empty: none
  std::string folder;                        // the music is looked for here
  std::string music;                         // the music played, as named in the folder
  TempoMap tempo;                            // a chart's own timing
};

// A chart opens as the take, saved as the note file beside it; `bytes` are the chart as read.
bool open_chart_take(const char* name, const char* difficulty, Take& take, Source& source, std::string& bytes);

// The chart's own music first; then the music the music recorder would play; in a folder with
// only a movie, its sound.
bool load_music(PcmBuffer& music, Source& source);
