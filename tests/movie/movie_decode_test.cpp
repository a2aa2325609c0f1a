// Movie decoding without a window: every kind of file the recorder plays, and hostile ones.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>

#include "platform/audio/mixer.h"
#include "platform/decode/movie_decode.h"
#include "tests/movie/movie_test_support.h"

namespace {

// The row length comes from the source's picture_stride, counted in pixels, because rows can be
// wider than the picture. The mask drops the top byte, leaving the RGB value that hue_of_rgb
// names.
Hue hue_at(const MovieSource& source, const MoviePicture& picture, int x, int y) {
  return hue_of_rgb(picture.pixels[static_cast<size_t>(y) * source.picture_stride + x] & 0xFFFFFF);
}

// One file with the size and sound expected of it. The size is checked against both the source and
// the pictures it hands out, so a file that is scaled on the way out belongs in LargeCase instead.
struct MovieCase {
  const char* file;
  int width, height;
  bool sound;
};

// GoogleTest finds this overload by the argument's type and prints the file name when a case
// fails, instead of dumping the struct's bytes.
void PrintTo(const MovieCase& c, std::ostream* out) { *out << c.file; }

class WholeMovie : public testing::TestWithParam<MovieCase> {};

// Red for a second, then blue; the sound silent for a second, then a tone.
TEST_P(WholeMovie, PicturesAndSoundComeOutInTimeAndInStep) {
  const MovieCase& c = GetParam();
  std::string why;
  MovieSource* source = movie_source_open(fixture(c.file), why);
  ASSERT_NE(source, nullptr) << why;
  EXPECT_EQ(source->width, c.width);
  EXPECT_EQ(source->height, c.height);
  EXPECT_EQ(source->has_sound, c.sound);

  MoviePicture picture;
  std::vector<int64_t> times;
  int64_t blue_from_ms = -1;
  Hue first = Hue::kOther, last = Hue::kOther;
  // Each pass fills the same MoviePicture, so after the loop it still holds the last picture,
  // which the corner checks below read.
  while (movie_next_picture(*source)) {
    ASSERT_TRUE(movie_copy_picture(*source, picture));
    ASSERT_EQ(source->picture_width, c.width);
    // The buffer holds whole rows of stride length, padding included, so its size is stride times
    // height and not width times height.
    ASSERT_EQ(picture.pixels.size(), static_cast<size_t>(source->picture_stride) * c.height);
    const Hue hue = hue_at(*source, picture, c.width / 2, c.height / 2);
    if (times.empty()) first = hue;
    // Only the first blue picture sets the time. -1 means none was seen, which the check against
    // 1000 then reports.
    if (hue == Hue::kBlue && blue_from_ms < 0) blue_from_ms = picture.pts_ms;
    last = hue;
    times.push_back(picture.pts_ms);
  }
  EXPECT_EQ(hue_name(first), hue_name(Hue::kRed));
  EXPECT_EQ(hue_name(last), hue_name(Hue::kBlue));
  EXPECT_EQ(hue_name(hue_at(*source, picture, 0, 0)), hue_name(Hue::kBlue)) << "the picture's corner";
  // The far corner must be blue as well: a picture that fell a row or a column short would show
  // here though its centre looked right.
  EXPECT_EQ(hue_name(hue_at(*source, picture, c.width - 1, c.height - 1)), hue_name(Hue::kBlue));
  // This must stop the test on a mismatch, since front() and back() below are undefined on an
  // empty vector.
  ASSERT_EQ(times.size(), 50u);  // 2 s at 25 per second
  EXPECT_EQ(times.front(), 0);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  // The last of 50 pictures starts 49 steps of 40 ms after the first: 49 * 40 = 1960.
  EXPECT_NEAR(times.back(), 1960, 1);
  EXPECT_NEAR(blue_from_ms, 1000, 1);
  EXPECT_EQ(source->frame_ms, 40);

  std::vector<int16_t> sound;
  // The reader adds to the vector on each call, and the length checked below is the sum. The
  // pictures have run out by now, so the source must still give its sound after them.
  while (movie_read_sound(*source, sound, 4096)) {
  }
  if (c.sound) {
    // A frame is one sample for each channel. Two seconds should give 2 * kMixRate of them, and
    // the tolerance of kMixRate / 20 is 50 ms.
    const int64_t frames = static_cast<int64_t>(sound.size() / kMixChannels);
    EXPECT_NEAR(frames, 2 * kMixRate, kMixRate / 20);
    // The threshold lies well above silence, so faint coding noise before the tone is not taken
    // for its start.
    const auto loud = std::find_if(sound.begin(), sound.end(), [](int16_t s) { return std::abs(s) > 4000; });
    ASSERT_NE(loud, sound.end()) << "no tone";
    // Dividing by the channels first turns a sample index into a frame index. With two channels at
    // 44100 Hz, sample 88200 is frame 44100, which is 1000 ms.
    const int64_t tone_from_ms = (loud - sound.begin()) / kMixChannels * 1000 / kMixRate;
    EXPECT_NEAR(tone_from_ms, blue_from_ms, 15) << "sound out of step with the picture";
  } else {
    EXPECT_TRUE(sound.empty());
  }
  movie_source_close(source);
}

// The two silent files take the other branch of the sound check, where reading must leave the
// vector empty. Test names may not contain dots, so the file name goes through test_name.
INSTANTIATE_TEST_SUITE_P(Fixtures, WholeMovie,
                         testing::Values(MovieCase{"red_blue.mpg", 320, 240, true},
                                         MovieCase{"red_blue_mpeg2.mpg", 640, 480, true},
                                         MovieCase{"red_blue.wmv", 320, 240, true},
                                         MovieCase{"red_blue_wmv1.wmv", 320, 240, true},
                                         MovieCase{"red_blue.ogv", 176, 144, true},
                                         MovieCase{"ogg_named.wmv", 160, 120, true},
                                         MovieCase{"silent.mpg", 352, 288, false},
                                         MovieCase{"silent.ogv", 176, 144, false}),
    [](const auto& info) { return test_name(info.param.file); });

// How strongly `hz` sounds in one channel of interleaved stereo (Goertzel's single-frequency DFT), as an amplitude.
double tone_level(const std::vector<int16_t>& sound, int channel, double hz) {
  const size_t frames = sound.size() / kMixChannels;
  // The recurrence needs just this one coefficient for the frequency, so the cosine is worked out
  // once and not for every sample.
  const double step = 2 * std::cos(2 * M_PI * hz / kMixRate);
  double previous = 0, before = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double now = sound[i * kMixChannels + channel] + step * previous - before;
    before = previous;
    previous = now;
  }
  // This is the squared magnitude at `hz`, taken from the last two states. Rounding can bring it
  // slightly below zero when the tone is absent, hence the max before the square root.
  const double power = previous * previous + before * before - step * previous * before;
  // A sine of amplitude A over N frames has magnitude A * N / 2, so multiplying by 2 / N gives A
  // back. The sound must not be empty: zero frames would give NaN.
  return 2 * std::sqrt(std::max(power, 0.0)) / static_cast<double>(frames);
}

