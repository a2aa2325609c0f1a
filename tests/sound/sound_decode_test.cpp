// sound_decode_test.cpp — decode_sound_memory / decode_sound_file on every
// format and on hostile bytes and files. Content is checked, not only success:
// length, a real tone of the right frequency on the right channel, and mono
// played identically on both channels.

#include "platform/decode/sound_decode.h"
#include "platform/decode/sound_reader.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "sound_test_util.h"
#include "tests/temp_folder.h"

namespace fs = std::filesystem;
using namespace sound_test;

namespace {

constexpr size_t kHalfSecond = 22050;  // frames of 0.5 s at 44100 Hz

std::vector<int16_t> decode_ok(const Bytes& bytes, const char* what) {
  std::vector<int16_t> pcm;
  EXPECT_TRUE(decode_sound_memory(bytes.data(), bytes.size(), pcm)) << what << " should decode";
  EXPECT_EQ(pcm.size() % 2, 0u);
  return pcm;
}

bool decodes(const Bytes& bytes) {
  std::vector<int16_t> pcm{1, 2, 3};
  const bool ok = decode_sound_memory(bytes.data(), bytes.size(), pcm);
  if (!ok) {
    EXPECT_TRUE(pcm.empty()) << "a failed decode must leave the output empty";
  }
  return ok;
}

Bytes head(const Bytes& bytes, size_t n) { return Bytes(bytes.begin(), bytes.begin() + std::min(n, bytes.size())); }

// ---- every fixture: length and tones -------------------------------------

// A fixture of make_fixtures.sh: half a second of 440 Hz left and 660 Hz
// right, or of 1000 Hz mono, which must play the same on both channels.
struct FixtureCase {
  const char* file;
  size_t min_frames, max_frames;
  bool mono;
};
void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.file; }

constexpr FixtureCase about_half_a_second(const char* file, size_t slack, bool mono) {
  return {file, kHalfSecond - slack, kHalfSecond + slack, mono};
}

