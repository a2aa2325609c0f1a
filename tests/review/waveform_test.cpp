// The waveform's summary: bands told apart, peaks where the sound is at every scale, and the
// layout and overview arithmetic the drawing goes through.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "review/layout.h"
#include "review/overview.h"
#include "review/waveform.h"

namespace {

// Stereo music of `seconds`, each frame both channels sample(frame).
PcmBuffer music(double seconds, const std::function<double(int64_t)>& sample) {
  PcmBuffer pcm(static_cast<size_t>(seconds * kPcmRate) * 2);
  for (size_t f = 0; f < pcm.size() / 2; ++f)
    pcm[2 * f] = pcm[2 * f + 1] = static_cast<int16_t>(std::lround(sample(static_cast<int64_t>(f))));
  return pcm;
}

double sine(double hz, int64_t frame, double amplitude = 16000) {
  return amplitude * std::sin(2 * 3.14159265358979323846 * hz * static_cast<double>(frame) / kPcmRate);
}

// A 10 ms burst of 1 kHz at each of the given times, silence elsewhere.
PcmBuffer clicks(double seconds, const std::vector<double>& at_ms) {
  return music(seconds, [&](int64_t f) {
    for (double ms : at_ms) {
      const int64_t start = std::llround(ms * kPcmRate / 1000);
      if (f >= start && f < start + kPcmRate / 100) return sine(1000, f - start, 20000);
    }
    return 0.0;
  });
}

TEST(Waveform, EachToneShowsInItsOwnBand) {
  struct Case {
    const char* what;
    double hz;
    int band;  // 0 low, 1 mid, 2 high
  };
  const Case cases[] = {
      {"a 50 Hz kick's body", 50, 0}, {"a 120 Hz bass", 120, 0},  {"a 1 kHz snare's crack", 1000, 1},
      {"a 2 kHz voice", 2000, 1},     {"a 9 kHz hi-hat", 9000, 2}, {"a 14 kHz shimmer", 14000, 2},
  };
  for (const Case& c : cases) {
    const Waveform w = make_waveform(music(1.0, [&](int64_t f) { return sine(c.hz, f); }));
    const WaveBin bin = waveform_span(w, 500, 600);  // well after the filters have settled
    const int peaks[3] = {bin.low, bin.mid, bin.high};
    for (int other = 0; other < 3; ++other)
      if (other != c.band) {
        EXPECT_GT(peaks[c.band], 2 * peaks[other]) << c.what << ": band " << other;
      }
    EXPECT_NEAR(bin.max, 16000, 200) << c.what;
    EXPECT_NEAR(bin.min, -16000, 200) << c.what;
  }
}

// Where the loudest column lies when the music is read in columns of a given width: on the click.
TEST(Waveform, PeaksFallInTheColumnsOfTheClicksAtEveryScale) {
  const std::vector<double> at = {250, 1250, 2750};
  const Waveform w = make_waveform(clicks(4.0, at));
  struct Case {
    double ms_per_column;  // from a fraction of a bin to several seconds
  };
  const double bin_ms = kWaveBinFrames * 1000.0 / kPcmRate;
  for (const Case c : {Case{0.3}, Case{1.0}, Case{2.5}, Case{7.0}, Case{40.0}, Case{250.0}}) {
    const int count = static_cast<int>(4000 / c.ms_per_column);
    const std::vector<WaveBin> columns = waveform_columns(w, 0, c.ms_per_column, count);
    ASSERT_EQ(columns.size(), static_cast<size_t>(count));
    // A column shows the bins it reads whole: up to a bin, or a quarter column, beyond its own span.
    const double slack = std::max(bin_ms, c.ms_per_column / 4) + c.ms_per_column;
    for (double ms : at) {
      // The clicks are a second apart: look from 400 ms before this one.
      size_t first_loud = static_cast<size_t>(std::max(0.0, (ms - 400) / c.ms_per_column));
      while (first_loud < columns.size() && columns[first_loud].mid < 10000) ++first_loud;
      ASSERT_LT(first_loud, columns.size());
      EXPECT_GE(columns[first_loud].mid, 10000) << c.ms_per_column << " ms per column, click at " << ms;
      EXPECT_NEAR(first_loud * c.ms_per_column, ms, slack) << c.ms_per_column << " ms per column";
      // A column ending a quarter of itself (or a bin) before the click holds none of it.
      for (const double gap : {std::max(bin_ms, c.ms_per_column / 4) * 1.01, c.ms_per_column / 2 + bin_ms}) {
        const WaveBin before = waveform_span(w, ms - gap - c.ms_per_column, ms - gap);
        EXPECT_EQ(before.mid, 0) << c.ms_per_column << " ms per column, " << gap << " ms before " << ms;
      }
    }
  }
  // A column as wide as the song holds them all.
  EXPECT_GT(waveform_columns(w, 0, 4000, 1)[0].mid, 10000);
}

TEST(Waveform, SpansOutsideTheMusicOrEmptyAreSilentAndLevelsHalve) {
  const Waveform w = make_waveform(music(1.0, [](int64_t f) { return sine(1000, f); }));
  struct Case {
    const char* what;
    double from, to;
    bool sound;
  };
  const Case cases[] = {
      {"before the start", -500, -1, false}, {"after the end", 1000.1, 3000, false}, {"empty", 400, 400, false},
      {"backwards", 600, 400, false},        {"over the start", -100, 10, true},     {"over the end", 990, 2000, true},
  };
  for (const Case& c : cases) EXPECT_EQ(waveform_span(w, c.from, c.to).max > 0, c.sound) << c.what;
  ASSERT_GT(w.levels.size(), 2u);
  EXPECT_EQ(w.levels[0].size(), static_cast<size_t>((kPcmRate + kWaveBinFrames - 1) / kWaveBinFrames));
  EXPECT_EQ(w.levels.back().size(), 1u);
  for (size_t k = 1; k < w.levels.size(); ++k)
    for (size_t b = 0; b < w.levels[k].size(); ++b) {
      const std::vector<WaveBin>& finer = w.levels[k - 1];
      const WaveBin expected = 2 * b + 1 < finer.size() ? merge_bins(finer[2 * b], finer[2 * b + 1]) : finer[2 * b];
      ASSERT_EQ(w.levels[k][b], expected) << "level " << k << " bin " << b;
    }
  EXPECT_TRUE(make_waveform({}).levels.empty());
  EXPECT_EQ(waveform_span(make_waveform({}), 0, 100), WaveBin{});
}

TEST(Layout, TheLanesTakeTheHeightThePanelsStayAndTheZoomHasLimits) {
  struct Case {
    const char* what;
    int width, height;
    double pixels_per_ms;
    int bottom, judgement, overview_top, overview_right;
    double used_pixels_per_ms;
  };
  const Case cases[] = {
      {"the 640 x 480 window", 640, 480, kPixelsPerMs, 440, 400, 446, 536, kPixelsPerMs},
      {"a full-HD one: the readouts at its corner", 1920, 1080, kPixelsPerMs, 1040, 1000, 1046, 1816, kPixelsPerMs},
      {"a wider and taller one", 800, 520, kPixelsPerMs, 480, 440, 486, 696, kPixelsPerMs},
      {"zoomed out past 20 s", 640, 480, 0.001, 440, 400, 446, 536, 440 / kMostMsInView},
      {"zoomed in past 250 ms", 1920, 1080, 10, 1040, 1000, 1046, 1816, 1040 / kFewestMsInView},
      {"smaller than 640 x 480", 300, 200, kPixelsPerMs, 440, 400, 446, 536, kPixelsPerMs},
  };
  for (const Case& c : cases) {
    const ReviewLayout layout = review_layout(c.width, c.height, c.pixels_per_ms);
    EXPECT_EQ(layout.lanes.left, kLanesLeft) << c.what;
    EXPECT_EQ(layout.lanes.lane_width, kLaneWidth) << c.what;
    EXPECT_EQ(layout.lanes.top, 0) << c.what;
    EXPECT_EQ(layout.lanes.bottom, c.bottom) << c.what;
    EXPECT_EQ(layout.lanes.judgement_y, c.judgement) << c.what;
    EXPECT_DOUBLE_EQ(layout.lanes.pixels_per_ms, c.used_pixels_per_ms) << c.what;
    EXPECT_EQ(layout.overview.x1, kLanesLeft) << c.what;
    EXPECT_EQ(layout.overview.y1, c.overview_top) << c.what;
    EXPECT_EQ(layout.overview.x2, c.overview_right) << c.what;
  }
  const ReviewLayout full_hd = review_layout(1920, 1080, kPixelsPerMs);
  EXPECT_EQ(full_hd.panels_dx, 1280) << "the readouts keep to the bottom right corner";
  EXPECT_EQ(full_hd.panels_dy, 600) << "the lower panels to the bottom";
  const LaneView lanes = review_layout(640, 480, kPixelsPerMs).lanes;
  EXPECT_NEAR(zoom_pixels_per_ms(kPixelsPerMs, 2, lanes), 2 * kPixelsPerMs, 1e-12) << "two steps double";
  EXPECT_NEAR(zoom_pixels_per_ms(kPixelsPerMs, -2, lanes), kPixelsPerMs / 2, 1e-12);
  EXPECT_DOUBLE_EQ(zoom_pixels_per_ms(kPixelsPerMs, 40, lanes), 440 / kFewestMsInView);
  EXPECT_DOUBLE_EQ(zoom_pixels_per_ms(kPixelsPerMs, -40, lanes), 440 / kMostMsInView);
}

TEST(Layout, WindowSizesAreReadWholeOrNotAtAll) {
  struct Case {
    const char* text;
    bool ok;
    int width, height;
  };
  const Case cases[] = {{"1280x720", true, 1280, 720}, {"640x480", true, 640, 480}, {"1280x", false, 0, 0},
                        {"1280x720x", false, 0, 0},   {"-5x480", false, 0, 0},     {"", false, 0, 0},
                        {nullptr, false, 0, 0},       {"big", false, 0, 0}};
  for (const Case& c : cases) {
    int width = 0, height = 0;
    EXPECT_EQ(parse_window_size(c.text, width, height), c.ok) << (c.text ? c.text : "null");
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
}

TEST(Overview, TimesAcrossTheStripAndTheNotesPerColumn) {
  const Area strip{160, 446, 536, 474};  // 376 columns
  struct Case {
    double ms;
    int x;
  };
  for (const Case c : {Case{0, 160}, Case{60000, 535}, Case{30000, 348}, Case{-5, 160}, Case{90000, 535}}) {
    EXPECT_EQ(overview_x(strip, 60000, c.ms), c.x) << c.ms;
    if (c.ms >= 0 && c.ms <= 60000) {
      EXPECT_NEAR(overview_ms(strip, 60000, c.x), c.ms, 60000.0 / 375 / 2) << c.ms;
    }
  }
  EXPECT_EQ(overview_ms(strip, 60000, 0), 0);
  EXPECT_EQ(overview_ms(strip, 60000, 9999), 60000);
  // Frames 0, 30, 30, 599 (0 ms, 500 ms twice, 9983 ms) and one past the song, in 10 columns of 1 s.
  const std::vector<TakeNote> notes = {{0, 1, 1}, {30, 2, 2}, {30, 3, 3}, {599, 4, 4}, {700, 5, 5}};
  EXPECT_EQ(note_density(notes, 10000, 10), (std::vector<int>{3, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(note_density(notes, 10000, 0), std::vector<int>{});
  // Kept while the revision, the song and the columns stay; any of them changed counts again.
  DensityCache cache;
  EXPECT_EQ(cached_density(cache, notes, 1, 10000, 10), note_density(notes, 10000, 10));
  const std::vector<TakeNote> fewer = {{599, 4, 4}};
  EXPECT_EQ(cached_density(cache, fewer, 1, 10000, 10), note_density(notes, 10000, 10)) << "same revision";
  EXPECT_EQ(cached_density(cache, fewer, 2, 10000, 10), note_density(fewer, 10000, 10));
  EXPECT_EQ(cached_density(cache, notes, 2, 20000, 10), note_density(notes, 20000, 10));
  EXPECT_EQ(cached_density(cache, notes, 2, 20000, 5), note_density(notes, 20000, 5));
}

}  // namespace
