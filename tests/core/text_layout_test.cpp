// The text service's arithmetic: cutting over-long texts and wrapping the on-screen log.
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#include "platform/sdl/text_layout.h"

namespace {

std::string format(size_t limit, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = format_text(limit, fmt, args);
  va_end(args);
  return text;
}

bool whole_characters(const std::string& text) {
  for (size_t i = 0; i < text.size();)
    if (next_char(text, i) == 0xFFFD) return false;
  return true;
}

TEST(FormatText, OverLongTextsEndOnAWholeCharacter) {
  // A run of one character after an ASCII lead of every length modulo its size, so
  // that the limit falls at each byte of it in turn.
  const char* characters[] = {"é", "あ", "ｱ", "😀"};  // 2, 3, 3 and 4 bytes
  for (const size_t limit : {kMaxLogTextBytes, kMaxDrawTextBytes}) {
    for (const std::string character : characters) {
      for (size_t lead = 0; lead < 4; ++lead) {
        std::string text(lead, 'a');
        while (text.size() < limit + 8) text += character;
        const size_t whole = lead + (limit - lead) / character.size() * character.size();
        const std::string cut = format(limit, "%s", text.c_str());
        SCOPED_TRACE(std::to_string(limit) + " " + character + " after " + std::to_string(lead));
        EXPECT_EQ(cut, text.substr(0, whole));
        EXPECT_TRUE(whole_characters(cut));
      }
    }
  }
}

TEST(FormatText, TextsWithinTheLimitAreKeptWhole) {
  EXPECT_EQ(format(kMaxLogTextBytes, "[%d,%d,]\n", 312, 5), "[312,5,]\n");
  const std::string exact = std::string(kMaxLogTextBytes - 3, 'a') + "あ";
  EXPECT_EQ(format(kMaxLogTextBytes, "%s", exact.c_str()), exact);
  // Stray continuation bytes are not characters to keep whole: the cut backs over three at most.
  const std::string stray(kMaxLogTextBytes + 10, '\x80');
  EXPECT_EQ(format(kMaxLogTextBytes, "%s", stray.c_str()).size(), kMaxLogTextBytes - 3);
}

TEST(LogWrap, BreaksAtNewlinesAndBeforeACharacterThatWouldCrossTheEdge) {
  using Rows = std::vector<std::pair<std::string, int>>;  // (text, width) of each piece
  struct Case {
    const char* name;
    std::string text;
    int used_width;
    Rows rows;
  };
  const std::string x79(79, 'x'), x80(80, 'x');
  const Case cases[] = {
      {"short text", "abc", 0, {{"abc", 24}}},
      {"continues the row", "あa", 100, {{"あa", 24}}},
      {"newline ends the row", "abc\n", 0, {{"abc", 24}, {"", 0}}},
      {"lone newline", "\n", 100, {{"", 0}, {"", 0}}},
      {"newline inside", "ab\n\ncd", 0, {{"ab", 16}, {"", 0}, {"cd", 16}}},
      {"full row of half-width", x80 + "y", 0, {{x80, 640}, {"y", 8}}},
      {"wide character that would reach past the edge", x79 + "あ", 0, {{x79, 632}, {"あ", 16}}},
      {"wide character at the edge of a used row", "あい", 632, {{"", 0}, {"あい", 32}}},
      {"wide character that just fits", "あい", 624, {{"あ", 16}, {"い", 16}}},
      {"half-width katakana is half-width", "ｱｲ", 632, {{"ｱ", 8}, {"ｲ", 8}}},
      {"bad byte is a full-width mark", "\xff" "a", 0, {{"\xff" "a", 24}}},
      {"empty text", "", 300, {{"", 0}}},
  };
  for (const Case& c : cases) {
    Rows rows;
    for (const LogPiece& piece : wrap_log_text(c.text, c.used_width, 640)) rows.emplace_back(piece.text, piece.width);
    EXPECT_EQ(rows, c.rows) << c.name;
  }
}

}  // namespace
