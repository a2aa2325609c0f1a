// take_review: plays a recorded take back over its music; the note file is
// "Normal_Easy.csv" or the first argument, a chart with its difficulty
// second; --export and --save are the window-less forms (chart_command.h).
#include <cstdio>

#include "platform/arguments.h"
#include "review/chart.h"
#include "review/chart_command.h"
#include "review/review.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = program_arguments(argc, argv);
  if (is_chart_command(arguments)) return run_chart_command(arguments);
  ChartFormat format;
  if (arguments.size() > 2 || (arguments.size() == 2 && !chart_format_of(arguments[0], format))) {
    std::fprintf(stderr, "usage: take_review [note file | chart [difficulty]]\n       %s", kChartCommandUsage);
    return 2;
  }
  return run_review(arguments.empty() ? kDefaultTakeName : arguments[0].c_str(),
                    arguments.size() > 1 ? arguments[1].c_str() : "");
}
