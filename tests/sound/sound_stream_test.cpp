// sound_stream_test.cpp — sounds decoded ahead while they play: the streamed
// samples are the whole-file decode's, a file that does not decode still
// fails at load with the same line, a file damaged half-way plays its good
// part and reports its end, and a set-time past what is decoded waits for
// the decoder and lands where it was asked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/audio/mixer.h"
#include "platform/audio/sound_handles.h"
#include "platform/audio/sound_stream.h"
#include "platform/clock.h"
#include "platform/decode/sound_decode.h"
#include "platform/sound.h"
#include "sound_test_util.h"

namespace {

using sound_test::Bytes;
using sound_test::fixture_path;

constexpr int64_t kLongWaitNs = 30000000000;

// A scratch folder, removed with what is in it.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sound_stream_XXXXXX").string();
    if (mkdtemp(pattern.data())) path = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

int64_t ms_of(int64_t frames) { return frames * 1000 / kMixRate; }

// The file streamed to its end gives the samples and the stderr lines of the whole-file decode.
void expect_streamed_as_whole_decode(const std::string& path) {
  std::vector<int16_t> whole;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(decode_sound_file(path, whole));
  const std::string whole_err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  SoundStreamPtr stream = sound_stream_open_file(path);
  ASSERT_TRUE(stream);
  EXPECT_FALSE(sound_stream_wait_for(*stream, INT64_MAX, kLongWaitNs));  // returns at the end
  const std::shared_ptr<const GrowingPcm> pcm = sound_stream_pcm(*stream);
  stream.reset();  // joins the thread: its warning line is out
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), whole_err);
  const GrowingPcm::Progress end = pcm->progress();
  ASSERT_TRUE(end.done);
  ASSERT_EQ(end.frames * 2, static_cast<int64_t>(whole.size()));
  for (int64_t frame = 0; frame < end.frames;) {
    int64_t run;
    const int16_t* samples = pcm->at(frame, run);
    run = std::min(run, end.frames - frame);
    ASSERT_TRUE(std::equal(samples, samples + run * 2, whole.begin() + frame * 2)) << "frames from " << frame;
    frame += run;
  }
}

TEST(SoundStream, StreamedSamplesAreTheWholeDecode) {
  // Short files end within the first part; the long ones are finished by the decoding thread.
  for (const char* name : {"pcm16_stereo_44100.wav", "vorbis_chained.ogg", "mp3_stereo_44100.mp3", "long_pcm16.wav",
                           "long_vorbis.ogg", "long_mp3.mp3", "long_vorbis_cut.ogg"}) {
    SCOPED_TRACE(name);
    expect_streamed_as_whole_decode(fixture_path(name));
  }
}

// Built WAVE files read as they play (or, where their headers do not fit the head, whole) give the
// samples and the stderr lines of the whole-file decode.
TEST(SoundStream, WaveFilesReadAsTheyPlayAreTheWholeDecode) {
  using namespace sound_test;
  const ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const int frames = kMixRate * 9;  // past the first part, so the decoding thread reads from the file
  const Bytes s16 = tone_samples(Sample::kS16, 2, kMixRate, frames, {440, 660});
  const Bytes s24 = tone_samples(Sample::kS24, 1, 48000, frames, {440});
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"plain.wav", riff_wave({fmt_chunk(Sample::kS16, 2, kMixRate), chunk("data", s16)})},
      {"24bit_48k_mono.wav", riff_wave({fmt_chunk(Sample::kS24, 1, 48000), chunk("data", s24)})},
      // headers past the first 64 KB: read whole
      {"big_list.wav", riff_wave({fmt_chunk(Sample::kS16, 2, kMixRate), chunk("LIST", Bytes(100000, 'x')),
                                  chunk("data", s16)})},
      // a streaming writer's size: what is there, with the warning
      {"unsized.wav", riff_wave({fmt_chunk(Sample::kS16, 2, kMixRate), chunk("data", s16, 0xFFFFFFFF)})},
      // an odd byte at the end: whole frames only
      {"odd_tail.wav", riff_wave({fmt_chunk(Sample::kS16, 2, kMixRate), chunk("data", Bytes(s16.begin(), s16.end() - 1))})},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(write_file(dir / name, bytes));
    expect_streamed_as_whole_decode(dir / name);
  }
}