// 5.1 sound with a different tone in every channel (make_fixtures.sh): each
// side keeps its own front and back tones and none of the other side's, and
// the centre is heard equally on both. Vorbis stores the centre second and
// the front right third; taking them in FFmpeg's order instead puts the
// right's tone on both sides and the centre's on the right only.
class SurroundMovie : public testing::TestWithParam<const char*> {};

TEST_P(SurroundMovie, EachSideGetsItsOwnChannels) {
  std::string why;
  MovieSource* source = movie_source_open(fixture(GetParam()), why);
  ASSERT_NE(source, nullptr) << why;
  ASSERT_TRUE(source->has_sound);
  std::vector<int16_t> sound;
  while (movie_read_sound(*source, sound, 4096)) {
  }
  movie_source_close(source);
  ASSERT_GT(sound.size(), static_cast<size_t>(kMixRate) * kMixChannels / 2);
  // The middle half second, away from the encoder's fade in and out.
  const std::vector<int16_t> middle(sound.begin() + kMixRate / 4 * kMixChannels,
                                    sound.begin() + 3 * kMixRate / 4 * kMixChannels);
  // In half a second each tone makes a whole number of cycles, 150 at 300 Hz and 250 at 500 Hz, so
  // one tone adds almost nothing to the level measured for another. A window of another length
  // could blur them together.
  const double front_left = tone_level(middle, 0, 300), front_right = tone_level(middle, 1, 500);
  // The later limits are fractions of these two levels, so they must be solid first; against a
  // level near zero the comparisons would mean nothing.
  ASSERT_GT(front_left, 1000) << "front left tone on the left";
  ASSERT_GT(front_right, 1000) << "front right tone on the right";
  EXPECT_GT(tone_level(middle, 0, 900), front_left / 4) << "back left tone on the left";
  EXPECT_GT(tone_level(middle, 1, 1100), front_right / 4) << "back right tone on the right";
  // Leaks are judged against the side's own front tone: with a front level of 2000, a back tone
  // must pass 500 and a stray one stay under 100.
  EXPECT_LT(tone_level(middle, 0, 500), front_left / 20) << "front right tone leaks to the left";
  EXPECT_LT(tone_level(middle, 0, 1100), front_left / 20) << "back right tone leaks to the left";
  EXPECT_LT(tone_level(middle, 1, 300), front_right / 20) << "front left tone leaks to the right";
  EXPECT_LT(tone_level(middle, 1, 900), front_right / 20) << "back left tone leaks to the right";
  // The centre has no side of its own, so it is compared between the sides: a left level of 1000
  // allows 900 to 1100 on the right.
  const double centre_left = tone_level(middle, 0, 700), centre_right = tone_level(middle, 1, 700);
  EXPECT_GT(centre_left, front_left / 4) << "centre tone on the left";
  EXPECT_NEAR(centre_left, centre_right, centre_left / 10) << "centre tone equal on both sides";
}

