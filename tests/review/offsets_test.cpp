// How early or late: pairing notes with onsets, and the figures shown and printed.
#include <gtest/gtest.h>

#include <vector>

#include "review/hits.h"
#include "review/offsets.h"

namespace {

TEST(NoteOffsets, EachNoteAgainstItsNearestOnsetWithin120ms) {
  struct Case {
    const char* name;
    std::vector<double> notes, onsets, offsets;
  };
  const std::vector<Case> cases = {
      {"early, late, on time", {0, 500, 1000}, {2, 505, 990}, {-2, -5, 10}},
      {"the nearer of two onsets", {250}, {100, 260}, {-10}},
      {"the nearer one before", {250}, {240, 400}, {10}},
      {"120 ms is still a match", {1000}, {1120}, {-120}},
      {"beyond 120 ms no onset answers", {1000}, {1121, 870}, {}},
      {"no onsets at all", {0, 100}, {}, {}},
      {"one onset may answer two notes", {100, 110}, {105}, {-5, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> got = note_offsets_ms(c.notes, c.onsets);
    ASSERT_EQ(got.size(), c.offsets.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_DOUBLE_EQ(got[i], c.offsets[i]);
  }
}

TEST(OffsetSummary, MedianSpreadSharesAndHistogram) {
  struct Case {
    const char* name;
    std::vector<double> offsets;
    int notes;
    double median, iqr, within_16, within_33;
    std::array<int, kHistogramBins> histogram;
  };
  const std::vector<Case> cases = {
      {"a user 25 ms late", {10, 20, 30, 40}, 5, 25, 15, 0.25, 0.75, {0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 0}},
      {"odd count, unsorted", {3, -1, 2}, 3, 2, 2, 1, 1, {0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0}},
      {"the edges of the window go to the end bins", {-120, 120, 0}, 3, 0, 120, 1.0 / 3, 1.0 / 3,
       {1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
      {"16 and 33 ms count as within", {-16, 16.5, 33, -33.5}, 4, 0.25, 41, 0.25, 0.75,
       {0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OffsetSummary s = summarize_offsets(c.offsets, c.notes);
    EXPECT_EQ(s.notes, c.notes);
    EXPECT_EQ(s.matched, static_cast<int>(c.offsets.size()));
    EXPECT_DOUBLE_EQ(s.median_ms, c.median);
    EXPECT_DOUBLE_EQ(s.iqr_ms, c.iqr);
    EXPECT_DOUBLE_EQ(s.within_16ms, c.within_16);
    EXPECT_DOUBLE_EQ(s.within_33ms, c.within_33);
    EXPECT_EQ(s.histogram, c.histogram);
  }
}

TEST(OffsetSummary, PrintedLine) {
  EXPECT_EQ(summary_line(summarize_offsets({10, 20, 30, 40}, 5)),
            "take_review: notes=5 matched=4 median_ms=+25.0 iqr_ms=15.0 within16_pct=25.0 within33_pct=75.0 "
            "histogram=0,0,0,0,0,0,1,2,1,0,0,0");
  EXPECT_EQ(summary_line(summarize_offsets({}, 3)), "take_review: notes=3 matched=0");
}

TEST(HitSounds, MixedInAtTheNotesOwnSamples) {
  const std::vector<int16_t> hit = make_hit_sound();
  ASSERT_GT(hit.size(), 800u);
  EXPECT_EQ(hit[0], *std::max_element(hit.begin(), hit.end())) << "the tick must start at full strength";

  std::vector<int16_t> music(2 * 44100, 0);  // one second of stereo silence
  music[2 * 1470] = 30000;                   // loud music under the second note, left channel
  mix_hits(music, {{-5, 1, 1}, {-1, 2, 2}, {2, 3, 3}, {59, 4, 4}}, hit);
  // Frame -5 is 3675 samples before the music: nothing of it is heard. Frame -1
  // starts 735 samples early, so the music begins inside that hit.
  EXPECT_EQ(music[0], hit[735]);
  EXPECT_EQ(music[1], hit[735]);
  EXPECT_EQ(music[2 * 1028], hit[1763]);
  // Frame 2 is sample 1470 exactly, on both channels, clipped where the music is loud.
  EXPECT_EQ(music[2 * 1469], 0);
  EXPECT_EQ(music[2 * 1470], 32767);
  EXPECT_EQ(music[2 * 1470 + 1], hit[0]);
  EXPECT_EQ(music[2 * 1471 + 1], hit[1]);
  // Frame 59 starts at 43365: the hit is cut at the end of the music.
  EXPECT_EQ(music[2 * 43365], hit[0]);
  EXPECT_EQ(music[2 * 44099 + 1], hit[44099 - 43365]);
}

}  // namespace
