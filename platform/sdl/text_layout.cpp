// text_layout.cpp — character decoding, widths, cutting and the log's wrapping (no SDL).
#include "platform/sdl/text_layout.h"

#include <algorithm>
#include <cstdio>

char32_t next_char(const std::string& text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  if (length == 0 || i + length > text.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
  for (int k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  i += length;
  return c;
}

int char_width(char32_t c) {
  return (c < 0x80 || (c >= 0xFF61 && c <= 0xFF9F)) ? kHalfWidthPixels : kFullWidthPixels;
}

std::string format_text(size_t limit, const char* format, va_list args) {
  // One byte beyond the limit is kept, so the cut can see whether it falls inside a character.
  std::vector<char> buffer(limit + 2);
  const int length = std::vsnprintf(buffer.data(), buffer.size(), format, args);
  if (length < 0) return {};
  size_t end = std::min(static_cast<size_t>(length), limit);
  if (static_cast<size_t>(length) > limit) {
    // Back over the continuation bytes of the character the limit cuts (three at most).
    const size_t cut = end;
    while (end > 0 && cut - end < 3 && (static_cast<unsigned char>(buffer[end]) & 0xC0) == 0x80) --end;
  }
  return std::string(buffer.data(), end);
}

std::vector<LogPiece> wrap_log_text(const std::string& text, int used_width, int row_width) {
  std::vector<LogPiece> pieces(1);
  int width = used_width;
  for (size_t i = 0; i < text.size();) {
    const size_t start = i;
    const char32_t c = next_char(text, i);
    if (c == '\n') {
      pieces.emplace_back();
      width = 0;
      continue;
    }
    const int w = char_width(c);
    if (width + w > row_width) {  // never split a character
      pieces.emplace_back();
      width = 0;
    }
    pieces.back().text.append(text, start, i - start);
    pieces.back().width += w;
    width += w;
  }
  return pieces;
}
