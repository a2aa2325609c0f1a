// The frame pacer: its slots, its per-window schedule and the rate it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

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

// The millisecond count wraps to 0 after 2^31 ms (24.8 days). A run that crosses the wrap
// paces exactly as one that starts at 0: the same sleeps, none longer than one slot, and
// the same measured rate.
TEST(Pacer, PacesAcrossTheWrapOfTheMillisecondCountAsAnywhereElse) {
  constexpr double kWrap = 2147483648.0;
  const auto run = [](double start_ms, std::vector<float>& rates) {
    fake::Script script;
    script.start_ms = start_ms;
    fake::reset(script);
    PacerState pacer;
    for (int i = 0; i < 600; ++i) {
      pace(pacer);
      if (pacer.index == 1) rates.push_back(pacer.measured_fps);
      fake::advance_ms(i % 7 == 3 ? 25 : 1);  // now and then an iteration runs past its slot
    }
    return fake::record().sleeps;
  };
  std::vector<float> reference_rates;
  const std::vector<int> reference = run(0, reference_rates);
  for (const double start : {kWrap - 1, kWrap - 17, kWrap - 500, kWrap - 983, kWrap - 984, 2 * kWrap - 300}) {
    SCOPED_TRACE(start);
    std::vector<float> rates;
    const std::vector<int> sleeps = run(start, rates);
    EXPECT_EQ(sleeps, reference);
    EXPECT_EQ(rates, reference_rates);
    EXPECT_TRUE(std::all_of(sleeps.begin(), sleeps.end(), [](int ms) { return ms <= 17; }));
  }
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
