// hostile_test.cpp — hand-made hostile files through decode_sound_file and
// movie_decode_file: each must fail cleanly (false / -1), or play its
// pictures when only the movie's sound is broken or the picture is merely
// odd. Runs under the sanitizer build too, where a stray read or leak fails it.
//
// The cases here are the ones tests/sound and tests/movie do not already
// make: Ogg Vorbis headers with no audio after them, lengths inside the
// Vorbis and Theora headers that overflow, Theora frame sizes of 0, 100000 x
// 100000 and the largest the header holds, pictures inside and outside their
// coded frame, a concat playlist posing as a movie, and an unreadable movie
// file. Most are a real seed file (make_seeds.sh) with a few header bytes
// patched and the Ogg page checksum set again, so that only the patched
// field is wrong.
#include <gtest/gtest.h>
#include <ogg/ogg.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "platform/decode/movie_decode.h"
#include "platform/decode/sound_decode.h"
#include "tests/temp_folder.h"

#ifndef FUZZ_SEEDS_DIR
#error "FUZZ_SEEDS_DIR must name the folder make_seeds.sh fills"
#endif

namespace {

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::string& path, const std::string& text) { write_bytes(path, Bytes(text.begin(), text.end())); }

Bytes seed(const std::string& name) {
  const std::string path = std::string(FUZZ_SEEDS_DIR) + "/" + name;
  Bytes bytes = read_bytes(path);
  EXPECT_FALSE(bytes.empty()) << "missing seed " << path << " (run through ctest, or tests/fuzz/make_seeds.sh)";
  return bytes;
}

// ---- Ogg pages ----------------------------------------------------------------

struct Page {
  Bytes header, body;
  long serial() const { return static_cast<long>(header[14] | header[15] << 8 | header[16] << 16 | uint32_t{header[17]} << 24); }
  bool begins_stream() const { return (header[5] & 0x02) != 0; }
  bool body_starts(const char* magic, size_t length) const {
    return body.size() >= length && std::memcmp(body.data(), magic, length) == 0;
  }
  int64_t granule() const {
    int64_t value = 0;
    for (int i = 13; i >= 6; --i) value = value << 8 | header[i];
    return value;
  }
};

std::vector<Page> split_pages(const Bytes& file) {
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buffer = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::memcpy(buffer, file.data(), file.size());
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  std::vector<Page> pages;
  ogg_page page;
  while (ogg_sync_pageout(&sync, &page) == 1)
    pages.push_back({Bytes(page.header, page.header + page.header_len), Bytes(page.body, page.body + page.body_len)});
  ogg_sync_clear(&sync);
  return pages;
}

// The pages back to a file, each with its checksum computed afresh.
Bytes join_pages(std::vector<Page> pages) {
  Bytes file;
  for (Page& p : pages) {
    ogg_page page{p.header.data(), static_cast<long>(p.header.size()), p.body.data(), static_cast<long>(p.body.size())};
    ogg_page_checksum_set(&page);
    file.insert(file.end(), p.header.begin(), p.header.end());
    file.insert(file.end(), p.body.begin(), p.body.end());
  }
  return file;
}

// The page whose body starts with the given header packet magic; fails the test when there is none.
Page* page_starting(std::vector<Page>& pages, const char* magic, size_t length) {
  for (Page& p : pages)
    if (p.body_starts(magic, length)) return &p;
  ADD_FAILURE() << "no page starts with the packet looked for";
  return nullptr;
}

void put_be(Bytes& bytes, size_t at, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) bytes.at(at + i) = static_cast<uint8_t>(value >> (8 * (count - 1 - i)));
}

// The Theora identification header of the seed movie (64 x 48, 4:2:0) with
// its frame fields replaced: coded size in macroblocks (16 bits each),
// picture size in pixels (24 bits each), picture offset (8 bits each; the
// vertical one counts from the bottom), and the 2-bit pixel format (0 4:2:0,
// 2 4:2:2, 3 4:4:4) in the header's last byte.
struct FrameSize {
  uint32_t blocks_wide, blocks_high, picture_width, picture_height, offset_x = 0, offset_y = 0, pixel_format = 0;
};