class SoundDecodeFixture : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(SoundDecodeFixture, LengthAndTonesComeOut) {
  const FixtureCase& c = GetParam();
  const std::vector<int16_t> pcm = decode_ok(fixture(c.file), c.file);
  EXPECT_GE(frames_of(pcm), c.min_frames);
  EXPECT_LE(frames_of(pcm), c.max_frames);
  if (c.mono) {
    expect_channel(pcm, 0, 1000, c.file);
    expect_identical_channels(pcm, c.file);
  } else {
    expect_channel(pcm, 0, 440, c.file);
    expect_channel(pcm, 1, 660, c.file);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, SoundDecodeFixture,
    ::testing::Values(
        about_half_a_second("pcm16_stereo_44100.wav", 0, false),
        about_half_a_second("pcm8_mono_22050.wav", 4, true),  // resampled
        // ADPCM rounds the length up to a whole block (2041 source frames, 4082 output frames here).
        FixtureCase{"ima_adpcm_mono_22050.wav", kHalfSecond - 8, kHalfSecond + 4082, true},
        about_half_a_second("mulaw_mono_8000.wav", 8, true),
        about_half_a_second("vorbis_stereo_44100.ogg", 64, false),
        about_half_a_second("vorbis_mono_48000.ogg", 64, true),
        // The encoder delay and padding are removed (LAME tag), so the length is close.
        about_half_a_second("mp3_stereo_44100.mp3", 64, false),
        about_half_a_second("mp3_mono_22050.mp3", 64, true)),
    [](const ::testing::TestParamInfo<FixtureCase>& info) {
      std::string name = info.param.file;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// ---- PCM WAVE (our own reader) -------------------------------------------

TEST(SoundDecodePcmWave, Stereo16BitAt44100IsCopiedExactly) {
  const Bytes file = fixture("pcm16_stereo_44100.wav");
  const std::vector<int16_t> pcm = decode_ok(file, "16-bit stereo WAVE");
  // The samples are the file's own: the data chunk is the last 88200 bytes.
  ASSERT_EQ(frames_of(pcm), kHalfSecond);
  ASSERT_GE(file.size(), 88200u);
  EXPECT_EQ(std::memcmp(pcm.data(), file.data() + file.size() - 88200, 88200), 0);
}

TEST(SoundDecodePcmWave, Mono16Bit44100IsDuplicatedAtFullLevel) {
  const Bytes file = tone_wave(Sample::kS16, 1, 44100, 4410, {1000});
  const std::vector<int16_t> pcm = decode_ok(file, "16-bit mono 44100 WAVE");
  ASSERT_EQ(frames_of(pcm), 4410u);
  expect_identical_channels(pcm, "16-bit mono 44100 WAVE");
  for (size_t i = 0; i < 4410; ++i) {
    int16_t expected;
    std::memcpy(&expected, file.data() + 44 + 2 * i, 2);
    ASSERT_EQ(pcm[2 * i], expected) << "frame " << i;
  }
}

struct DepthCase {
  Sample sample;
  bool extensible;
  const char* name;
};
void PrintTo(const DepthCase& c, std::ostream* os) { *os << c.name; }

class SoundDecodePcmDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(SoundDecodePcmDepth, StereoToneComesOut) {
  const DepthCase c = GetParam();
  const Bytes file = riff_wave({fmt_chunk(c.sample, 2, 48000, c.extensible, 0x3),
                                chunk("data", tone_samples(c.sample, 2, 48000, 24000, {440, 660}))});
  const std::vector<int16_t> pcm = decode_ok(file, c.name);
  EXPECT_NEAR(double(frames_of(pcm)), double(kHalfSecond), 4.0) << c.name;
  expect_channel(pcm, 0, 440, c.name);
  expect_channel(pcm, 1, 660, c.name);
  // Half scale in, half scale out: RMS of a 0.5 sine is 0.354 of full scale.
  EXPECT_NEAR(analyse(pcm, 0).rms, 0.3536 * 32767, 600) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Depths, SoundDecodePcmDepth,
    ::testing::Values(DepthCase{Sample::kU8, false, "u8"}, DepthCase{Sample::kS16, false, "s16"},
                      DepthCase{Sample::kS24, false, "s24"}, DepthCase{Sample::kS32, false, "s32"},
                      DepthCase{Sample::kF32, false, "f32"}, DepthCase{Sample::kF64, false, "f64"},
                      DepthCase{Sample::kS24, true, "s24_extensible"}, DepthCase{Sample::kF32, true, "f32_extensible"}),
    [](const ::testing::TestParamInfo<DepthCase>& info) { return std::string(info.param.name); });

TEST(SoundDecodePcmWave, ExtraChunkAndOddSizedChunkBeforeData) {
  const Bytes samples = tone_samples(Sample::kS16, 2, 44100, 4410, {440, 660});
  const Bytes list_body = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 5, 0, 0, 0, 't', 'e', 's', 't', 0};
  const Bytes file = riff_wave({chunk("junk", {1, 2, 3}),  // odd size, one pad byte follows
                                fmt_chunk(Sample::kS16, 2, 44100),
                                chunk("LIST", list_body),  // odd size (17) again
                                chunk("fact", {0x3A, 0x11, 0, 0}),
                                chunk("data", samples)});
  const std::vector<int16_t> pcm = decode_ok(file, "WAVE with extra chunks");
  ASSERT_EQ(frames_of(pcm), 4410u);
  EXPECT_EQ(std::memcmp(pcm.data(), samples.data(), samples.size()), 0);
}

TEST(SoundDecodePcmWave, DataBeforeFmtIsAccepted) {
  const Bytes file = riff_wave({chunk("data", tone_samples(Sample::kS16, 2, 44100, 4410, {440, 660})),
                                fmt_chunk(Sample::kS16, 2, 44100)});
  EXPECT_EQ(frames_of(decode_ok(file, "data before fmt")), 4410u);
}

TEST(SoundDecodePcmWave, SurroundIsDownmixedKeepingSides) {
  // 5.1 (FL FR FC LFE BL BR) with a tone in front-right only: it must land on
  // the right and not on the left.
  const Bytes file = riff_wave({fmt_chunk(Sample::kS16, 6, 44100, true, 0x3F),
                                chunk("data", tone_samples(Sample::kS16, 6, 44100, 22050, {0, 700}))});
  const std::vector<int16_t> pcm = decode_ok(file, "5.1 WAVE");
  EXPECT_EQ(frames_of(pcm), kHalfSecond);
  const Channel right = analyse(pcm, 1);
  EXPECT_GT(right.rms, 2000.0);
  EXPECT_NEAR(right.frequency, 700, 21);
  EXPECT_LT(analyse(pcm, 0).rms, 150.0);
}

TEST(SoundDecodePcmWave, ManyChannelsOfUnknownLayoutAreMixed) {
  // 10 channels have no standard layout: even channels go left, odd right.
  const Bytes file = tone_wave(Sample::kS16, 10, 44100, 22050, {440, 660});
  const std::vector<int16_t> pcm = decode_ok(file, "10-channel WAVE");
  EXPECT_EQ(frames_of(pcm), kHalfSecond);
  EXPECT_NEAR(analyse(pcm, 0).frequency, 440, 13);
  EXPECT_NEAR(analyse(pcm, 1).frequency, 660, 20);
  EXPECT_GT(analyse(pcm, 0).rms, 1000.0);
}

TEST(SoundDecodePcmWave, OddSpeakerMaskStillPlays) {
  // Three overhead speakers only (top centre, top front left, top front right):
  // whatever libswresample makes of it, the sound must play, not fail.
  const Bytes file = riff_wave({fmt_chunk(Sample::kS16, 3, 44100, true, 0x800 | 0x1000 | 0x4000),
                                chunk("data", tone_samples(Sample::kS16, 3, 44100, 22050, {440, 660, 880}))});
  const std::vector<int16_t> pcm = decode_ok(file, "WAVE with overhead speakers");
  EXPECT_EQ(frames_of(pcm), kHalfSecond);
  EXPECT_GT(analyse(pcm, 0).rms + analyse(pcm, 1).rms, 2000.0);
}

// ---- WAVE in other encodings (FFmpeg) ------------------------------------

TEST(SoundDecodeOtherWave, UnknownEncodingFails) {
  Bytes fmt = fmt_body(0x1234, 2, 44100, 16);
  const Bytes file = riff_wave({chunk("fmt ", fmt), chunk("data", Bytes(4000, 0x55))});
  EXPECT_FALSE(decodes(file));
}

// ---- Ogg Vorbis ------------------------------------------------------------

TEST(SoundDecodeVorbis, SurroundUsesVorbisChannelOrder) {
  // Front-right tone only (Vorbis puts centre second, front-right third); the LFE tone is dropped.
  const std::vector<int16_t> pcm = decode_ok(fixture("vorbis_5.1_44100.ogg"), "Ogg Vorbis 5.1");
  EXPECT_NEAR(double(frames_of(pcm)), double(kHalfSecond), 64.0);
  const Channel right = analyse(pcm, 1);
  EXPECT_GT(right.rms, 2000.0);
  EXPECT_NEAR(right.frequency, 700, 21);
  EXPECT_LT(analyse(pcm, 0).rms, 300.0);
}

std::vector<int16_t> frames_between(const std::vector<int16_t>& pcm, size_t from, size_t to) {
  return std::vector<int16_t>(pcm.begin() + 2 * from, pcm.begin() + 2 * std::min(to, frames_of(pcm)));
}

TEST(SoundDecodeVorbis, ChainedStreamsPlayOneAfterTheOther) {
  // 0.5 s of 44100 Hz stereo (440 | 660), then 0.5 s of 48000 Hz mono (1000).
  const std::vector<int16_t> pcm = decode_ok(fixture("vorbis_chained.ogg"), "chained Ogg Vorbis");
  EXPECT_NEAR(double(frames_of(pcm)), double(2 * kHalfSecond), 128.0);
  const std::vector<int16_t> first = frames_between(pcm, 0, kHalfSecond);
  expect_channel(first, 0, 440, "first link");
  expect_channel(first, 1, 660, "first link");
  const std::vector<int16_t> second = frames_between(pcm, kHalfSecond + 64, 2 * kHalfSecond);
  expect_channel(second, 0, 1000, "second link");
  expect_identical_channels(second, "second link");
}

TEST(SoundDecodeVorbis, ChainWithDamagedLaterLink) {
  // A third link whose setup header is garbage: the two good links before it
  // still play, in full and unchanged, and nothing leaks (under ASan).
  Bytes bytes = fixture("vorbis_chained.ogg");
  Bytes third = fixture("vorbis_5.1_44100.ogg");
  ASSERT_GT(third.size(), 600u);
  for (size_t i = 100; i < 500; ++i) third[i] ^= 0x5A;  // second page: comment and setup headers
  bytes.insert(bytes.end(), third.begin(), third.end());
  const std::vector<int16_t> pcm = decode_ok(bytes, "chain with a damaged third link");
  const std::vector<int16_t> good_links = decode_ok(fixture("vorbis_chained.ogg"), "chained Ogg Vorbis");
  ASSERT_GE(frames_of(pcm), frames_of(good_links));
  EXPECT_TRUE(std::equal(good_links.begin(), good_links.end(), pcm.begin()));
}

// ---- MP3 -----------------------------------------------------------------

std::vector<int16_t> plain_mp3() { return decode_ok(fixture("mp3_stereo_44100.mp3"), "plain MP3"); }

TEST(SoundDecodeMp3, Id3v2AndId3v1FromFfmpegAreLeftOut) {
  const std::vector<int16_t> pcm = decode_ok(fixture("mp3_tagged.mp3"), "tagged MP3");
  EXPECT_EQ(frames_of(pcm), frames_of(plain_mp3()));
  expect_channel(pcm, 0, 440, "tagged MP3");
}

// A large ID3v2.4 tag with a footer, whose body is full of bytes that look like
// MPEG frame headers, and a trailing ID3v1 block full of them too.
Bytes wrap_in_tags(const Bytes& mp3, bool footer) {
  const uint32_t body_size = 3000;
  Bytes b = {'I', 'D', '3', 4, 0, static_cast<uint8_t>(footer ? 0x10 : 0), 0, 0,
             static_cast<uint8_t>(body_size >> 7), static_cast<uint8_t>(body_size & 0x7F)};
  for (uint32_t i = 0; i < body_size; i += 4) {
    const uint8_t fake[4] = {0xFF, 0xFB, 0x90, 0x64};
    b.insert(b.end(), fake, fake + std::min<uint32_t>(4, body_size - i));
  }
  if (footer) {
    const Bytes foot = {'3', 'D', 'I', 4, 0, 0x10, 0, 0, static_cast<uint8_t>(body_size >> 7),
                        static_cast<uint8_t>(body_size & 0x7F)};
    b.insert(b.end(), foot.begin(), foot.end());
  }
  b.insert(b.end(), mp3.begin(), mp3.end());
  b.push_back('T');
  b.push_back('A');
  b.push_back('G');
  for (int i = 0; i < 125; ++i) b.push_back(i % 2 ? 0xFB : 0xFF);
  return b;
}

TEST(SoundDecodeMp3, Id3v2TagWithFooterIsSkippedBySize) {
  const std::vector<int16_t> plain = plain_mp3();
  for (bool footer : {false, true}) {
    const std::vector<int16_t> pcm = decode_ok(wrap_in_tags(fixture("mp3_stereo_44100.mp3"), footer), "ID3-wrapped MP3");
    EXPECT_EQ(pcm, plain) << "footer " << footer;
  }
}

TEST(SoundDecodeMp3, MisnamedFileIsDecodedByContent) {
  std::vector<int16_t> pcm;
  ASSERT_TRUE(decode_sound_file(fixture_path("音楽.ogg"), pcm));
  EXPECT_EQ(pcm, plain_mp3());
}

// ---- files ----------------------------------------------------------------

TEST(SoundDecodeFile, ReadsEachFixtureFromDisk) {
  for (const char* name : {"pcm16_stereo_44100.wav", "pcm8_mono_22050.wav", "ima_adpcm_mono_22050.wav",
                           "mulaw_mono_8000.wav", "vorbis_stereo_44100.ogg", "mp3_tagged.mp3"}) {
    std::vector<int16_t> from_file;
    ASSERT_TRUE(decode_sound_file(fixture_path(name), from_file)) << name;
    const Bytes bytes = fixture(name);
    std::vector<int16_t> from_memory;
    ASSERT_TRUE(decode_sound_memory(bytes.data(), bytes.size(), from_memory)) << name;
    EXPECT_EQ(from_file, from_memory) << name;
  }
}

TEST(SoundDecodeFile, MissingFileFails) {
  std::vector<int16_t> pcm;
  EXPECT_FALSE(decode_sound_file(fixture_path("no_such_file.ogg"), pcm));
  EXPECT_TRUE(pcm.empty());
}

TEST(SoundDecodeFile, EmptyFileFails) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(write_file(dir / "empty.wav", {}));
  std::vector<int16_t> pcm;
  EXPECT_FALSE(decode_sound_file(dir / "empty.wav", pcm));
}

TEST(SoundDecodeFile, DirectoryFails) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  fs::create_directory(dir / "folder.ogg");
  std::vector<int16_t> pcm;
  EXPECT_FALSE(decode_sound_file(dir / "folder.ogg", pcm));
}

