// text.cpp — the default font, formatted text and the on-screen log.
//
// The font is "ＭＳ ゴシック" or the nearest Japanese monospaced font the system has
// (find_default_font, font_lookup.h). Glyphs are drawn without anti-aliasing in 8-pixel (half-width) or
// 16-pixel (full-width) cells. Readouts use a bold face; the log a regular
// one with a one-pixel black outline. Glyph textures and log rows are cached,
// and so is each readout as a whole (by place and colour): a readout whose
// text has not changed since the last frame is one texture copy. A readout
// whose text changes frame after frame (the frame counter) is drawn glyph by
// glyph straight onto the target instead: rendered into its texture, it would
// be replaced at the next frame.
#include <SDL_ttf.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <SDL.h>

#include "platform/sdl/font_lookup.h"
#include "platform/sdl/text_layout.h"
#include "platform/sdl/text_overlay.h"
#include "platform/sdl/video.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

constexpr int kFontPixels = 16;
constexpr int kRowHeight = 16;
constexpr int kVisibleRows = kScreenHeight / kRowHeight;  // 30

TTF_Font* regular_font = nullptr;  // the log: weight 400
TTF_Font* bold_font = nullptr;     // readouts: weight 600
std::unordered_map<char32_t, SDL_Texture*> bold_glyphs;

struct LogRow {
  std::string text;
  int width = 0;
  SDL_Texture* texture = nullptr;  // rendered with its outline; null until drawn or after a change
};
std::deque<LogRow> log_rows;
bool log_has_text = false;

// A readout drawn at one place in one colour, kept as one texture of its glyphs.
struct Readout {
  std::string text;                // as last drawn
  SDL_Texture* texture = nullptr;  // the glyphs in their colour on transparent; null if it could not be made
  bool rendered = false;           // the texture holds `text`
  bool changing = false;           // the text was new at the last draw
  int width = 0, height = 0;       // the part of the texture the text covers
  bool used = false;               // drawn since the last present; the others are dropped there
};
using ReadoutPlace = std::tuple<int, int, Color>;  // x, y, colour
std::map<ReadoutPlace, Readout> readouts;

TTF_Font* open_font(const FontChoice& choice, int style) {
  TTF_Font* font = TTF_OpenFontIndex(choice.file.c_str(), kFontPixels, choice.face);
  if (!font) return nullptr;
  TTF_SetFontStyle(font, style);
  TTF_SetFontHinting(font, TTF_HINTING_MONO);
  return font;
}

SDL_Surface* render_glyph(TTF_Font* font, char32_t c, SDL_Color color) {
  return TTF_RenderGlyph32_Solid(font, static_cast<Uint32>(c), color);
}

SDL_Texture* bold_glyph(char32_t c) {
  auto found = bold_glyphs.find(c);
  if (found != bold_glyphs.end()) return found->second;
  SDL_Texture* texture = nullptr;
  if (SDL_Surface* surface = render_glyph(bold_font, c, SDL_Color{255, 255, 255, 255})) {
    texture = SDL_CreateTextureFromSurface(video_renderer(), surface);
    SDL_FreeSurface(surface);
  }
  bold_glyphs[c] = texture;  // a glyph that failed stays null and is skipped
  return texture;
}

// A row of the log: black glyphs at the eight one-pixel offsets, then white on top.
SDL_Texture* render_log_row(const std::string& text, int width) {
  SDL_Surface* row = SDL_CreateRGBSurfaceWithFormat(0, width + 2, kRowHeight + 2, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!row) return nullptr;
  SDL_FillRect(row, nullptr, SDL_MapRGBA(row->format, 0, 0, 0, 0));
  const SDL_Color black{0, 0, 0, 255}, white{255, 255, 255, 255};
  for (int pass = 0; pass < 2; ++pass) {
    int x = 1;
    for (size_t i = 0; i < text.size();) {
      const char32_t c = next_char(text, i);
      SDL_Surface* glyph = render_glyph(regular_font, c, pass == 0 ? black : white);
      if (glyph) {
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            if ((pass == 0) == (dx == 0 && dy == 0)) continue;
            SDL_Rect at{x + dx, 1 + dy, glyph->w, glyph->h};
            SDL_BlitSurface(glyph, nullptr, row, &at);
          }
        SDL_FreeSurface(glyph);
      }
      x += char_width(c);
    }
  }
  SDL_Texture* texture = SDL_CreateTextureFromSurface(video_renderer(), row);
  SDL_FreeSurface(row);
  if (texture) SDL_SetTextureBlendMode(texture, SDL_BLENDMODE_BLEND);
  return texture;
}