// A WAVE cut short on disk after it was opened plays what is left and says so, as a short data chunk does.
TEST(SoundStream, WaveFileThatShrinksWhilePlayingEndsWhereItNowEnds) {
  using namespace sound_test;
  const ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  const int frames = kMixRate * 3;
  const Bytes wave = riff_wave({fmt_chunk(Sample::kS16, 2, kMixRate), chunk("data", tone_samples(Sample::kS16, 2, kMixRate, frames, {440, 660}))});
  const std::string path = dir / "shrinks.wav";
  ASSERT_TRUE(write_file(path, wave));
  const int fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  void* state = nullptr;
  SoundInfo info;
  ASSERT_EQ(pcm_wave_open_file(fd, wave.data(), 44, wave.size(), &state, info), SoundOpen::kOpened);
  EXPECT_EQ(info.frames, frames);
  std::vector<int16_t> out;
  SoundReport report;
  ASSERT_EQ(kPcmWaveReader.read(state, out, kMixRate, report), SoundRead::kMore);
  const size_t kept_frames = kMixRate + kMixRate / 2;
  ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(44 + kept_frames * 4)), 0);
  SoundRead result;
  while ((result = kPcmWaveReader.read(state, out, kMixRate, report)) == SoundRead::kMore) {
  }
  kPcmWaveReader.close(state);
  EXPECT_EQ(result, SoundRead::kEnd) << report.why;
  EXPECT_EQ(out.size(), kept_frames * 2);
  EXPECT_NE(report.warning.find("only"), std::string::npos) << report.warning;
}

// A reader that produces a ramp and holds still at `hold_at` until the test opens the gate.
struct Gate {
  std::mutex lock;
  std::condition_variable opened_cv;
  bool opened = false;
  int64_t produced = 0, hold_at = 0, total = 0;
  void open() {
    {
      std::lock_guard<std::mutex> hold(lock);
      opened = true;
    }
    opened_cv.notify_all();
  }
};

SoundRead gated_read(void* state, std::vector<int16_t>& out, int frames, SoundReport&) {
  Gate& g = *static_cast<Gate*>(state);
  if (g.produced >= g.hold_at) {
    std::unique_lock<std::mutex> hold(g.lock);
    g.opened_cv.wait(hold, [&] { return g.opened; });
  }
  const int64_t n = std::min<int64_t>(frames, g.total - g.produced);
  for (int64_t i = 0; i < n; ++i) out.insert(out.end(), 2, static_cast<int16_t>((g.produced + i) % 1000));
  g.produced += n;
  return g.produced == g.total ? SoundRead::kEnd : SoundRead::kMore;
}
void gated_close(void*) {}  // the gate belongs to the test
const SoundReader kGatedReader = {"gated", nullptr, gated_read, gated_close};

class StreamPlayback : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("SDL_AUDIODRIVER", "dummy", 1);  // the silent output keeps real time on its own thread
    ASSERT_EQ(mixer_open(), 0);
  }
  static void TearDownTestSuite() {
    sound_end_all();
    mixer_close();
  }
  static void wait_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

constexpr int kSlackMs = 50;  // scheduling on a busy machine; the clocks are exact to a period