INSTANTIATE_TEST_SUITE_P(Fixtures, SurroundMovie, testing::Values("surround_51.ogv", "surround_51.mkv"),
                         [](const auto& info) { return test_name(info.param); });

// Here the source's width and height are the decoded size, while picture_width and picture_height
// are the size handed out. Halving 1920 x 1080 once gives 960 x 540, still over the 640 x 480
// window; halving again would fall below it.
struct LargeCase {
  const char* file;
  int decoded_width, decoded_height;  // MPEG-2 decodes at half size: still no less than the window
};

void PrintTo(const LargeCase& c, std::ostream* out) { *out << c.file; }

class LargeFrame : public testing::TestWithParam<LargeCase> {};

// 1920 x 1080, red for a second, then blue: every picture comes out at the window's size, on time.
TEST_P(LargeFrame, IsHandedOutAtTheWindowsSizeWithEveryPicture) {
  const LargeCase& c = GetParam();
  std::string why;
  MovieSource* source = movie_source_open(fixture(c.file), why);
  ASSERT_NE(source, nullptr) << why;
  EXPECT_EQ(source->width, c.decoded_width);
  EXPECT_EQ(source->height, c.decoded_height);
  // The points sampled below are window coordinates, so a picture of another size must end the
  // test before they index its pixels.
  ASSERT_EQ(source->picture_width, kScreenWidth);
  ASSERT_EQ(source->picture_height, kScreenHeight);

  MoviePicture picture;
  std::vector<int64_t> times;
  int64_t blue_from_ms = -1;
  while (movie_next_picture(*source)) {
    ASSERT_TRUE(movie_copy_picture(*source, picture));
    if (times.empty()) {
      // Opposite corners and the centre show that the scaled picture reaches the whole window,
      // with no border left unpainted.
      const int points[][2] = {{0, 0}, {kScreenWidth - 1, kScreenHeight - 1}, {kScreenWidth / 2, kScreenHeight / 2}};
      for (const auto& p : points)
        EXPECT_EQ(hue_name(hue_at(*source, picture, p[0], p[1])), hue_name(Hue::kRed)) << p[0] << "," << p[1];
    }
    // The last pixel is watched, so a picture whose lower rows still showed the old red would not
    // count as blue.
    if (blue_from_ms < 0 && hue_at(*source, picture, kScreenWidth - 1, kScreenHeight - 1) == Hue::kBlue)
      blue_from_ms = picture.pts_ms;
    times.push_back(picture.pts_ms);
  }
  EXPECT_EQ(hue_name(hue_at(*source, picture, 0, 0)), hue_name(Hue::kBlue));
  ASSERT_EQ(times.size(), 50u);
  EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
  EXPECT_NEAR(blue_from_ms, 1000, 1);
  movie_source_close(source);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LargeFrame,
                         testing::Values(LargeCase{"red_blue_1080_h264.mpg", 1920, 1080},
                                         LargeCase{"red_blue_1080_mpeg2.mpg", 960, 540}),
                         [](const auto& info) { return test_name(info.param.file); });