TEST(SoundDecodeFile, NamedPipeFailsWithoutBlocking) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_EQ(mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
  std::vector<int16_t> pcm;
  alarm(10);  // a blocking open or read would end the test program here
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(decode_sound_file(dir / "pipe.wav", pcm));
  alarm(0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(SoundDecodeFile, UnreadableFileFails) {
  if (geteuid() == 0) GTEST_SKIP() << "root can read any file";
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  ASSERT_TRUE(write_file(dir / "secret.wav", fixture("pcm16_stereo_44100.wav")));
  ASSERT_EQ(chmod((dir / "secret.wav").c_str(), 0), 0);
  std::vector<int16_t> pcm;
  EXPECT_FALSE(decode_sound_file(dir / "secret.wav", pcm));
}

TEST(SoundDecodeFile, FailureIsOneLineNamingTheFile) {
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  // Damaged data that reaches FFmpeg (IMA ADPCM header, garbage blocks): FFmpeg must stay quiet.
  Bytes adpcm = fixture("ima_adpcm_mono_22050.wav");
  ASSERT_GT(adpcm.size(), 200u);
  for (size_t i = 100; i < adpcm.size(); ++i) adpcm[i] = static_cast<uint8_t>(i * 37);
  struct Case {
    const char* name;
    Bytes bytes;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"text.mp3", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}, false},
      {"bad_adpcm.wav", riff_wave({chunk("fmt ", fmt_body(0x11, 0, 0, 4)), chunk("data", Bytes(3000, 0x77))}), false},
      {"noisy.wav", adpcm, true},  // damaged but decodable: it plays as noise, without a word
      {"bad.mp3", Bytes{0xFF, 0xFB, 0x90, 0x64, 1, 2, 3}, false}};
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(dir / c.name, c.bytes));
    std::vector<int16_t> pcm;
    ::testing::internal::CaptureStderr();
    const bool ok = decode_sound_file(dir / c.name, pcm);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(ok, c.decodes) << c.name << ": " << err;
    if (ok) {
      EXPECT_EQ(err, "") << c.name;
      continue;
    }
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
    EXPECT_NE(err.find(dir / c.name), std::string::npos) << c.name << ": " << err;
  }
}

