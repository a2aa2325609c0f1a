// The onset analysis on made-up music: clicks are found on their sample, and
// the hit sounds mixed into the music are taken out again before it looks.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/analysis.h"
#include "review/hits.h"

namespace {

constexpr int kClickEvery = 22050;  // 500 ms

// Six seconds of stereo with a 10 ms 1 kHz click every 500 ms, the first at 0.
PcmBuffer click_track() {
  PcmBuffer pcm(6 * 44100 * 2, 0);
  const double pi = std::acos(-1.0);
  for (int start = 0; start + 441 < 6 * 44100; start += kClickEvery)
    for (int i = 0; i < 441; ++i) {
      const double t = i / 44100.0;
      const auto v = static_cast<int16_t>(16000 * std::cos(2 * pi * 1000 * t) * std::exp(-t * 300));
      pcm[static_cast<size_t>(start + i) * 2] = pcm[static_cast<size_t>(start + i) * 2 + 1] = v;
    }
  return pcm;
}

// Each click jumps from silence to about 16000 / 32768 at its attack.
void expect_on_the_clicks(const std::vector<Onset>& onsets) {
  ASSERT_EQ(onsets.size(), 12u);
  for (size_t k = 0; k < onsets.size(); ++k) {
    EXPECT_NEAR(onsets[k].ms, 500.0 * k, 0.5) << "onset " << k;
    EXPECT_NEAR(onsets[k].strength, 0.48, 0.03) << "onset " << k;
  }
}

TEST(OnsetAnalysis, ClicksAreFoundOnTheirSample) { expect_on_the_clicks(find_onsets(click_track())); }

TEST(OnsetAnalysis, HitSoundsMixedInAreLeftOut) {
  // Notes 9 frames (150 ms) after every click, and two notes close together so their hits overlap.
  std::vector<TakeNote> notes;
  for (int k = 0; k < 11; ++k) notes.push_back({30 * k + 9, 1, k + 1});
  notes.push_back({30 * 11 + 10, 2, 12});
  notes.push_back({30 * 11 + 11, 3, 13});  // 735 samples after the one before: the two hits overlap
  notes.push_back({30 * 11 + 11, 4, 14});  // two on one frame
  notes.push_back({6 * 60 - 1, 5, 15});    // the last frame: its hit runs past the end of the music
  auto pcm = std::make_shared<PcmBuffer>(click_track());
  AddedSound hits{make_hit_sound(), {}};
  for (const TakeNote& note : notes) hits.at.push_back(note_sample(note.frame));
  mix_hits(*pcm, notes, hits.mono);

  ASSERT_GT(find_onsets(*pcm).size(), 20u) << "the hit sounds alone would be taken for onsets";
  onset_analysis_start(pcm, hits);
  std::vector<Onset> onsets;
  onset_analysis_wait(onsets);
  expect_on_the_clicks(onsets);
}

TEST(OnsetAnalysis, OneToldToStopNeverFinishesAndTheNextIsWhole) {
  // A minute of music cannot be analysed in no time: asked for at once, it is told to stop.
  auto long_music = std::make_shared<PcmBuffer>(60 * 44100 * 2, 0);
  for (size_t i = 0; i < long_music->size(); ++i) (*long_music)[i] = static_cast<int16_t>((i * 7919) % 2001 - 1000);
  auto stopped_hook_ran = std::make_shared<std::atomic<bool>>(false);
  onset_analysis_start(long_music, AddedSound{}, [stopped_hook_ran](const std::vector<Onset>&) { *stopped_hook_ran = true; });
  std::vector<Onset> onsets;
  EXPECT_FALSE(onset_analysis_finish(onsets, 0));
  EXPECT_FALSE(onset_analysis_done(onsets));

  bool hook_ran = false;
  onset_analysis_start(std::make_shared<PcmBuffer>(click_track()), AddedSound{},
                       [&hook_ran](const std::vector<Onset>&) { hook_ran = true; });
  ASSERT_TRUE(onset_analysis_finish(onsets, 60000));
  EXPECT_TRUE(hook_ran);
  expect_on_the_clicks(onsets);
  EXPECT_FALSE(*stopped_hook_ran) << "a stopped analysis runs no hook";
}

}  // namespace