struct PlacedGlyph {
  SDL_Texture* texture;
  SDL_Rect at;  // from the readout's top-left corner
};

// The glyphs of a text as draw_text lays them out from x, clipped at the screen's right edge.
std::vector<PlacedGlyph> lay_out(const std::string& text, int x) {
  std::vector<PlacedGlyph> glyphs;
  int screen_width = 0, screen_height = 0;
  screen_size(screen_width, screen_height);
  for (size_t i = 0, left = 0; i < text.size() && x + static_cast<int>(left) < screen_width;) {
    const char32_t c = next_char(text, i);
    if (SDL_Texture* glyph = bold_glyph(c)) {
      int w = 0, h = 0;
      SDL_QueryTexture(glyph, nullptr, nullptr, &w, &h);
      glyphs.push_back({glyph, SDL_Rect{static_cast<int>(left), 0, w, h}});
    }
    left += static_cast<size_t>(char_width(c));
  }
  return glyphs;
}

// Each glyph in the colour, copied at (x, y) of the target as draw_text always did (colour
// modulation of a white glyph: exactly the colour where the glyph is opaque).
void copy_glyphs(const std::vector<PlacedGlyph>& glyphs, int x, int y, Color color) {
  for (const PlacedGlyph& g : glyphs) {
    SDL_SetTextureColorMod(g.texture, (color >> 16) & 0xFF, (color >> 8) & 0xFF, color & 0xFF);
    const SDL_Rect at{x + g.at.x, y + g.at.y, g.at.w, g.at.h};
    SDL_RenderCopy(video_renderer(), g.texture, nullptr, &at);
  }
}

// The readout's text laid out from x: its glyphs, and its width and height.
std::vector<PlacedGlyph> measure_readout(Readout& readout, const std::string& text, int x) {
  std::vector<PlacedGlyph> glyphs = lay_out(text, x);
  readout.width = readout.height = 0;
  for (const PlacedGlyph& g : glyphs) {
    readout.width = std::max(readout.width, g.at.x + g.at.w);
    readout.height = std::max(readout.height, g.at.h);
  }
  readout.text = text;
  return glyphs;
}

// Renders the readout's glyphs into its texture.
void render_readout(Readout& readout, const std::vector<PlacedGlyph>& glyphs, Color color) {
  SDL_Renderer* renderer = video_renderer();
  const int width = readout.width, height = readout.height;
  readout.rendered = false;
  if (width == 0 || height == 0) return;
  int texture_w = 0, texture_h = 0;
  if (readout.texture) SDL_QueryTexture(readout.texture, nullptr, nullptr, &texture_w, &texture_h);
  if (texture_w < width || texture_h < height) {
    if (readout.texture) SDL_DestroyTexture(readout.texture);
    // Room for a few more characters, so a readout that grows is not made again at once.
    readout.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET,
                                        width + 4 * kFontPixels, height);
    if (!readout.texture) return;
    SDL_SetTextureBlendMode(readout.texture, SDL_BLENDMODE_BLEND);
  }
  SDL_Texture* target = SDL_GetRenderTarget(renderer);
  if (SDL_SetRenderTarget(renderer, readout.texture) != 0) {
    SDL_DestroyTexture(readout.texture);
    readout.texture = nullptr;
    return;
  }
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
  SDL_RenderClear(renderer);
  copy_glyphs(glyphs, 0, 0, color);
  SDL_SetRenderTarget(renderer, target);
  readout.rendered = true;
}

void drop_unused_readouts() {
  for (auto it = readouts.begin(); it != readouts.end();) {
    if (it->second.used) {
      it->second.used = false;
      ++it;
      continue;
    }
    if (it->second.texture) SDL_DestroyTexture(it->second.texture);
    it = readouts.erase(it);
  }
}

void drop_row_texture(LogRow& row) {
  if (row.texture) SDL_DestroyTexture(row.texture);
  row.texture = nullptr;
}

void new_log_row() {
  if (static_cast<int>(log_rows.size()) == kVisibleRows) {
    drop_row_texture(log_rows.front());
    log_rows.pop_front();
  }
  log_rows.emplace_back();
}

