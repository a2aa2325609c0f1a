// text_layout.h — the text service's arithmetic, kept apart from SDL so it can be tested alone.
//
// Texts are UTF-8. On screen a half-width character (ASCII, half-width katakana)
// takes 8 pixels and any other 16, as on a Shift-JIS screen. Formatting cuts an
// over-long text before the character that would not fit whole; the log's rows
// break at "\n" and before a character that would cross the right edge.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

constexpr int kHalfWidthPixels = 8, kFullWidthPixels = 16;
constexpr size_t kMaxDrawTextBytes = 2047, kMaxLogTextBytes = 1023;

char32_t next_char(const std::string& text, size_t& i);  // decodes one character at i and moves past it; bad bytes give U+FFFD one at a time
int char_width(char32_t c);                               // 8 or 16 pixels
std::string format_text(size_t limit, const char* format, va_list args);  // printf, at most limit bytes, ending on a whole character

// A text added to the log, as rows: the first piece continues the current row (already
// used_width pixels wide), each later one starts a new row. "\n" ends a row; a character
// that would reach past row_width goes whole to the next row.
struct LogPiece {
  std::string text;
  int width = 0;
};
std::vector<LogPiece> wrap_log_text(const std::string& text, int used_width, int row_width);
