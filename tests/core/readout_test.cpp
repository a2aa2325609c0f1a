// Readouts and the clear as the window draws them, on SDL's dummy display: a readout, first
// drawn, kept or changing, is the same pixels as its glyphs copied one by one straight onto the back buffer
// (the way readouts were always drawn), a changed text is drawn anew, and the clear leaves nothing
// behind although it clears only what was drawn, nor when it leaves its work to a movie drawn
// over the window; and the screen, which each present gives only what changed, shows every frame.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_ttf.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "platform/draw.h"
#include "platform/sdl/font_lookup.h"
#include "platform/sdl/text_layout.h"
#include "platform/sdl/text_overlay.h"
#include "platform/sdl/video.h"
#include "tests/core/window_suite.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

using Pixels = std::vector<uint32_t>;  // 0x00RRGGBB, the whole back buffer

Pixels back_buffer() {
  Pixels pixels(static_cast<size_t>(kScreenWidth) * kScreenHeight);
  EXPECT_EQ(SDL_RenderReadPixels(video_renderer(), nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(), kScreenWidth * 4),
            0);
  for (uint32_t& pixel : pixels) pixel &= 0xFFFFFF;
  return pixels;
}

// The whole back buffer made black, as if nothing had been drawn since the window opened.
void blacken_back_buffer() {
  SDL_SetRenderDrawColor(video_renderer(), 0, 0, 0, 255);
  SDL_RenderClear(video_renderer());
  clear_screen();
  present();
}

// One frame drawn alone onto a back buffer made black whole beforehand: nothing can be left over.
Pixels drawn_alone(void (*draw)()) {
  SDL_SetRenderDrawColor(video_renderer(), 0, 0, 0, 255);
  SDL_RenderClear(video_renderer());
  clear_screen();
  draw();
  present();
  return back_buffer();
}

// What the screen shows, followed from a known start through the areas each present pushes to it.
struct Screen {
  Pixels pixels = back_buffer();
  // Takes in what the last present pushed; returns how many pixels that was.
  int64_t follow() {
    const Pixels now = back_buffer();
    int64_t pushed = 0;
    for (const SDL_Rect& area : video_last_shown())
      for (int y = area.y; y < area.y + area.h; ++y)
        for (int x = area.x; x < area.x + area.w; ++x, ++pushed)
          pixels[static_cast<size_t>(y) * kScreenWidth + x] = now[static_cast<size_t>(y) * kScreenWidth + x];
    return pushed;
  }
};

// The end of a frame as present() has it (the log drawn, unused readouts let go), without the blank.
void end_frame() { text_draw_log(); }

// One frame that clears and draws one readout; the back buffer after it.
Pixels frame_with(int x, int y, Color color, const std::string& text) {
  clear_screen();
  draw_text(x, y, color, "%s", text.c_str());
  Pixels pixels = back_buffer();
  end_frame();
  return pixels;
}