TEST(SoundDecodeFile, MemoryDecodingIsSilent) {
  const Bytes junk(5000, 0xAB);
  std::vector<int16_t> pcm;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decode_sound_memory(junk.data(), junk.size(), pcm));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// ---- hostile bytes --------------------------------------------------------

TEST(SoundDecodeHostile, EmptyAndNull) {
  std::vector<int16_t> pcm;
  EXPECT_FALSE(decode_sound_memory(nullptr, 0, pcm));
  const uint8_t one = 0;
  EXPECT_FALSE(decode_sound_memory(&one, 0, pcm));
  EXPECT_FALSE(decodes({0}));
}

TEST(SoundDecodeHostile, TruncatedWaveHeaderFails) {
  const Bytes wave = fixture("pcm16_stereo_44100.wav");
  for (size_t n : {4, 11, 12, 20, 30, 36}) EXPECT_FALSE(decodes(head(wave, n))) << n << " bytes";
}

TEST(SoundDecodeHostile, DataChunkCutShortDecodesWhatIsThere) {
  // The chosen policy: a data chunk claiming more than the file holds is
  // decoded up to the last whole frame that is there.
  const Bytes samples = tone_samples(Sample::kS16, 2, 44100, 1000, {440, 660});
  Bytes file = riff_wave({fmt_chunk(Sample::kS16, 2, 44100), chunk("data", samples)});
  file.resize(file.size() - 401);  // 100 frames and one byte gone
  const std::vector<int16_t> pcm = decode_ok(file, "cut data chunk");
  ASSERT_EQ(frames_of(pcm), 899u);
  EXPECT_EQ(std::memcmp(pcm.data(), samples.data(), 899 * 4), 0);
}