// How far apart the next `count` pictures are due from the one before each, in ms.
std::vector<int64_t> steps(MovieSource& source, int count) {
  std::vector<int64_t> out;
  // The first step is measured from the picture the source is on now, so the caller must have
  // taken at least one before.
  int64_t before = source.picture_ms;
  // The count is tested before the source moves on, so no extra picture is consumed. At the end of
  // the file the result is simply shorter than `count`.
  for (int i = 0; i < count && movie_next_picture(source); ++i) {
    out.push_back(source.picture_ms - before);
    before = source.picture_ms;
  }
  return out;
}

// Behind the clock, the B pictures are passed over undecoded; caught up, every picture comes again.
TEST(CatchingUp, PassesOverPicturesNothingIsPredictedFromAndThenResumes) {
  std::string why;
  MovieSource* source = movie_source_open(fixture("red_blue_1080_mpeg2.mpg"), why);
  ASSERT_NE(source, nullptr) << why;
  ASSERT_TRUE(movie_next_picture(*source));  // the one decoded while opening
  // These steps show the normal pace of 25 pictures per second, the measure for the longer steps
  // to come.
  for (int64_t step : steps(*source, 5)) EXPECT_EQ(step, 40);
  movie_catch_up(*source, true);
  steps(*source, 2);  // pictures already in the decoder come out as they were
  const std::vector<int64_t> behind = steps(*source, 5);
  // Without this, a source that stopped altogether while catching up would pass, as the loop below
  // would have nothing to check.
  ASSERT_FALSE(behind.empty());
  // Passing over even one picture joins two steps of 40 ms into 80. The distance between reference
  // pictures may be greater, so only the lower bound is fixed.
  for (int64_t step : behind) EXPECT_GE(step, 80) << "a picture between two reference pictures was decoded";
  movie_catch_up(*source, false);
  // The first steps after the switch may still span skipped pictures, so they are dropped before
  // the pace is measured again.
  steps(*source, 2);
  for (int64_t step : steps(*source, 5)) EXPECT_EQ(step, 40);
  movie_source_close(source);
}

// Theora codes 200 x 150 as 208 x 160; a 6-row green band marks the top of the picture.
TEST(TheoraPicture, IsCutFromTheCodedFrameAtTheTopLeft) {
  std::string why;
  MovieSource* source = movie_source_open(fixture("cropped.ogv"), why);
  ASSERT_NE(source, nullptr) << why;
  // The source must report the picture size from the header, not the coded size, which is rounded
  // up to whole 16-pixel blocks.
  ASSERT_EQ(source->width, 200);
  ASSERT_EQ(source->height, 150);
  MoviePicture picture;
  ASSERT_TRUE(movie_next_picture(*source));
  ASSERT_TRUE(movie_copy_picture(*source, picture));
  // Row 1 lies inside the band and row 8 below it. A cut from the bottom of the coded frame would
  // start 160 - 150 = 10 rows down, past the 6-row band, and row 1 would be red. Columns 0 and 199
  // check both side edges.
  for (int x : {0, 100, 199}) {
    EXPECT_EQ(hue_name(hue_at(*source, picture, x, 1)), hue_name(Hue::kGreen)) << "x " << x;
    EXPECT_EQ(hue_name(hue_at(*source, picture, x, 8)), hue_name(Hue::kRed)) << "x " << x;
    EXPECT_EQ(hue_name(hue_at(*source, picture, x, 149)), hue_name(Hue::kRed)) << "x " << x;
  }
  movie_source_close(source);
}

// Files cut short play what they hold, and stop.
TEST(CutShortMovie, PlaysThePicturesItHolds) {
  for (const char* name : {"truncated.mpg", "truncated.ogv"}) {
    const int pictures = movie_decode_file(fixture(name), 1000);
    EXPECT_GT(pictures, 5) << name;
    // A whole two-second movie gives 50 pictures, so the count must show that the end is really
    // gone.
    EXPECT_LT(pictures, 50) << name;
  }
}