Bytes theora_with_frame(const FrameSize& size) {
  std::vector<Page> pages = split_pages(seed("movie/theora_vorbis.ogv"));
  Page* id = page_starting(pages, "\x80theora", 7);
  if (!id) return {};
  put_be(id->body, 10, size.blocks_wide, 2);
  put_be(id->body, 12, size.blocks_high, 2);
  put_be(id->body, 14, size.picture_width, 3);
  put_be(id->body, 17, size.picture_height, 3);
  put_be(id->body, 20, size.offset_x, 1);
  put_be(id->body, 21, size.offset_y, 1);
  id->body.at(41) = static_cast<uint8_t>((id->body.at(41) & ~0x18) | size.pixel_format << 3);
  return join_pages(pages);
}

// A comment header (Vorbis or Theora: both start with the vendor string's
// 32-bit length) whose vendor length claims 4 GiB.
Bytes comment_length_overflow(const std::string& name, const char* magic) {
  std::vector<Page> pages = split_pages(seed(name));
  Page* comment = page_starting(pages, magic, 7);
  if (!comment) return {};
  for (size_t i = 7; i < 11; ++i) comment->body.at(i) = 0xFF;
  return join_pages(pages);
}

// The file with the Vorbis stream's audio pages left out (header pages carry
// granule position 0); with `only_first`, also without its comment and setup headers.
Bytes vorbis_without_audio(const std::string& name, bool only_first) {
  std::vector<Page> pages = split_pages(seed(name));
  long vorbis = -1;
  for (const Page& p : pages)
    if (p.begins_stream() && p.body_starts("\x01vorbis", 7)) vorbis = p.serial();
  EXPECT_NE(vorbis, -1) << name << " has no Vorbis stream";
  std::vector<Page> kept;
  for (const Page& p : pages) {
    const bool is_vorbis = p.serial() == vorbis;
    if (!is_vorbis || (only_first ? p.begins_stream() : p.granule() == 0)) kept.push_back(p);
  }
  EXPECT_LT(kept.size(), pages.size()) << name << ": nothing was left out";
  return join_pages(kept);
}

// ---- the cases ----------------------------------------------------------------

enum class Entry { kSound, kMovie };

struct HostileCase {
  const char* name;
  Entry entry;
  std::function<void(const std::string& path)> make;
  int expected;            // sound: 1 decodes, 0 fails; movie: what movie_decode_file(path, 3) returns
  bool as_user = false;    // needs a user that file permissions apply to
};

void PrintTo(const HostileCase& c, std::ostream* out) { *out << c.name; }

std::function<void(const std::string&)> file_of(std::function<Bytes()> bytes) {
  return [bytes](const std::string& path) { write_bytes(path, bytes()); };
}

