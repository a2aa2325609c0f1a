// Movie playback through the platform calls into an offscreen target: the
// picture on the movie's clock, its sound, pausing with the window, stretched
// drawing, and the movie recorder's track.
#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include <SDL.h>

#include "movie/movie_track.h"
#include "platform/audio/mixer.h"
#include "platform/decode/movie_decode.h"
#include "platform/movie.h"
#include "platform/os/file_names.h"
#include "platform/sdl/movie/movie_player.h"
#include "platform/window.h"
#include "tests/movie/movie_test_support.h"

namespace {

constexpr int kStepMs = 5;
constexpr int kPatienceMs = 20000;  // a guard against hanging, far beyond any fixture's length
constexpr uint32_t kMagenta = 0xff00ff;
constexpr uint32_t kGreen = 0x00ff00;

class Playback : public testing::Test {
 protected:
  void SetUp() override { fake_window::open(); }
  void TearDown() override { fake_window::close(); }
};

// Draws the movie over the whole target and names the colour in the middle.
Hue draw_and_look(int image) {
  fake_window::fill(kMagenta);  // whatever the movie does not cover stays magenta
  EXPECT_EQ(draw_image_stretched(0, 0, kScreenWidth, kScreenHeight, image), 0);
  return hue_of_rgb(fake_window::pixel(kScreenWidth / 2, kScreenHeight / 2));
}

bool draw_until(int image, Hue wanted) {
  for (int waited = 0; waited < kPatienceMs; waited += kStepMs) {
    if (draw_and_look(image) == wanted) return true;
    SDL_Delay(kStepMs);
  }
  return false;
}

// The colours shown while drawing every few ms, each run of one colour once,
// until blue has been on screen for `after_blue_ms`.
std::vector<std::string> colours_until_blue_and(int image, int after_blue_ms) {
  std::vector<std::string> seen;
  int blue_for = -1;
  for (int waited = 0; waited < kPatienceMs && blue_for < after_blue_ms; waited += kStepMs) {
    const Hue hue = draw_and_look(image);
    if (seen.empty() || seen.back() != hue_name(hue)) seen.push_back(hue_name(hue));
    if (hue == Hue::kBlue || blue_for >= 0) blue_for += kStepMs;
    SDL_Delay(kStepMs);
  }
  return seen;
}

struct PlayCase {
  const char* file;
  bool sound;
};

void PrintTo(const PlayCase& c, std::ostream* out) { *out << c.file; }

class PlayMovie : public Playback, public testing::WithParamInterface<PlayCase> {};

TEST_P(PlayMovie, ShowsBlackThenEachPictureInTurnAndKeepsTheLastOne) {
  const int image = open_movie(fixture(GetParam().file).c_str());
  ASSERT_GE(image, 0);
  EXPECT_EQ(hue_name(draw_and_look(image)), hue_name(Hue::kBlack)) << "not started yet";
  const int holds_before = fake_window::holds();

  ASSERT_EQ(play_movie(image), 0);
  // Red for a second, blue for a second, then the end: blue stays.
  const std::vector<std::string> seen = colours_until_blue_and(image, 2000);
  EXPECT_EQ(seen, (std::vector<std::string>{"red", "blue"}));
  EXPECT_GT(fake_window::holds(), holds_before) << "drawing must hold while the window is inactive";

  const int voice = movie_sound_voice(image);
  if (GetParam().sound) {
    ASSERT_GE(voice, 0);
    EXPECT_FALSE(mixer_is_playing(voice)) << "the sound should have ended";
    EXPECT_GE(mixer_heard_frames(voice), kMixRate * 19 / 10) << "the sound track was not heard";
  } else {
    EXPECT_EQ(voice, -1);
  }

  // The picture fills the rectangle exactly: right and bottom edges excluded.
  fake_window::fill(kGreen);
  ASSERT_EQ(draw_image_stretched(10, 20, 330, 260, image), 0);
  const std::pair<int, int> inside[] = {{10, 20}, {329, 20}, {10, 259}, {329, 259}};
  const std::pair<int, int> outside[] = {{9, 20}, {10, 19}, {330, 20}, {329, 260}};
  for (auto [x, y] : inside) {
    EXPECT_EQ(hue_name(hue_of_rgb(fake_window::pixel(x, y))), hue_name(Hue::kBlue)) << x << "," << y;
  }
  for (auto [x, y] : outside) {
    EXPECT_EQ(fake_window::pixel(x, y), kGreen) << x << "," << y;
  }

  fake_window::fill(kMagenta);
  ASSERT_EQ(draw_image_stretched(0, 0, kScreenWidth, kScreenHeight, image), 0);
  const std::pair<int, int> corners[] = {{0, 0}, {639, 0}, {0, 479}, {639, 479}};
  for (auto [x, y] : corners) {
    EXPECT_EQ(hue_name(hue_of_rgb(fake_window::pixel(x, y))), hue_name(Hue::kBlue)) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PlayMovie,
                         testing::Values(PlayCase{"red_blue.mpg", true}, PlayCase{"red_blue_mpeg2.mpg", true},
                                         PlayCase{"red_blue.wmv", true}, PlayCase{"red_blue.ogv", true},
                                         PlayCase{"silent.mpg", false}, PlayCase{"silent.ogv", false}),
    [](const auto& info) { return test_name(info.param.file); });

class PauseMovie : public Playback, public testing::WithParamInterface<PlayCase> {};

TEST_P(PauseMovie, StandsStillWhileTheWindowIsInactive) {
  const int image = open_movie(fixture(GetParam().file).c_str());
  ASSERT_GE(image, 0);
  ASSERT_EQ(play_movie(image), 0);
  ASSERT_TRUE(draw_until(image, Hue::kRed));

  movie_set_window_active(false);
  const int voice = movie_sound_voice(image);
  if (voice >= 0) {
    EXPECT_FALSE(mixer_is_playing(voice));
  }
  SDL_Delay(1500);  // longer than the red second
  EXPECT_EQ(hue_name(draw_and_look(image)), hue_name(Hue::kRed)) << "the picture ran on while paused";

  movie_set_window_active(true);
  if (voice >= 0) {
    EXPECT_TRUE(mixer_is_playing(voice));
  }
  EXPECT_TRUE(draw_until(image, Hue::kBlue));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, PauseMovie,
                         testing::Values(PlayCase{"red_blue.ogv", true}, PlayCase{"red_blue.wmv", true},
                                         PlayCase{"silent.mpg", false}),
    [](const auto& info) { return test_name(info.param.file); });

TEST_F(Playback, EndingAllIsSafeTwiceAndRetiresTheHandles) {
  const int image = open_movie(fixture("red_blue.ogv").c_str());
  ASSERT_GE(image, 0);
  ASSERT_EQ(play_movie(image), 0);
  draw_and_look(image);
  movie_end_all();
  movie_end_all();
  EXPECT_EQ(draw_image_stretched(0, 0, kScreenWidth, kScreenHeight, image), -1);
  EXPECT_EQ(play_movie(image), -1);
}

// A picture the window still shows is painted again only where the window asks, the part cut
// from the same place in the picture; a stretched one is painted whole, as a stretched part
// would not round the same way.
struct PartCase {
  const char* name;
  SDL_Rect at;     // where the 640 x 480 picture is drawn
  SDL_Rect asked;  // what the window asks to be painted
  bool whole;      // painted whole anyway
};

TEST_F(Playback, AShownPictureIsPaintedOnlyWhereTheWindowAsks) {
  const PartCase cases[] = {
      {"unscaled over the window", {0, 0, 640, 480}, {100, 200, 50, 40}, false},
      {"unscaled, moved and cut by the edges", {30, -20, 640, 480}, {500, 400, 200, 100}, false},
      {"asked beyond the picture", {0, 0, 640, 480}, {600, 10, 100, 30}, false},
      {"shrunk", {10, 20, 320, 240}, {50, 50, 20, 20}, true},
      {"stretched", {-10, -10, 700, 500}, {300, 300, 8, 8}, true},
  };
  const int image = open_movie(fixture("pattern.mpg").c_str());
  ASSERT_GE(image, 0);
  ASSERT_EQ(play_movie(image), 0);
  for (int waited = 0; waited < 800; waited += kStepMs) {  // past its end: the last picture stays
    draw_and_look(image);
    SDL_Delay(kStepMs);
  }
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.name);
    fake_window::repaint_only(nullptr);
    fake_window::fill(kMagenta);
    ASSERT_EQ(draw_image_stretched(c.at.x, c.at.y, c.at.x + c.at.w, c.at.y + c.at.h, image), 0);
    std::vector<uint32_t> whole;
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) whole.push_back(fake_window::pixel(x, y));
    fake_window::repaint_only(&c.asked);
    fake_window::fill(kMagenta);
    ASSERT_EQ(draw_image_stretched(c.at.x, c.at.y, c.at.x + c.at.w, c.at.y + c.at.h, image), 0);
    int wrong = 0, distinct = 0;
    for (int y = 0; y < kScreenHeight; ++y)
      for (int x = 0; x < kScreenWidth; ++x) {
        const SDL_Point point{x, y};
        const uint32_t expected = c.whole || SDL_PointInRect(&point, &c.asked) ? whole[y * kScreenWidth + x] : kMagenta;
        if (fake_window::pixel(x, y) != expected) ++wrong;
        if (SDL_PointInRect(&point, &c.asked) && whole[y * kScreenWidth + x] != whole[0]) ++distinct;
      }
    EXPECT_EQ(wrong, 0) << "pixels other than the picture's own where asked, and magenta elsewhere";
    EXPECT_GT(distinct, 0) << "the asked part shows no detail that a misplaced part would change";
  }
  fake_window::repaint_only(nullptr);
}