void append_to_log(const std::string& text) {
  if (log_rows.empty()) log_rows.emplace_back();
  const std::vector<LogPiece> pieces = wrap_log_text(text, log_rows.back().width, kScreenWidth);
  for (size_t p = 0; p < pieces.size(); ++p) {
    if (p > 0) new_log_row();
    if (pieces[p].text.empty()) continue;
    LogRow& row = log_rows.back();
    row.text += pieces[p].text;
    row.width += pieces[p].width;
    drop_row_texture(row);
  }
  if (!text.empty()) log_has_text = true;
}

}  // namespace

int text_start() {
  if (TTF_Init() != 0) {
    std::fprintf(stderr, "recorder: cannot start the font renderer: %s\n", TTF_GetError());
    return -1;
  }
  FontChoice font;
  if (!find_default_font(font)) {
    std::fprintf(stderr, "recorder: no usable font: install a Japanese monospaced font (fonts-ipafont-gothic)\n");
    return -1;
  }
  regular_font = open_font(font, TTF_STYLE_NORMAL);
  bold_font = open_font(font, TTF_STYLE_BOLD);
  if (!regular_font || !bold_font) {
    std::fprintf(stderr, "recorder: cannot open the font %s: %s\n", font.file.c_str(), TTF_GetError());
    text_end();
    return -1;
  }
  return 0;
}

void text_end() {
  for (auto& glyph : bold_glyphs)
    if (glyph.second) SDL_DestroyTexture(glyph.second);
  bold_glyphs.clear();
  for (auto& readout : readouts)
    if (readout.second.texture) SDL_DestroyTexture(readout.second.texture);
  readouts.clear();
  for (LogRow& row : log_rows) drop_row_texture(row);
  log_rows.clear();
  log_has_text = false;
  if (regular_font) TTF_CloseFont(regular_font);
  if (bold_font) TTF_CloseFont(bold_font);
  regular_font = bold_font = nullptr;
  if (TTF_WasInit()) TTF_Quit();
}

Color make_color(int red, int green, int blue) {
  return (static_cast<Color>(red & 0xFF) << 16) | (static_cast<Color>(green & 0xFF) << 8) |
         static_cast<Color>(blue & 0xFF);
}

int draw_text(int x, int y, Color color, const char* format, ...) {
  SDL_Renderer* renderer = video_renderer();
  if (!renderer || !bold_font) return -1;
  hold_while_inactive();
  va_list args;
  va_start(args, format);
  const std::string text = format_text(kMaxDrawTextBytes, format, args);
  va_end(args);
  Readout& readout = readouts[ReadoutPlace{x, y, color}];
  readout.used = true;
  const bool changed = readout.text != text;
  if (changed && readout.changing) {  // new again: straight onto the target, the texture left stale
    const std::vector<PlacedGlyph> glyphs = measure_readout(readout, text, x);
    readout.rendered = false;
    video_note_drawn(SDL_Rect{x, y, readout.width, readout.height});
    copy_glyphs(glyphs, x, y, color);
    return 0;
  }
  readout.changing = changed;
  if (changed || !readout.rendered) render_readout(readout, measure_readout(readout, text, x), color);
  if (!readout.rendered) return 0;  // nothing to draw (no glyphs), or the texture could not be made
  const SDL_Rect part{0, 0, readout.width, readout.height};
  const SDL_Rect at{x, y, readout.width, readout.height};
  video_note_drawn(at);
  SDL_RenderCopy(renderer, readout.texture, &part, &at);
  return 0;
}

int log_print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = format_text(kMaxLogTextBytes, format, args);
  va_end(args);
  append_to_log(text);
  return 0;
}

void text_draw_log() {
  drop_unused_readouts();
  SDL_Renderer* renderer = video_renderer();
  if (!renderer || !regular_font || !log_has_text) return;
  for (size_t i = 0; i < log_rows.size(); ++i) {
    LogRow& row = log_rows[i];
    if (row.text.empty()) continue;
    if (!row.texture) row.texture = render_log_row(row.text, row.width);
    if (!row.texture) continue;
    SDL_Rect at{-1, static_cast<int>(i) * kRowHeight - 1, row.width + 2, kRowHeight + 2};
    video_note_drawn(at);
    SDL_RenderCopy(renderer, row.texture, nullptr, &at);
  }
}