// The text drawn glyph by glyph straight onto the back buffer: each glyph of the bold face
// rendered white, then copied with the colour as modulation.
void draw_glyph_by_glyph(int x, int y, Color color, const std::string& text) {
  FontChoice choice;
  ASSERT_TRUE(find_default_font(choice));
  TTF_Font* font = TTF_OpenFontIndex(choice.file.c_str(), 16, choice.face);
  ASSERT_NE(font, nullptr);
  TTF_SetFontStyle(font, TTF_STYLE_BOLD);
  TTF_SetFontHinting(font, TTF_HINTING_MONO);
  for (size_t i = 0; i < text.size() && x < kScreenWidth;) {
    const char32_t c = next_char(text, i);
    if (SDL_Surface* glyph = TTF_RenderGlyph32_Solid(font, static_cast<Uint32>(c), SDL_Color{255, 255, 255, 255})) {
      SDL_Texture* texture = SDL_CreateTextureFromSurface(video_renderer(), glyph);
      SDL_SetTextureColorMod(texture, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
      const SDL_Rect at{x, y, glyph->w, glyph->h};
      SDL_RenderCopy(video_renderer(), texture, nullptr, &at);
      SDL_DestroyTexture(texture);
      SDL_FreeSurface(glyph);
    }
    x += char_width(c);
  }
  TTF_CloseFont(font);
}

class Readouts : public WindowSuite {
 protected:
  void SetUp() override {
    clear_screen();
    end_frame();
  }
};

struct ReadoutCase {
  const char* name;
  int x, y;
  Color color;
  const char* text;
};

TEST_F(Readouts, AreTheirGlyphsInExactlyTheirColourWhereverDrawn) {
  const ReadoutCase cases[] = {
      {"frame readout", 540, 450, 0x00FFFF, " 1234[ﾌﾚｰﾑ]"},
      {"fps readout", 540, 465, 0x00FFFF, "FPS[59.98]"},
      {"odd colour, full-width", 0, 0, 0x010203, "W@gj ノート − 音"},
      {"cut at the right edge", 620, 200, 0xFF8000, "ABCDEF"},
  };
  for (const ReadoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Pixels whole = frame_with(c.x, c.y, c.color, c.text);
    const Pixels kept = frame_with(c.x, c.y, c.color, c.text);  // the same text again: from the kept texture
    frame_with(c.x, c.y, c.color, "0");                            // changed: into the texture
    const Pixels changing = frame_with(c.x, c.y, c.color, c.text);  // changed again: glyph by glyph
    clear_screen();
    SDL_SetRenderDrawColor(video_renderer(), 0, 0, 0, 255);
    SDL_RenderClear(video_renderer());
    draw_glyph_by_glyph(c.x, c.y, c.color, c.text);
    const Pixels one_by_one = back_buffer();
    SDL_RenderClear(video_renderer());
    end_frame();

    size_t coloured = 0, other = 0;
    for (uint32_t pixel : whole) {
      if (pixel == c.color) ++coloured;
      else if (pixel != 0) ++other;
    }
    EXPECT_GT(coloured, 0u);
    EXPECT_EQ(other, 0u) << "pixels neither black nor the readout's colour";
    EXPECT_TRUE(whole == one_by_one) << "the readout differs from its glyphs drawn one at a time";
    EXPECT_TRUE(kept == whole) << "the kept readout differs from the one first drawn";
    EXPECT_TRUE(changing == whole) << "a readout changing every frame differs from the one first drawn";
  }
}

TEST_F(Readouts, AChangedTextIsDrawnAnew) {
  const Pixels seven = frame_with(540, 450, 0x00FFFF, "    7[ﾌﾚｰﾑ]");
  const Pixels eight = frame_with(540, 450, 0x00FFFF, "    8[ﾌﾚｰﾑ]");
  const Pixels longer = frame_with(540, 450, 0x00FFFF, "   88[ﾌﾚｰﾑ]");
  const Pixels seven_again = frame_with(540, 450, 0x00FFFF, "    7[ﾌﾚｰﾑ]");
  EXPECT_FALSE(seven == eight);
  EXPECT_FALSE(eight == longer);
  EXPECT_TRUE(seven == seven_again);
}

TEST_F(Readouts, TheClearLeavesNothingOfWhatWasDrawn) {
  const Pixels black(static_cast<size_t>(kScreenWidth) * kScreenHeight, 0);
  struct Drawing {
    const char* name;
    void (*draw)();
  };
  // Each alone, far from the others, so that no other drawing's area covers it; the log last, as it stays.
  const Drawing drawings[] = {
      {"filled box", [] { draw_box(10, 300, 200, 320, 0xFF0000, 1); }},
      {"box outline", [] { draw_box(400, 20, 500, 60, 0x00FF00, 0); }},
      {"readout", [] { draw_text(200, 200, 0x00FFFF, "%5d", 1); }},
      {"readout partly off the screen", [] { draw_text(600, 470, 0xFFFFFF, "corner"); }},
      {"log row", [] { log_print("a row of the log"); }},
  };
  for (const Drawing& d : drawings) {
    SCOPED_TRACE(d.name);
    d.draw();
    end_frame();  // draws the log
    EXPECT_FALSE(back_buffer() == black);
    clear_screen();
    EXPECT_TRUE(back_buffer() == black);
  }
}

// A movie picture as the movie player draws it: an opaque texture without blending, stretched over
// `at`, reported as a cover. Each row a different colour, so a stretch or a stale row shows. `tint`
// tells two pictures apart. Drawn `as_new`, it is a content the back buffer cannot hold yet;
// otherwise it is the same content as the last time with that tint. As in the player, an unscaled
// picture (`at` of its own size) is painted only where the window asks, a stretched one whole if
// anywhere. Returns what the window asked for.
SDL_Rect draw_movie_picture(const SDL_Rect& at, uint32_t tint = 0, bool as_new = true, bool unscaled = false) {
  const int width = unscaled ? at.w : 64, height = unscaled ? at.h : 48;
  static uint64_t kept_content[2] = {video_new_content(), video_new_content()};
  SDL_Texture* texture =
      SDL_CreateTexture(video_renderer(), SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
  EXPECT_NE(texture, nullptr);
  if (!texture) return SDL_Rect{};
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      pixels[static_cast<size_t>(y) * width + x] = 0x203040u + static_cast<uint32_t>(y % 48 * 0x030201 + x % 64) + tint;
  SDL_UpdateTexture(texture, nullptr, pixels.data(), width * 4);
  SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_NONE);
  SDL_SetTextureScaleMode(texture, SDL_ScaleModeNearest);
  const SDL_Rect repaint = video_begin_cover(at, as_new ? video_new_content() : kept_content[tint ? 1 : 0]);
  if (SDL_RectEquals(&repaint, &at) || (!unscaled && !SDL_RectEmpty(&repaint))) {
    SDL_RenderCopy(video_renderer(), texture, nullptr, &at);
  } else if (!SDL_RectEmpty(&repaint)) {
    const SDL_Rect part{repaint.x - at.x, repaint.y - at.y, repaint.w, repaint.h};
    SDL_RenderCopy(video_renderer(), texture, &part, &repaint);
  }
  SDL_DestroyTexture(texture);
  return repaint;
}

constexpr SDL_Rect kWholeWindow{0, 0, kScreenWidth, kScreenHeight};

// Frames of a recorder's loop over a movie: what each frame draws after its clear.
struct MovieFrame {
  const char* name;
  void (*draw)();
};

TEST_F(Readouts, AClearLeftToTheMovieLeavesNothingBehind) {
  const MovieFrame frames[] = {
      {"movie and readouts", [] {
         draw_movie_picture(kWholeWindow);
         draw_text(540, 450, 0x00FFFF, "%5d[ﾌﾚｰﾑ]", 12);
         draw_text(540, 465, 0x00FFFF, "FPS[59.98]");
       }},
      {"the same again", [] {
         draw_movie_picture(kWholeWindow);
         draw_text(540, 450, 0x00FFFF, "%5d[ﾌﾚｰﾑ]", 12);
         draw_text(540, 465, 0x00FFFF, "FPS[59.98]");
       }},
      {"movie over part of the window", [] { draw_movie_picture(SDL_Rect{10, 20, 320, 240}); }},
      {"movie again over all of it", [] { draw_movie_picture(kWholeWindow); }},
      {"a box before the movie", [] {
         draw_box(100, 100, 200, 150, 0xFF0000, 1);
         draw_movie_picture(SDL_Rect{300, 0, 340, 480});
       }},
      {"movie, then nothing drawn", [] { draw_movie_picture(kWholeWindow); }},
      {"nothing drawn after the movie", [] {}},
      {"movie, then the movie has ended", [] { draw_movie_picture(kWholeWindow); }},
      {"a readout alone", [] { draw_text(540, 450, 0x00FFFF, "%5d[ﾌﾚｰﾑ]", 13); }},
      {"movie, then a box alone", [] { draw_movie_picture(kWholeWindow); }},
      {"a green box alone", [] { draw_box(10, 10, 60, 30, 0x00FF00, 1); }},
  };
  // Each frame drawn alone onto a back buffer made black whole beforehand: nothing can be left over.
  std::vector<Pixels> fresh;
  for (const MovieFrame& frame : frames) fresh.push_back(drawn_alone(frame.draw));
  blacken_back_buffer();
  Screen screen;
  // The frames one after the other, as the loop draws them, each twice so that it also follows itself.
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(frames[i].name);
    for (int time = 0; time < 2; ++time) {
      clear_screen();
      frames[i].draw();
      present();
      EXPECT_TRUE(back_buffer() == fresh[i]) << "pixels of an earlier frame left, or the frame drawn wrong";
      screen.follow();
      EXPECT_TRUE(screen.pixels == fresh[i]) << "the screen was not given all that changed";
    }
  }
}

