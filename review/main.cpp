// take_review: plays a recorded take back over its music; the note file is
// "Normal_Easy.csv" or the one argument.
#include <cstdio>

#include "platform/arguments.h"
#include "review/review.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments = program_arguments(argc, argv);
  if (arguments.size() > 1) {
    std::fprintf(stderr, "usage: take_review [note file]\n");
    return 2;
  }
  return run_review(arguments.empty() ? kDefaultTakeName : arguments[0].c_str());
}