TEST(SoundDecodeHostile, DataChunkClaiming4GiBInSmallFile) {
  const Bytes samples = tone_samples(Sample::kS16, 2, 44100, 1000, {440, 660});
  for (uint32_t claimed : {0xFFFFFFFFu, 0xFFFFFFFEu, 0x80000000u}) {
    const Bytes file = riff_wave({fmt_chunk(Sample::kS16, 2, 44100), chunk("data", samples, claimed)});
    const std::vector<int16_t> pcm = decode_ok(file, "4 GiB data chunk");
    EXPECT_EQ(frames_of(pcm), 1000u) << std::hex << claimed;
  }
  // The same through the FFmpeg reader (mu-law).
  Bytes mulaw = riff_wave({chunk("fmt ", fmt_body(7, 1, 8000, 8)), chunk("data", Bytes(4000, 0x12), 0xFFFFFFFF)});
  const std::vector<int16_t> pcm = decode_ok(mulaw, "4 GiB mu-law data chunk");
  EXPECT_NEAR(double(frames_of(pcm)), 4000 * 44100 / 8000.0, 8.0);
}

TEST(SoundDecodeHostile, ChunkSizesPastTheEndOrOverflowing) {
  const Bytes fmt = fmt_chunk(Sample::kS16, 2, 44100);
  const Bytes data = chunk("data", tone_samples(Sample::kS16, 2, 44100, 100, {440}));
  for (uint32_t claimed : {0xFFFFFFFFu, 0xFFFFFFF8u, 0x7FFFFFFFu, 0x10000u}) {
    // An unknown chunk before data that points past the end: the data is never reached.
    EXPECT_FALSE(decodes(riff_wave({fmt, chunk("LIST", Bytes(10, 1), claimed), data}))) << std::hex << claimed;
    // A fmt chunk that claims too much.
    EXPECT_FALSE(decodes(riff_wave({chunk("fmt ", fmt_body(1, 2, 44100, 16), claimed), data}))) << std::hex << claimed;
  }
  // RIFF header size field lies: ignored, the chunks are walked in the bytes there.
  Bytes lying = riff_wave({fmt, data});
  lying[4] = lying[5] = lying[6] = lying[7] = 0xFF;
  EXPECT_TRUE(decodes(lying));
  lying[4] = lying[5] = lying[6] = lying[7] = 0;
  EXPECT_TRUE(decodes(lying));
}