// ---- Hostile files -------------------------------------------------------------------------

std::vector<uint8_t> random_bytes(size_t count, unsigned seed) {
  // The standard fixes this generator's sequence for a given seed, so a failing case gives the
  // same bytes on every run and platform.
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(count);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

using Packets = std::vector<std::vector<uint8_t>>;

// The first `count` packets of the file's first stream whose first packet starts with `magic`.
Packets packets_of(const std::string& path, const char* magic, size_t count) {
  const std::vector<uint8_t> file = read_file(path);
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  // libogg lends the space, and ogg_sync_wrote then tells it how much was filled. The file goes in
  // whole, so running out of pages later means the end and not a need for more input.
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream;
  bool found = false;
  Packets packets;
  ogg_page page;
  ogg_packet packet;
  // Anything but 1 ends the loop, including the -1 that libogg returns after losing its place, so
  // the file has to be intact up to the packets wanted.
  while (packets.size() < count && ogg_sync_pageout(&sync, &page) == 1) {
    if (!found && ogg_page_bos(&page)) {
      // The stream takes the page's serial number, because libogg refuses pages that carry a
      // different one.
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      ogg_stream_pagein(&stream, &page);
      // The length is tested before the comparison because the packet is not a terminated string.
      // `magic` must supply at least 7 bytes.
      if (ogg_stream_packetout(&stream, &packet) == 1 && packet.bytes > 7 &&
          std::memcmp(packet.packet, magic, 7) == 0) {
        found = true;
        // The packet's bytes belong to the stream and may be overwritten by later calls, so they
        // are copied at once.
        packets.emplace_back(packet.packet, packet.packet + packet.bytes);
      } else {
        // The same variable is set up anew for the next stream's first page, so a rejected stream
        // is released here.
        ogg_stream_clear(&stream);
      }
      continue;
    }
    if (!found) continue;
    // Pages of other streams, such as the sound, also arrive here; their serial number does not
    // match, so libogg rejects them and they add no packets.
    ogg_stream_pagein(&stream, &page);
    while (packets.size() < count && ogg_stream_packetout(&stream, &packet) == 1)
      packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  // If no stream matched, each one tried has already been cleared, or none was ever set up.
  if (found) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return packets;
}

// An Ogg file of one stream holding these packets with good checksums: one
// page each, or all in the first page.
std::vector<uint8_t> ogg_file(const Packets& packets, bool one_page = false) {
  ogg_stream_state stream;
  ogg_stream_init(&stream, 1234);
  std::vector<uint8_t> file;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet packet{};
    // libogg's field is not const, but ogg_stream_packetin only copies from it, so the caller's
    // packets stay unchanged.
    packet.packet = const_cast<unsigned char*>(packets[i].data());
    packet.bytes = static_cast<long>(packets[i].size());
    packet.b_o_s = i == 0;
    packet.e_o_s = i + 1 == packets.size();
    // The first three packets are taken to be the Theora headers, which have position 0. Counting
    // starts after them: the packet at index 3 gets 1, the next gets 2.
    packet.granulepos = i < 3 ? 0 : static_cast<ogg_int64_t>(i - 2);
    packet.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&stream, &packet);
    if (one_page && i + 1 < packets.size()) continue;
    ogg_page page;
    // Each call gives out one page and returns 0 when nothing is left. An empty packet still makes
    // a page, which the case of headers without a picture needs.
    while (ogg_stream_flush(&stream, &page) != 0) {
      file.insert(file.end(), page.header, page.header + page.header_len);
      file.insert(file.end(), page.body, page.body + page.body_len);
    }
  }
  ogg_stream_clear(&stream);
  return file;
}