// ---- The movie recorder's track --------------------------------------------------------------

struct TrackCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // name on disk, fixture copied there ("" = garbage)
  int result;
};

void PrintTo(const TrackCase& c, std::ostream* out) { *out << c.name; }

class MovieTrack : public Playback, public testing::WithParamInterface<TrackCase> {};

TEST_P(MovieTrack, OpensTheWmvOrElseTheMpgAndDrawsItOverTheWindow) {
  TempFolder folder;
  for (const auto& [name, source] : GetParam().files)
    write_file(folder.path + "/" + name,
               source.empty() ? std::vector<uint8_t>(4096, 0x5a) : read_file(fixture(source)));
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(folder.path);
  reset_movie_track();
  const MediaTrack track = movie_track();
  const int result = track.open_and_start();
  std::filesystem::current_path(previous);

  ASSERT_EQ(result, GetParam().result);
  if (result == -1) {
    EXPECT_EQ(fake_window::events(),
              (std::vector<std::string>{"log:動画ファイルが開けません\n", "present", "wait_key"}));
    return;
  }
  EXPECT_TRUE(fake_window::events().empty());
  track.drift_step();
  fake_window::fill(kMagenta);
  track.draw_media();  // started: the first picture, red, over all of the window
  for (auto [x, y] : {std::pair{0, 0}, {639, 0}, {0, 479}, {639, 479}, {320, 240}}) {
    EXPECT_EQ(hue_name(hue_of_rgb(fake_window::pixel(x, y))), hue_name(Hue::kRed)) << x << "," << y;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, MovieTrack,
    testing::Values(
        TrackCase{"wmv_name_holding_ogg_theora", {{"背景動画.wmv", "ogg_named.wmv"}}, 0},
        TrackCase{"wmv_before_mpg", {{"背景動画.wmv", "red_blue.wmv"}, {"背景動画.mpg", "cropped.ogv"}}, 0},
        TrackCase{"mpg_when_there_is_no_wmv", {{"背景動画.mpg", "red_blue.mpg"}}, 0},
        TrackCase{"mpg_when_the_wmv_is_broken", {{"背景動画.wmv", ""}, {"背景動画.mpg", "silent.mpg"}}, 0},
        TrackCase{"shift_jis_name", {{utf8_to_shift_jis("背景動画.wmv"), "red_blue.wmv"}}, 0},
        TrackCase{"neither", {}, -1},
        TrackCase{"both_broken", {{"背景動画.wmv", ""}, {"背景動画.mpg", "truncated_headers.wmv"}}, -1}),
    [](const auto& info) { return test_name(info.param.name); });

}  // namespace