// A picture that stays from one frame to the next is painted again only where something was
// drawn or cleared over it since, and the back buffer is then what the frame drawn whole onto
// black gives: nothing of the earlier frames is left, nothing of the picture is missing.
bool kept = false;  // whether the pictures below are drawn as the same content each frame
SDL_Rect last_area{}, last_repaint{};
void picture(const SDL_Rect& at, uint32_t tint = 0) {
  last_area = at;
  last_repaint = draw_movie_picture(at, tint, !kept, true);
}
void readouts(int frame) {
  draw_text(540, 450, 0x00FFFF, "%5d[ﾌﾚｰﾑ]", frame);
  draw_text(540, 465, 0x00FFFF, "FPS[59.98]");
}

enum class Repaint { kWhole, kNothing, kReadoutCorner };

struct KeptFrame {
  const char* name;
  void (*draw)();
  Repaint repaint;  // what of the picture the frame paints
};

TEST_F(Readouts, AKeptPictureIsPaintedAgainOnlyWhereDrawnOver) {
  const SDL_Rect readout_corner{540, 450, 100, 30};
  const KeptFrame frames[] = {
      {"first picture and readouts", [] { picture(kWholeWindow); readouts(12); }, Repaint::kWhole},
      {"the same frame again", [] { picture(kWholeWindow); readouts(12); }, Repaint::kReadoutCorner},
      {"a readout changed", [] { picture(kWholeWindow); readouts(13); }, Repaint::kReadoutCorner},
      {"no readouts", [] { picture(kWholeWindow); }, Repaint::kReadoutCorner},
      {"nothing drawn over it since", [] { picture(kWholeWindow); }, Repaint::kNothing},
      {"a new picture", [] { picture(kWholeWindow, 0x100000); readouts(14); }, Repaint::kWhole},
      {"the first picture back", [] { picture(kWholeWindow); readouts(15); }, Repaint::kWhole},
      {"a box before the picture", [] {
         draw_box(100, 100, 200, 150, 0xFF0000, 1);
         picture(kWholeWindow);
       }, Repaint::kWhole},
      {"the picture over part of the window", [] { picture(SDL_Rect{10, 20, 320, 240}); }, Repaint::kWhole},
      {"the same part again", [] { picture(SDL_Rect{10, 20, 320, 240}); }, Repaint::kNothing},
      {"a box over the part", [] {
         picture(SDL_Rect{10, 20, 320, 240});
         draw_box(300, 200, 400, 300, 0x00FF00, 1);
       }, Repaint::kNothing},
      {"the box cleared from under the part", [] { picture(SDL_Rect{10, 20, 320, 240}); }, Repaint::kWhole},
      {"back over all of the window", [] { picture(kWholeWindow); readouts(16); }, Repaint::kWhole},
      {"after the window's surface was made anew", [] {
         SDL_Event resized{};
         resized.type = SDL_WINDOWEVENT;
         resized.window.event = SDL_WINDOWEVENT_SIZE_CHANGED;
         resized.window.windowID = SDL_GetWindowID(video_window());
         resized.window.data1 = kScreenWidth;
         resized.window.data2 = kScreenHeight;
         SDL_PushEvent(&resized);
         handle_pending_events();
         picture(kWholeWindow);
         readouts(16);
       }, Repaint::kWhole},
  };
  // No log left by the tests before: it is drawn over the picture at every present.
  text_end();
  ASSERT_EQ(text_start(), 0);
  std::vector<Pixels> fresh;
  kept = false;
  for (const KeptFrame& frame : frames) fresh.push_back(drawn_alone(frame.draw));
  blacken_back_buffer();
  Screen screen;
  kept = true;
  for (size_t i = 0; i < std::size(frames); ++i) {
    SCOPED_TRACE(frames[i].name);
    clear_screen();
    frames[i].draw();
    present();
    EXPECT_TRUE(back_buffer() == fresh[i]) << "pixels of an earlier frame left, or the frame drawn wrong";
    const int64_t pushed = screen.follow();
    EXPECT_TRUE(screen.pixels == fresh[i]) << "the screen was not given all that changed";
    // A picture that stays costs the screen only what is drawn over it (a box, the readouts).
    if (frames[i].repaint != Repaint::kWhole) {
      EXPECT_LE(pushed, kScreenWidth * kScreenHeight / 16) << "pixels pushed to the screen";
    }
    SDL_Rect inside{};
    switch (frames[i].repaint) {
      case Repaint::kWhole:
        EXPECT_TRUE(SDL_RectEquals(&last_repaint, &last_area)) << "a new picture, place or back buffer is painted whole";
        break;
      case Repaint::kNothing: EXPECT_TRUE(SDL_RectEmpty(&last_repaint)) << "painted again with nothing over it"; break;
      case Repaint::kReadoutCorner:
        EXPECT_FALSE(SDL_RectEmpty(&last_repaint));
        EXPECT_TRUE(SDL_IntersectRect(&last_repaint, &readout_corner, &inside) &&
                    SDL_RectEquals(&inside, &last_repaint))
            << "more than the readouts' corner painted again: " << last_repaint.x << "," << last_repaint.y << " "
            << last_repaint.w << "x" << last_repaint.h;
        break;
    }
  }
}

}  // namespace