// A Theora identification header declaring a frame of the given size in macroblocks.
std::vector<uint8_t> theora_id_header(int blocks_wide, int blocks_high) {
  std::vector<uint8_t> h = {0x80, 't', 'h', 'e', 'o', 'r', 'a', 3, 2, 1};
  // Writes the lowest `bytes` bytes of a value, highest first, as Theora headers are big-endian:
  // put(320, 2) adds 0x01 and 0x40.
  auto put = [&h](uint32_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) h.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  // The block counts must fit 16 bits. The largest, 65535, gives a picture size of 65535 * 16 =
  // 1048560, which still fits the three bytes used for it.
  put(blocks_wide, 2);
  put(blocks_high, 2);
  put(blocks_wide * 16, 3);  // picture size
  put(blocks_high * 16, 3);
  put(0, 1);  // picture offset
  put(0, 1);
  put(25, 4);  // frame rate
  put(1, 4);
  put(1, 3);  // aspect
  put(1, 3);
  put(0, 1);        // colour space
  put(0, 3);        // bit rate
  // The bits are 000000 for quality, 00110 for the shift, 00 for the pixel format and 000
  // reserved; together they make 0x00c0.
  put(0x00c0, 2);   // quality 0, key frame shift 6, 4:2:0, reserved
  return h;
}

// `make` puts the file at a path where nothing exists yet, so a case can also leave it missing or
// create something other than a regular file.
struct HostileCase {
  const char* name;
  std::function<void(const std::string& path)> make;
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

class HostileFile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, IsRefusedWithAReason) {
  TempFolder folder;
  const std::string path = folder.path + "/movie";
  GetParam().make(path);
  std::string why;
  MovieSource* source = movie_source_open(path, why);
  // The check does not stop the test, so a source opened by mistake is still closed below. When
  // the file is refused as expected, movie_source_close is handed null.
  EXPECT_EQ(source, nullptr);
  EXPECT_FALSE(why.empty());
  movie_source_close(source);
  // The decoding helper must fail on the same file too, with -1 and not a count of zero pictures.
  EXPECT_EQ(movie_decode_file(path, 10), -1);
}

void copy_fixture(const char* name, const std::string& path) { write_file(path, read_file(fixture(name))); }

Packets real_theora_headers() { return packets_of(fixture("red_blue.ogv"), "\x80theora", 3); }

INSTANTIATE_TEST_SUITE_P(
    Files, HostileFile,
    testing::Values(
        HostileCase{"missing", [](const std::string&) {}},
        HostileCase{"directory", [](const std::string& p) { mkdir(p.c_str(), 0700); }},
        HostileCase{"fifo", [](const std::string& p) { mkfifo(p.c_str(), 0600); }},  // would hang if opened blocking
        HostileCase{"empty", [](const std::string& p) { write_file(p, {}); }},
        HostileCase{"random_bytes", [](const std::string& p) { write_file(p, random_bytes(65536, 1)); }},
        HostileCase{"ogg_magic_then_random",
                    [](const std::string& p) {
                      std::vector<uint8_t> bytes = random_bytes(65536, 2);
                      // The real Ogg page mark replaces the first four bytes, so the file can be
                      // taken for Ogg and the noise then meets the page parser.
                      std::memcpy(bytes.data(), "OggS", 4);
                      write_file(p, bytes);
                    }},
        HostileCase{"ogg_headers_cut", [](const std::string& p) { copy_fixture("truncated_headers.ogv", p); }},
        HostileCase{"asf_headers_cut", [](const std::string& p) { copy_fixture("truncated_headers.wmv", p); }},
        HostileCase{"ogg_sound_only", [](const std::string& p) { copy_fixture("sound_only.ogg", p); }},
        HostileCase{"wave_sound_only", [](const std::string& p) { copy_fixture("sound_only.wav", p); }},
        HostileCase{"theora_zero_size", [](const std::string& p) { write_file(p, ogg_file({theora_id_header(0, 0)})); }},
        HostileCase{"theora_8192_square",
                    [](const std::string& p) {
                      Packets packets = real_theora_headers();
                      // 512 * 16 = 8192 pixels each way. The other two headers stay real, so the
                      // declared size is what the case tests.
                      packets[0] = theora_id_header(512, 512);
                      write_file(p, ogg_file(packets));
                    }},
        HostileCase{"theora_million_square_headers_in_one_page",  // refused before any frame is allocated
                    [](const std::string& p) {
                      Packets packets = real_theora_headers();
                      packets[0] = theora_id_header(65535, 65535);
                      write_file(p, ogg_file(packets, true));
                    }},
        HostileCase{"theora_id_header_cut",
                    [](const std::string& p) {
                      std::vector<uint8_t> header = theora_id_header(11, 9);
                      // The first 20 bytes end just after the picture size, so the dimensions are
                      // readable but the offsets, frame rate and everything later are gone.
                      header.resize(20);
                      write_file(p, ogg_file({header}));
                    }},
        HostileCase{"theora_only_id_header",
                    [](const std::string& p) { write_file(p, ogg_file({real_theora_headers()[0]})); }},
        HostileCase{"theora_garbage_setup_header",
                    [](const std::string& p) {
                      Packets packets = real_theora_headers();
                      // The noise is as long as the real header, and its type byte and name are
                      // put back next, so it is recognised as a setup header and fails on its
                      // contents.
                      std::vector<uint8_t> garbage = random_bytes(packets[2].size(), 3);
                      std::copy(packets[2].begin(), packets[2].begin() + 7, garbage.begin());  // keeps "\x82theora"
                      packets[2] = garbage;
                      write_file(p, ogg_file(packets));
                    }},
        HostileCase{"theora_headers_and_no_picture",
                    [](const std::string& p) {
                      Packets packets = real_theora_headers();
                      packets.push_back({});  // an empty packet repeats a picture there is not yet
                      packets.push_back({});
                      write_file(p, ogg_file(packets));
                    }}),
    [](const auto& info) { return test_name(info.param.name); });

