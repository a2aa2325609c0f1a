// Position choice: the exclusion rule and the uniform draw over what is left.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/notes.h"
#include "tests/core/fake_platform.h"

namespace {

std::set<int> allowed(int previous, int before_previous) {
  std::set<int> result;
  for (int c = 1; c <= 8; ++c)
    if (position_allowed(c, PositionHistory{previous, before_previous})) result.insert(c);
  return result;
}

TEST(PositionRule, ExcludesThePreviousItsRingNeighboursAndTheOneBefore) {
  struct Case {
    int previous, before_previous;
    std::set<int> expected;
  };
  const Case cases[] = {
      {0, 0, {1, 2, 3, 4, 5, 6, 7, 8}},  // first note: anything
      {1, 0, {3, 4, 5, 6, 7}},           // 8 and 2 are 1's neighbours on the ring
      {8, 0, {2, 3, 4, 5, 6}},           // 7 and 1 are 8's neighbours
      {4, 0, {1, 2, 6, 7, 8}},
      {4, 7, {1, 2, 6, 8}},
      {1, 5, {3, 4, 6, 7}},
      {5, 4, {1, 2, 3, 7, 8}},  // the one before may already be excluded as a neighbour
  };
  for (const Case& c : cases) EXPECT_EQ(allowed(c.previous, c.before_previous), c.expected) << c.previous << "," << c.before_previous;
}

TEST(PositionRule, DrawIsUniformOverTheAllowedPositions) {
  fake::reset(fake::Script{});
  const PositionHistory history{3, 6};  // allowed: 1, 5, 7, 8
  std::map<int, int> counts;
  constexpr int kDraws = 40000;
  for (int i = 0; i < kDraws; ++i) ++counts[choose_position(history)];
  EXPECT_EQ(counts.size(), 4u);
  for (int c : {1, 5, 7, 8}) EXPECT_NEAR(counts[c], kDraws / 4, kDraws / 40) << c;  // within 10 %
  for (int bound : fake::record().random_bounds) ASSERT_EQ(bound, 7);
}

TEST(PositionRule, ConsecutiveNotesNeverBreakTheRule) {
  fake::reset(fake::Script{});
  PositionHistory history;
  for (int i = 0; i < 5000; ++i) {
    const int c = choose_position(history);
    ASSERT_TRUE(position_allowed(c, history)) << c;
    ASSERT_GE(c, 1);
    ASSERT_LE(c, 8);
    history.before_previous = history.previous;
    history.previous = c;
  }
}

}  // namespace