const HostileCase kCases[] = {
    // The seeds as they are: what the patched copies below are measured against.
    {"vorbis_seed_as_made", Entry::kSound, file_of([] { return seed("sound/vorbis.ogg"); }), 1},
    {"theora_seed_as_made", Entry::kMovie, file_of([] { return seed("movie/theora_vorbis.ogv"); }), 3},

    // Ogg Vorbis with its headers and no audio, and a 4 GiB vendor string.
    {"vorbis_headers_no_audio", Entry::kSound, file_of([] { return vorbis_without_audio("sound/vorbis.ogg", false); }), 0},
    {"vorbis_comment_length_4gib", Entry::kSound,
     file_of([] { return comment_length_overflow("sound/vorbis.ogg", "\x03vorbis"); }), 0},

    // Theora frame sizes: none, huge, the largest the fields hold, just over our limit.
    {"theora_frame_0x0", Entry::kMovie, file_of([] { return theora_with_frame({0, 0, 0, 0}); }), -1},
    {"theora_frame_0_high", Entry::kMovie, file_of([] { return theora_with_frame({4, 0, 64, 0}); }), -1},
    {"theora_frame_100000_square", Entry::kMovie,
     file_of([] { return theora_with_frame({6250, 6250, 100000, 100000}); }), -1},
    {"theora_frame_fields_all_ones", Entry::kMovie,
     file_of([] { return theora_with_frame({0xFFFF, 0xFFFF, 0xFFFFFF, 0xFFFFFF, 0xFF, 0xFF}); }), -1},
    {"theora_frame_largest_coded", Entry::kMovie,
     file_of([] { return theora_with_frame({0xFFFF, 0xFFFF, 0xFFFF0, 0xFFFF0}); }), -1},
    {"theora_frame_4097_wide", Entry::kMovie, file_of([] { return theora_with_frame({257, 3, 4097, 48}); }), -1},
    // Pictures that do not fit in the coded frame they are cut from.
    {"theora_picture_wider_than_frame", Entry::kMovie, file_of([] { return theora_with_frame({4, 3, 80, 48}); }), -1},
    {"theora_picture_offset_outside", Entry::kMovie, file_of([] { return theora_with_frame({4, 3, 64, 48, 16, 0}); }),
     -1},
    // Pictures cut from anywhere inside the coded frame, also with another chroma
    // layout declared than the data has: they play (and, in the sanitizer
    // build, are never read from outside the decoded planes).
    {"theora_picture_1x1_far_corner", Entry::kMovie, file_of([] { return theora_with_frame({4, 3, 1, 1, 63, 47}); }), 3},
    {"theora_picture_17x13_far_corner_422", Entry::kMovie,
     file_of([] { return theora_with_frame({4, 3, 17, 13, 47, 35, 2}); }), 3},
    {"theora_picture_63x47_offset_1_444", Entry::kMovie,
     file_of([] { return theora_with_frame({4, 3, 63, 47, 1, 1, 3}); }), 3},
    {"theora_comment_length_4gib", Entry::kMovie,
     file_of([] { return comment_length_overflow("movie/theora_vorbis.ogv", "\x81theora"); }), -1},

    // A movie whose Vorbis sound has headers but no audio, or only its first header: the pictures still play.
    {"movie_vorbis_headers_no_audio", Entry::kMovie,
     file_of([] { return vorbis_without_audio("movie/theora_vorbis.ogv", false); }), 3},
    {"movie_vorbis_first_header_only", Entry::kMovie,
     file_of([] { return vorbis_without_audio("movie/theora_vorbis.ogv", true); }), 3},

    // A "movie" that is an FFmpeg concat playlist naming a file next to it:
    // FFmpeg reads only the file it is given, so a named pipe there cannot block.
    {"movie_playlist_naming_a_pipe", Entry::kMovie,
     [](const std::string& path) {
       mkfifo((std::filesystem::path(path).parent_path() / "part.mpg").c_str(), 0600);
       write_text(path, "ffconcat version 1.0\nfile part.mpg\n");
     },
     -1},
    {"movie_playlist_naming_a_movie", Entry::kMovie,
     [](const std::string& path) {
       write_bytes((std::filesystem::path(path).parent_path() / "part.mpg").string(), seed("movie/mpeg1.mpg"));
       write_text(path, "ffconcat version 1.0\nfile part.mpg\n");
     },
     -1},

    {"movie_without_read_permission", Entry::kMovie,
     [](const std::string& path) {
       write_bytes(path, seed("movie/theora_vorbis.ogv"));
       chmod(path.c_str(), 0);
     },
     -1, true},
};

class HostileFile : public testing::TestWithParam<HostileCase> {};

TEST_P(HostileFile, PlaysOrFailsCleanly) {
  const HostileCase& c = GetParam();
  if (c.as_user && geteuid() == 0) GTEST_SKIP() << "root reads files without read permission";
  TempFolder dir;
  ASSERT_FALSE(dir.path.empty());
  const std::string path = dir / "input";
  c.make(path);
  if (HasFailure()) return;  // the seed was missing or could not be patched
  if (c.entry == Entry::kSound) {
    std::vector<int16_t> pcm{1, 2};
    const bool decoded = decode_sound_file(path, pcm);
    EXPECT_EQ(decoded, c.expected == 1);
    if (decoded)
      EXPECT_GT(pcm.size(), 0u);
    else
      EXPECT_TRUE(pcm.empty()) << "a failed decode leaves nothing behind";
  } else {
    EXPECT_EQ(movie_decode_file(path, 3), c.expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFile, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace
