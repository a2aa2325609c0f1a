// The tempo map: beats, division points and their lists across a tempo change.
#include "review/tempo_map.h"

#include <gtest/gtest.h>

namespace {

// 120 BPM from 1000 ms (a beat 500 ms), then 150 BPM (400 ms) from 2250 ms: the change
// comes half a beat after the third beat of the first segment.
const TempoMap kChange{{1000, 120}, {2250, 150}};

TEST(TempoMap, BeatsAndTimesAreInversesAcrossAChange) {
  struct Case { double ms, beat; };
  for (const Case c : {Case{1000, 0}, Case{500, -1}, Case{2000, 2}, Case{2250, 2.5}, Case{2650, 3.5}, Case{6250, 12.5}}) {
    EXPECT_DOUBLE_EQ(beat_at_ms(kChange, c.ms), c.beat) << c.ms;
    EXPECT_DOUBLE_EQ(ms_at_beat(kChange, c.beat), c.ms) << c.beat;
  }
  EXPECT_EQ(segment_at(kChange, 0), 0u);
  EXPECT_EQ(segment_at(kChange, 2249.9), 0u);
  EXPECT_EQ(segment_at(kChange, 2250), 1u);
  const TempoMap four{{0, 120}, {1000, 90}, {3000, 150}, {5000, 60}};
  struct Held { double ms; size_t segment; };
  for (const Held h : {Held{-100, 0}, Held{999, 0}, Held{1000, 1}, Held{2999, 1}, Held{3000, 2}, Held{4999, 2},
                       Held{5000, 3}, Held{1e9, 3}})
    EXPECT_EQ(segment_at(four, h.ms), h.segment) << h.ms;
  EXPECT_EQ(segment_at(TempoMap{{500, 120}}, 0), 0u);
  EXPECT_TRUE(steady_map(0, 0).empty());
}

TEST(TempoMap, NextPreviousAndNearestPoints) {
  struct Case { double ms; int division; double next, previous, nearest; };
  const Case cases[] = {
      {1000, 1, 1500, 500, 1000},    // on a beat: strictly after and before it
      {1100, 2, 1250, 1000, 1000},   // half beats of 250 ms
      {1130, 2, 1250, 1000, 1250},
      {2100, 1, 2250, 2000, 2000},   // the change's start is a point of every division
      {2200, 1, 2250, 2000, 2250},   // nearer the change than the segment's own beat
      {2250, 1, 2650, 2000, 2250},   // at the change: the beat before belongs to the old tempo
      {2250, 4, 2350, 2125, 2250},
      {0, 3, 1000.0 / 6, -500.0 / 3, 0},  // before the first segment: its points reach back
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(next_point_ms(kChange, c.ms, c.division), c.next, 1e-9) << c.ms << " /" << c.division;
    EXPECT_NEAR(previous_point_ms(kChange, c.ms, c.division), c.previous, 1e-9) << c.ms << " /" << c.division;
    EXPECT_NEAR(nearest_point_ms(kChange, c.ms, c.division), c.nearest, 1e-9) << c.ms << " /" << c.division;
  }
  EXPECT_DOUBLE_EQ(next_point_ms({}, 123, 4), 123) << "no grid: times stay";
}

TEST(TempoMap, PointsBetweenFollowTheChange) {
  const std::vector<double> beats = points_between(kChange, 1400, 3100, 1);
  EXPECT_EQ(beats, (std::vector<double>{1500, 2000, 2250, 2650, 3050}));
  const std::vector<double> inclusive = points_between(kChange, 500, 1000, 1);
  EXPECT_EQ(inclusive, (std::vector<double>{500, 1000})) << "both ends count";
  EXPECT_TRUE(points_between({}, 0, 1000, 1).empty());
  // Walking with next_point_ms visits the same points.
  std::vector<double> walked;
  for (double at = 1400; (at = next_point_ms(kChange, at, 1)) <= 3100;) walked.push_back(at);
  EXPECT_EQ(walked, beats);
}

TEST(TempoMap, TheBpmWhereTheMusicIsAndWhereItChanges) {
  const TempoMap three{{1000, 120}, {2250, 150}, {4000, 147.5}};
  struct Case { double ms, bpm; };
  for (const Case c : {Case{0, 120}, Case{2249, 120}, Case{2250, 150}, Case{3999, 150}, Case{9000, 147.5}})
    EXPECT_DOUBLE_EQ(bpm_at(three, c.ms), c.bpm) << c.ms;
  EXPECT_EQ(bpm_at({}, 100), 0);
  // The first segment's start is no change; a change just at either end of the range counts.
  EXPECT_TRUE(changes_between(three, 0, 2249).empty());
  const std::vector<TempoSegment> both = changes_between(three, 1000, 4000);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_DOUBLE_EQ(both[0].start_ms, 2250);
  EXPECT_DOUBLE_EQ(both[1].bpm, 147.5);
  EXPECT_EQ(changes_between(three, 3000, 4500).size(), 1u);
  EXPECT_TRUE(changes_between(steady_map(0, 120), -1e9, 1e9).empty());
}

}  // namespace