TEST(SoundDecodeHostile, BadFmtFields) {
  const Bytes data = chunk("data", Bytes(4000, 0x40));
  const std::vector<Bytes> bad_fmts = {
      fmt_body(1, 0, 44100, 16),         // no channels
      fmt_body(1, 2, 0, 16),             // rate 0
      fmt_body(1, 2, 1, 16),             // rate 1 Hz
      fmt_body(1, 2, 0xFFFFFFFF, 16),    // absurd rate
      fmt_body(1, 2, 44100, 0),          // 0 bits
      fmt_body(1, 2, 44100, 40),         // 40-bit integer
      fmt_body(3, 2, 44100, 16),         // 16-bit float
      fmt_body(1, 65535, 44100, 16),     // 65535 channels
      fmt_body(1, 100, 44100, 16),       // over the mixer's limit
      Bytes(8, 0),                       // too short
  };
  for (size_t i = 0; i < bad_fmts.size(); ++i)
    EXPECT_FALSE(decodes(riff_wave({chunk("fmt ", bad_fmts[i]), data}))) << "case " << i;
  EXPECT_FALSE(decodes(riff_wave({})));                                          // nothing but the header
  EXPECT_FALSE(decodes(riff_wave({fmt_chunk(Sample::kS16, 2, 44100)})));       // no data
  EXPECT_FALSE(decodes(riff_wave({fmt_chunk(Sample::kS16, 2, 44100), chunk("data", {})})));  // empty data
  EXPECT_FALSE(decodes(riff_wave({fmt_chunk(Sample::kS16, 2, 44100), chunk("data", {1, 2, 3})})));  // < 1 frame
}

