// file_names_test.cpp — UTF-8 to Shift-JIS (CP932) names and the candidate list.

#include "platform/os/file_names.h"

#include <gtest/gtest.h>

namespace {

TEST(FileNames, JapaneseNameBecomesShiftJis) {
  EXPECT_EQ(utf8_to_shift_jis("音楽.ogg"), "\x89\xb9\x8a\x79.ogg");
  EXPECT_EQ(utf8_to_shift_jis("曲/ソ.wav"), "\x8b\xc8/\x83\x5c.wav");  // ソ ends in 0x5C, like '\'
}

TEST(FileNames, HalfWidthKatakanaIsOneByte) { EXPECT_EQ(utf8_to_shift_jis("ｱｲ"), "\xb1\xb2"); }

TEST(FileNames, WindowsCodePageExtensionsAreKnown) {
  // CP932 as Japanese Windows writes it: NEC circled digits and the full-width tilde.
  EXPECT_EQ(utf8_to_shift_jis("①"), "\x87\x40");
  EXPECT_EQ(utf8_to_shift_jis("～"), "\x81\x60");
  EXPECT_EQ(utf8_to_shift_jis("a\\b~c"), "a\\b~c");  // ASCII stays ASCII
}

TEST(FileNames, NotRepresentableIsEmpty) {
  EXPECT_EQ(utf8_to_shift_jis("😀.ogg"), "");
  EXPECT_EQ(utf8_to_shift_jis("한국어.ogg"), "");
  EXPECT_EQ(utf8_to_shift_jis("\xff\xfe.ogg"), "");  // not UTF-8
  EXPECT_EQ(utf8_to_shift_jis("\xe9\x9f"), "");      // cut UTF-8 sequence
  EXPECT_EQ(utf8_to_shift_jis(""), "");
}

TEST(FileNames, LongNamesConvertWhole) {
  std::string name, expected;
  for (int i = 0; i < 500; ++i) {
    name += "音a";
    expected += "\x89\xb9" "a";
  }
  EXPECT_EQ(utf8_to_shift_jis(name), expected);
}

TEST(FileNames, CandidatesAsciiOnlyOnce) {
  EXPECT_EQ(media_name_candidates("music/song.ogg"), std::vector<std::string>{"music/song.ogg"});
}

TEST(FileNames, CandidatesUtf8ThenShiftJis) {
  EXPECT_EQ(media_name_candidates("音楽.ogg"), (std::vector<std::string>{"音楽.ogg", "\x89\xb9\x8a\x79.ogg"}));
}

TEST(FileNames, CandidatesWithoutShiftJisForm) {
  EXPECT_EQ(media_name_candidates("😀.ogg"), std::vector<std::string>{"😀.ogg"});
  EXPECT_EQ(media_name_candidates(""), std::vector<std::string>{""});
}

}  // namespace
