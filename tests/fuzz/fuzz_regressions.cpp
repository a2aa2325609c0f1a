// fuzz_regressions.cpp — every input kept in tests/fuzz/corpus-regressions
// through both entry points, so the ordinary test run replays them: the
// hostile files of hostile_test.cpp as bytes (hostile-*), a few small valid
// files (seed-*), and whatever crashes, hangs and sanitizer reports the fuzz
// targets find, after the fix.
// With the same checks as the fuzz targets: a failed sound decode leaves
// nothing behind, a good one holds whole stereo frames, and a movie gives
// -1 or at most the pictures asked for. A hang shows as the CTest timeout.
// Each input goes in as found (named after what it did, e.g.
// crash-theora-offset.ogv); the fix it needed is told in the change that adds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/decode/movie_decode.h"
#include "platform/decode/sound_decode.h"

#ifndef FUZZ_REGRESSIONS_DIR
#error "FUZZ_REGRESSIONS_DIR must name tests/fuzz/corpus-regressions"
#endif

namespace {

std::vector<std::string> regression_files() {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(FUZZ_REGRESSIONS_DIR)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(FUZZ_REGRESSIONS_DIR))
    if (entry.is_regular_file() && entry.path().filename().string()[0] != '.') files.push_back(entry.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FuzzRegressions, SoundDecodeKeepsItsPromises) {
  const std::vector<std::string> files = regression_files();
  ASSERT_FALSE(files.empty()) << "no inputs in " << FUZZ_REGRESSIONS_DIR;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    std::ifstream in(file, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> pcm;
    if (decode_sound_memory(bytes.data(), bytes.size(), pcm)) {
      EXPECT_FALSE(pcm.empty());
      EXPECT_EQ(pcm.size() % 2, 0u);
    } else {
      EXPECT_TRUE(pcm.empty());
    }
  }
}

TEST(FuzzRegressions, MovieDecodeKeepsItsPromises) {
  const std::vector<std::string> files = regression_files();
  ASSERT_FALSE(files.empty()) << "no inputs in " << FUZZ_REGRESSIONS_DIR;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const int pictures = movie_decode_file(file, 3);
    EXPECT_GE(pictures, -1);
    EXPECT_LE(pictures, 3);
  }
}

}  // namespace
