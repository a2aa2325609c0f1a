// chart_command.h — take_review's window-less forms, for scripts:
//
//   take_review --export FILE [DIFFICULTY] [--bpm BPM] [--offset MS]
//     FILE (a note file or a chart) written beside itself as .osu, .sm, .ssc
//     and .qua (not over FILE itself). The tempo map is BPM (up to 1000) from a
//     beat at MS (within a day either way) when given, else a chart's own
//     timing; a note file without --bpm has no tempo, so only .osu and .qua
//     are written.
//   take_review --save CHART [DIFFICULTY]
//     the chart as the note file Normal_Easy.csv beside it, as W saves it.
//
// What is done goes to standard output, one line each; failures to standard
// error. No window, no sound: no display is needed.
#pragma once

#include <string>
#include <vector>

// The window-less forms' usage lines, the first without its "usage: ".
constexpr const char* kChartCommandUsage =
    "take_review --export FILE [DIFFICULTY] [--bpm BPM] [--offset MS]\n"
    "       take_review --save CHART [DIFFICULTY]\n";

bool is_chart_command(const std::vector<std::string>& arguments);
int run_chart_command(const std::vector<std::string>& arguments);  // 0 done, 1 failed, 2 usage
