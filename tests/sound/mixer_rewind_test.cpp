// mixer_rewind_test.cpp — what the mixer hands again when an output takes back
// the frames it held (a play or a stop heard at once): driven by hand, with no
// output open, so every render is the test's own.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/audio/mixer.h"
#include "platform/audio/output.h"

namespace {

// Frames whose left sample is their own index: what was rendered says which frames went out.
std::vector<int16_t> counting(int from, int frames) {
  std::vector<int16_t> pcm;
  for (int i = from; i < from + frames; ++i) pcm.insert(pcm.end(), {static_cast<int16_t>(i), 0});
  return pcm;
}

std::vector<int> rendered_indexes(int frames) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * kMixChannels);
  mixer_render(out.data(), frames);
  std::vector<int> left;
  for (int i = 0; i < frames; ++i) left.push_back(out[i * kMixChannels]);
  return left;
}

std::vector<int> indexes(int from, int frames) {
  std::vector<int> v;
  for (int i = from; i < from + frames; ++i) v.push_back(i);
  return v;
}

TEST(MixerRewind, TakenBackFramesAreHandedAgainOrLostWhereTheyCannotBe) {
  enum Kind { kClip, kStream, kStreamOverwritten, kStoppedClip };
  struct Case {
    const char* name;
    Kind kind;
    std::vector<int> after;  // the 1000 frames rendered after taking back from device frame 2500
  };
  const Case cases[] = {
      {"clip: from the frame that had gone to 2500", kClip, indexes(2500, 1000)},
      {"stream whose ring still holds them: the same", kStream, indexes(2500, 1000)},
      {"stream whose ring was written over: lost, goes on from what it has", kStreamOverwritten,
       indexes(4000, 1000)},
      {"clip stopped before the take-back: silence", kStoppedClip, std::vector<int>(1000, 0)},
  };
  int64_t device = 0;  // device frames handed so far: the test does every render
  for (const Case& c : cases) {
    int voice = -1;
    if (c.kind == kClip || c.kind == kStoppedClip) {
      voice = mixer_add_clip(std::make_shared<const std::vector<int16_t>>(counting(0, 8000)));
    } else {
      voice = mixer_add_stream(c.kind == kStream ? 8000 : 4000);
      const std::vector<int16_t> first = counting(0, 4000);
      ASSERT_EQ(mixer_stream_push(voice, first.data(), 4000), 4000);
    }
    ASSERT_GE(voice, 0);
    mixer_play(voice, false);
    const int64_t start = device;  // 0: each case begins where the speaker is
    ASSERT_EQ(rendered_indexes(4000), indexes(0, 4000)) << c.name;
    device += 4000;
    if (c.kind == kStreamOverwritten) {
      const std::vector<int16_t> more = counting(4000, 4000);
      ASSERT_EQ(mixer_stream_push(voice, more.data(), 4000), 4000) << c.name;
    }
    if (c.kind == kStoppedClip) mixer_stop(voice);
    EXPECT_EQ(mixer_rewind(start + 2500), 1500) << c.name;
    device = start + 2500;
    EXPECT_EQ(rendered_indexes(1000), c.after) << c.name;
    device += 1000;
    mixer_remove(voice);
    // With no output the speaker stays at device frame 0, where the next case's resumed clip starts
    // its count: take everything back to begin there again.
    EXPECT_EQ(mixer_rewind(0), device);
    device = 0;
  }
  EXPECT_EQ(mixer_rewind(device), 0) << "at what was handed: nothing to take back";
  EXPECT_EQ(mixer_rewind(device + 100), 0) << "past it: nothing either";
}

}  // namespace