TEST(SoundDecodeHostile, TruncatedOgg) {
  const Bytes ogg = fixture("vorbis_stereo_44100.ogg");
  // Cut inside the headers: fails.
  for (size_t n : {4, 27, 58, 100, 1000, 3000}) EXPECT_FALSE(decodes(head(ogg, n))) << n << " bytes";
  // Cut inside the audio: the audio before the cut (the chosen policy).
  const std::vector<int16_t> pcm = decode_ok(head(ogg, ogg.size() * 3 / 4), "Ogg cut in its audio");
  EXPECT_GT(frames_of(pcm), 1000u);
  EXPECT_LT(frames_of(pcm), kHalfSecond);
}

TEST(SoundDecodeHostile, TruncatedMp3) {
  const Bytes mp3 = fixture("mp3_stereo_44100.mp3");
  for (size_t n : {1, 3, 4, 100, 300}) EXPECT_FALSE(decodes(head(mp3, n))) << n << " bytes";
  const std::vector<int16_t> pcm = decode_ok(head(mp3, mp3.size() / 2), "MP3 cut in its audio");
  EXPECT_GT(frames_of(pcm), 1000u);
  EXPECT_LT(frames_of(pcm), kHalfSecond);
}

TEST(SoundDecodeHostile, Id3TagsWithoutAudio) {
  const Bytes tag_only = {'I', 'D', '3', 3, 0, 0, 0, 0, 0, 20, 'T', 'I', 'T', '2', 0, 0, 0, 6, 0, 0, 0,
                          'T', 'o', 'n', 'e', 0, 0, 0, 0, 0};
  EXPECT_FALSE(decodes(tag_only));
  Bytes with_v1 = tag_only;
  with_v1.push_back('T');
  with_v1.push_back('A');
  with_v1.push_back('G');
  with_v1.resize(with_v1.size() + 125, ' ');
  EXPECT_FALSE(decodes(with_v1));
  Bytes past_end = tag_only;
  past_end[6] = 0x7F;  // claims ~256 MB
  EXPECT_FALSE(decodes(past_end));
  EXPECT_FALSE(decodes({'I', 'D', '3', 4, 0, 0x10, 0, 0, 0, 0}));  // footer flag, no footer
}

TEST(SoundDecodeHostile, TextAndRandomBytesAreRejected) {
  const std::string text = "This is not a sound. Just some text that FFmpeg must not take for audio.\n";
  EXPECT_FALSE(decodes(Bytes(text.begin(), text.end())));
  std::mt19937 rng(1234);
  for (size_t size : {1, 2, 3, 4, 10, 100, 128, 129, 1000, 4096, 65536, 200000}) {
    Bytes bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    EXPECT_FALSE(decodes(bytes)) << size << " random bytes";
  }
}

TEST(SoundDecodeHostile, LoneFakeFrameHeaderIsNoSound) {
  Bytes bytes = {0xFF, 0xFB, 0x90, 0x64};
  bytes.resize(1000, 0x00);
  EXPECT_FALSE(decodes(bytes));  // one "frame" of zeros, then no second header: not MPEG audio
  Bytes three(3 * 417, 0);
  for (size_t at : {0, 417, 834}) {
    three[at] = 0xFF;
    three[at + 1] = 0xFB;
    three[at + 2] = 0x90;
    three[at + 3] = 0x64;
  }
  // Three chained headers with empty frames: accepted as MPEG, and what they hold is silence.
  const std::vector<int16_t> pcm = decode_ok(three, "three empty MPEG frames");
  EXPECT_GT(frames_of(pcm), 0u);
  EXPECT_EQ(std::count(pcm.begin(), pcm.end(), 0), static_cast<long>(pcm.size())) << "not silent";
}