TEST_F(StreamPlayback, SetTimePastTheDecodedPartWaitsForTheDecoderAndLandsThere) {
  static Gate gate;  // outlives the decoding thread, which sound_end_all joins
  gate.hold_at = kFirstPartFrames + GrowingPcm::kSegmentFrames;
  gate.total = int64_t{kMixRate} * 30;
  SoundReport report;
  SoundInfo info;
  info.frames = gate.total;
  const int sound = add_sound_stream(sound_stream_start({}, kGatedReader, &gate, info, "gated", report));
  ASSERT_GE(sound, 0);

  // Within the decoded part: at once.
  int before = millis();
  ASSERT_EQ(set_sound_position_ms(2000, sound), 0);
  EXPECT_LT(millis() - before, 100);
  EXPECT_EQ(sound_position_ms(sound), 2000);

  // Twenty seconds in, while the decoder holds at about six: the set-time waits for it.
  std::thread opener([] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    gate.open();
  });
  before = millis();
  ASSERT_EQ(set_sound_position_ms(20000, sound), 0);
  const int waited = millis() - before;
  opener.join();
  EXPECT_GE(waited, 250);
  EXPECT_EQ(sound_position_ms(sound), 20000);  // not the decoded count it would have been clamped to
  ASSERT_EQ(play_sound(sound, 0), 0);
  const int resumed = millis();
  wait_ms(200);
  EXPECT_NEAR(sound_position_ms(sound), 20000 + (millis() - resumed), kSlackMs);
  stop_sound(sound);

  // Past the real end: the end, once the decoder has got there.
  ASSERT_EQ(set_sound_position_ms(3600000, sound), 0);
  EXPECT_EQ(sound_position_ms(sound), ms_of(gate.total));
}

TEST_F(StreamPlayback, FileDamagedHalfWayPlaysItsGoodPartAndReportsItsEnd) {
  const std::string path = fixture_path("long_vorbis_cut.ogg");
  std::vector<int16_t> whole;
  ASSERT_TRUE(decode_sound_file(path, whole));
  const int64_t end_ms = ms_of(static_cast<int64_t>(whole.size()) / 2);
  ASSERT_GT(end_ms, 5000);  // past the first part: the damage is found by the decoding thread
  ASSERT_LT(end_ms, 11000);  // and the cut really shortened the twelve seconds

  ::testing::internal::CaptureStderr();
  const int sound = load_sound(path.c_str());
  ASSERT_GE(sound, 0);
  ASSERT_EQ(set_sound_position_ms(end_ms - 150, sound), 0);
  ASSERT_EQ(play_sound(sound, 0), 0);
  wait_ms(800);  // well past the damage
  EXPECT_EQ(sound_position_ms(sound), end_ms);
  wait_ms(50);
  EXPECT_EQ(sound_position_ms(sound), end_ms);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(play_sound(sound, 1), 0);  // and it plays again from the beginning
  wait_ms(100);
  EXPECT_LT(sound_position_ms(sound), 100 + kSlackMs);
  stop_sound(sound);
}

TEST_F(StreamPlayback, FilesThatDoNotDecodeFailAtLoadWithTheSameLine) {
  const ScratchDir dir;
  ASSERT_FALSE(dir.path.empty());
  Bytes bad_ogg = sound_test::fixture("long_vorbis.ogg");
  ASSERT_GT(bad_ogg.size(), 4000u);
  for (size_t i = 40; i < 4000; ++i) bad_ogg[i] = static_cast<uint8_t>(i * 31);  // headers destroyed
  Bytes wave_header = sound_test::fixture("pcm16_stereo_44100.wav");
  wave_header.resize(30);
  const std::vector<std::pair<std::string, Bytes>> cases = {{"text.mp3", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}},
                                                            {"empty.wav", Bytes{}},
                                                            {"cut_header.wav", wave_header},
                                                            {"bad_headers.ogg", bad_ogg},
                                                            {"noise.ogg", Bytes(20000, 0x5A)}};
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(sound_test::write_file(dir / name, bytes));
    std::vector<int16_t> pcm;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(decode_sound_file(dir / name, pcm));
    const std::string whole_err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load_sound((dir / name).c_str()), -1);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), whole_err);
    EXPECT_NE(whole_err.find("cannot load"), std::string::npos) << whole_err;
  }
}

}  // namespace
