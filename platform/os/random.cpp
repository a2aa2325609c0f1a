// random.cpp — uniform integers from a Mersenne Twister; the distribution avoids modulo bias.
#include <random>

#include "platform/random.h"

namespace {
std::mt19937 generator;
}

void random_seed(unsigned seed) { generator.seed(seed); }

int random_int(int bound) {
  if (bound <= 0) return 0;
  return std::uniform_int_distribution<int>(0, bound)(generator);
}