TEST(SoundDecodeHostile, PrefixedRandomBytesNeverCrash) {
  std::mt19937 rng(99);
  const std::vector<Bytes> prefixes = {
      {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E'},
      {'O', 'g', 'g', 'S', 0, 2},
      {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0},
      {0xFF, 0xFB, 0x90, 0x64},
      {0xFF, 0xF3, 0x14, 0xC4},
  };
  for (const Bytes& prefix : prefixes) {
    for (int round = 0; round < 50; ++round) {
      Bytes bytes = prefix;
      bytes.resize(prefix.size() + rng() % 3000);
      for (size_t i = prefix.size(); i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(rng());
      std::vector<int16_t> pcm;
      decode_sound_memory(bytes.data(), bytes.size(), pcm);
      EXPECT_EQ(pcm.size() % 2, 0u);
    }
  }
}

// Mutated copies of every valid fixture: flipped bytes, cut tails, zeroed and
// 0xFF-filled stretches. Any result is fine; a crash, hang or ASan report is not.
TEST(SoundDecodeHostile, MutatedFixturesNeverCrash) {
  std::mt19937 rng(20240607);
  for (const char* name : {"pcm8_mono_22050.wav", "ima_adpcm_mono_22050.wav", "mulaw_mono_8000.wav",
                           "vorbis_stereo_44100.ogg", "vorbis_mono_48000.ogg", "vorbis_5.1_44100.ogg",
                           "vorbis_chained.ogg",
                           "mp3_stereo_44100.mp3", "mp3_mono_22050.mp3", "mp3_tagged.mp3"}) {
    const Bytes original = fixture(name);
    ASSERT_FALSE(original.empty());
    for (int round = 0; round < 120; ++round) {
      Bytes bytes = original;
      const int kind = round % 4;
      const size_t at = rng() % bytes.size();
      if (kind == 0) {
        for (int k = 0; k < 1 + int(rng() % 8); ++k) bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
      } else if (kind == 1) {
        bytes.resize(at);
      } else {
        const size_t len = std::min<size_t>(bytes.size() - at, 1 + rng() % 64);
        std::fill(bytes.begin() + at, bytes.begin() + at + len, kind == 2 ? 0x00 : 0xFF);
      }
      std::vector<int16_t> pcm;
      if (decode_sound_memory(bytes.data(), bytes.size(), pcm)) {
        EXPECT_EQ(pcm.size() % 2, 0u);
        EXPECT_LT(frames_of(pcm), 44100u * 60) << name << " round " << round;
      }
    }
  }
}

// The readers are incremental (open, a block at a time, close) so that a
// decoding thread can fill a buffer while the music plays. Read in small
// blocks, each file must come out exactly as the whole-file decode, from
// the reader the detection order picks, with the length stated up front
// where the format knows it.
TEST(SoundReaders, BlockByBlockGivesTheWholeFileDecode) {
  struct Case {
    const char* file;
    const char* reader;
    bool length_known;
  };
  const Case cases[] = {{"pcm16_stereo_44100.wav", "PCM WAVE", true},   {"pcm8_mono_22050.wav", "PCM WAVE", true},
                        {"ima_adpcm_mono_22050.wav", "WAVE", false},    {"vorbis_stereo_44100.ogg", "Ogg Vorbis", true},
                        {"vorbis_mono_48000.ogg", "Ogg Vorbis", true},  {"vorbis_5.1_44100.ogg", "Ogg Vorbis", true},
                        {"vorbis_chained.ogg", "Ogg Vorbis", false},    {"mp3_stereo_44100.mp3", "MP3", false},
                        {"mp3_tagged.mp3", "MP3", false}};
  constexpr int kSmallBlock = 1000;  // frames; far smaller than any fixture, and no divisor of a packet size
  for (const Case& c : cases) {
    const Bytes bytes = fixture(c.file);
    ASSERT_FALSE(bytes.empty()) << c.file;
    std::vector<int16_t> whole;
    ASSERT_TRUE(decode_sound_memory(bytes.data(), bytes.size(), whole)) << c.file;

    const SoundReader* reader = nullptr;
    void* state = nullptr;
    SoundInfo info;
    SoundReport report;
    ASSERT_TRUE(open_sound_reader(bytes.data(), bytes.size(), reader, state, info, report)) << c.file << ": " << report.why;
    EXPECT_STREQ(reader->name, c.reader) << c.file;
    std::vector<int16_t> blocks;
    SoundRead result = SoundRead::kMore;
    int reads = 0;
    while (result == SoundRead::kMore && reads < 100000) {
      result = reader->read(state, blocks, kSmallBlock, report);
      ++reads;
    }
    reader->close(state);
    EXPECT_EQ(result, SoundRead::kEnd) << c.file << ": " << report.why;
    EXPECT_GT(reads, 2) << c.file << " came out in one go";
    EXPECT_TRUE(blocks == whole) << c.file << ": " << frames_of(blocks) << " frames in blocks, " << frames_of(whole)
                                 << " whole";
    if (c.length_known) {
      EXPECT_NEAR(double(info.frames), double(frames_of(whole)), 64.0) << c.file;
    }
  }
}

}  // namespace
