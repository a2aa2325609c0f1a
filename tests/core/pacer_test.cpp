// The frame pacer: its slots, its per-window schedule and the rate it shows.
#include <gtest/gtest.h>

#include "core/pacer.h"
#include "tests/core/fake_platform.h"

namespace {

TEST(Pacer, SleepsToEachSlotOfTheWindowAndRestartsEveryWindow) {
  fake::reset(fake::Script{});
  PacerState pacer;
  pace(pacer);  // iteration 0: starts the window at 0, no sleep
  EXPECT_TRUE(fake::record().sleeps.empty());
  for (int k = 1; k < 60; ++k) pace(pacer);
  // Slot k is at trunc(k * 1000/60): 16, 33, 50, 66, ...; each sleep reaches it exactly.
  ASSERT_EQ(fake::record().sleeps.size(), 59u);
  EXPECT_EQ(fake::record().sleeps[0], 16);
  EXPECT_EQ(fake::record().sleeps[1], 17);
  EXPECT_EQ(fake::now_ms(), 983);
  pace(pacer);  // closes the window: measures, does not sleep, starts the next window here
  EXPECT_EQ(fake::record().sleeps.size(), 59u);
  EXPECT_FLOAT_EQ(pacer.measured_fps, static_cast<float>(60000.0 / 983));
  EXPECT_EQ(pacer.window_start_ms, 983);
}

TEST(Pacer, LateIterationDoesNotSleepAndLatenessIsNotCarried) {
  fake::reset(fake::Script{});
  PacerState pacer;
  pace(pacer);
  pace(pacer);                  // slot 1 at 16
  fake::advance_ms(40);  // iteration 2 is late: now 56, slot 2 at 33
  const size_t sleeps = fake::record().sleeps.size();
  pace(pacer);
  EXPECT_EQ(fake::record().sleeps.size(), sleeps);  // no sleep
  pace(pacer);                                      // slot 3 at 50: still past
  pace(pacer);                                      // slot 4 at 66: sleeps 10
  EXPECT_EQ(fake::record().sleeps.back(), 10);
}

TEST(Pacer, ReadoutShowsZeroUntilTheFirstWholeWindowThenTwoDecimals) {
  fake::reset(fake::Script{});
  PacerState pacer;
  draw_fps_readout(pacer, 540, 465);
  EXPECT_EQ(fake::record().texts.back(), "text 540,465,00ffff:FPS[0.00]");
  pace(pacer);  // the very first call measures nothing
  draw_fps_readout(pacer, 540, 465);
  EXPECT_EQ(fake::record().texts.back(), "text 540,465,00ffff:FPS[0.00]");
  pacer.measured_fps = 59.5f;
  draw_fps_readout(pacer, 540, 465);
  EXPECT_EQ(fake::record().texts.back(), "text 540,465,00ffff:FPS[59.50]");
}

}  // namespace
