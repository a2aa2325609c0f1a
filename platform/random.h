// random.h — uniform random integers; seeded from the millisecond count at start.
#pragma once

int random_int(int bound);  // uniform over 0..bound inclusive, no modulo bias
void random_seed(unsigned seed);  // at platform start