// Damage after intact headers: opening works, decoding runs to the end of the
// file and gives fewer good pictures, without reading out of bounds (run
// these under the sanitizer build).
struct DamageCase {
  // Unlike HostileCase, `make` returns the bytes and the test writes them, as each of these cases
  // is an ordinary file.
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

void PrintTo(const DamageCase& c, std::ostream* out) { *out << c.name; }

std::vector<uint8_t> overwritten_middle(const char* name, unsigned seed) {
  std::vector<uint8_t> bytes = read_file(fixture(name));
  // The noise covers a fifth of the file starting at its middle, so it always fits: of 100000
  // bytes, 50000 to 69999 change. The length, the headers at the start and the end of the file
  // stay as they were.
  const std::vector<uint8_t> noise = random_bytes(bytes.size() / 5, seed);
  std::copy(noise.begin(), noise.end(), bytes.begin() + static_cast<long>(bytes.size() / 2));
  return bytes;
}

class DamagedMovie : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedMovie, OpensAndDecodesToTheEnd) {
  TempFolder folder;
  const std::string path = folder.path + "/movie";
  write_file(path, GetParam().make());
  const int pictures = movie_decode_file(path, 10000);
  // A refused file returns -1 and fails here. The upper bound leaves some room over the 50
  // pictures of an intact red_blue file, but catches a decoder that keeps repeating pictures.
  EXPECT_GE(pictures, 1);
  EXPECT_LE(pictures, 60);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamagedMovie,
    testing::Values(DamageCase{"mpeg1_middle", [] { return overwritten_middle("red_blue.mpg", 11); }},
                    DamageCase{"mpeg2_middle", [] { return overwritten_middle("red_blue_mpeg2.mpg", 12); }},
                    DamageCase{"wmv_middle", [] { return overwritten_middle("red_blue.wmv", 13); }},
                    DamageCase{"ogg_middle", [] { return overwritten_middle("busy.ogv", 14); }},
                    DamageCase{"theora_random_pictures",
                               [] {
                                 Packets packets = real_theora_headers();
                                 for (unsigned i = 0; i < 40; ++i) {
                                   // The sizes grow from 200 to 2150 bytes and every packet has
                                   // its own seed, so the decoder meets 40 different pieces of
                                   // noise.
                                   std::vector<uint8_t> data = random_bytes(200 + 50 * i, 100 + i);
                                   // A set top bit marks a Theora header packet, so without the
                                   // mask about half of these would not be treated as pictures.
                                   data[0] &= 0x7f;  // a picture packet, not a header
                                   packets.push_back(data);
                                 }
                                 // Packing them afresh gives each page a correct checksum, so the
                                 // noise reaches the Theora decoder instead of being dropped while
                                 // reading Ogg pages.
                                 return ogg_file(packets);
                               }}),
    [](const auto& info) { return test_name(info.param.name); });

}  // namespace
