// take_review: plays a recorded take back over its music; the note file is
// "Normal_Easy.csv" or the one argument.
#include <cstdio>

#include "review/review.h"

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: take_review [note file]\n");
    return 2;
  }
  return run_review(argc == 2 ? argv[1] : kDefaultTakeName);
}
