// sound_mp3.cpp — MP3 (MPEG audio layer I-III): finding the audio, then FFmpeg.
//
// Leading ID3v2 tags (sometimes more than one) and a trailing 128-byte ID3v1
// block are cut off. What is left must start with real MPEG audio frames:
// three chained frame headers of one stream, or a chain that runs to the end
// of a short file. That check is what tells an MP3 from any other bytes
// (an MP3 has no magic number), so random data is not handed to FFmpeg's
// decoder. The audio itself is decoded by sound_ffmpeg.cpp with the "mp3"
// demuxer forced. Free-format streams (bitrate index 0) are not taken.
#include <cstring>
#include <memory>

#include "platform/decode/sound_reader.h"

namespace {

constexpr size_t kSyncSearchBytes = 64 * 1024;  // junk before the first frame that is still looked through
constexpr int kChainedHeaders = 3;              // frames in a row that make a stream real
constexpr int kMaxId3Tags = 64;                 // ID3v2 tags in a row before giving up
constexpr size_t kId3HeaderBytes = 10;          // also the size of the optional footer
constexpr size_t kId3v1Bytes = 128;

struct MpegHeader {
  int version;  // 3 = MPEG-1, 2 = MPEG-2, 0 = MPEG-2.5
  int layer;    // 1..3
  int rate;
  size_t length;  // bytes of the whole frame
};

bool parse_mpeg_header(const uint8_t* h, MpegHeader& m) {
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return false;
  const int version = (h[1] >> 3) & 3;
  const int layer_bits = (h[1] >> 1) & 3;
  const int bitrate_index = h[2] >> 4;
  const int rate_index = (h[2] >> 2) & 3;
  if (version == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      (h[3] & 3) == 2)
    return false;  // reserved values; free-format streams (index 0) are not taken either
  static const int kBitrates[2][3][15] = {
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
  static const int kRates[3] = {44100, 48000, 32000};
  const int layer = 4 - layer_bits;
  const bool lsf = version != 3;
  const int rate = kRates[rate_index] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const int kbps = kBitrates[lsf][layer - 1][bitrate_index];
  const int padding = (h[2] >> 1) & 1;
  // Bytes per frame: kbit/s x samples per frame / 8 / rate (384 samples in 4-byte slots for layer I,
  // 576 for MPEG-2/2.5 layer III, 1152 otherwise).
  size_t length;
  if (layer == 1)
    length = static_cast<size_t>((12000 * kbps / rate + padding) * 4);
  else if (layer == 3 && lsf)
    length = static_cast<size_t>(72000 * kbps / rate + padding);
  else
    length = static_cast<size_t>(144000 * kbps / rate + padding);
  m = MpegHeader{version, layer, rate, length};
  return length >= 4;
}

// Finds where MPEG audio starts in [begin, end): three chained frame headers
// of one stream, or (at `begin` only) a chain that runs to the end of a short
// stream. Returns end when there is none.
size_t find_mpeg_audio(const uint8_t* p, size_t begin, size_t end) {
  const size_t search_end = begin + std::min<size_t>(end - begin, kSyncSearchBytes);
  for (size_t start = begin; start < search_end && end - start >= 4; ++start) {
    if (p[start] != 0xFF) continue;
    MpegHeader first;
    if (!parse_mpeg_header(p + start, first)) continue;
    size_t at = start;
    MpegHeader h = first;
    for (int chained = 1;; ++chained) {
      if (chained >= kChainedHeaders) return start;
      const size_t next = at + h.length;  // h.length < 8 KiB, no overflow
      if (next >= end || end - next < 4) {
        if (start == begin) return start;
        break;
      }
      MpegHeader n;
      if (!parse_mpeg_header(p + next, n) || n.version != first.version || n.layer != first.layer ||
          n.rate != first.rate)
        break;
      at = next;
      h = n;
    }
  }
  return end;
}

// Cuts the ID3 tags off: [begin, end) is what is left. kFailed when the tags are all there is.
SoundOpen strip_tags(const uint8_t* data, size_t size, size_t& begin, size_t& end, bool& tagged, SoundReport& report) {
  begin = 0;
  tagged = false;
  // An ID3v2 header: "ID3", version, flags, then a synchsafe size; a footer follows when flagged.
  for (int i = 0; i < kMaxId3Tags && size - begin >= kId3HeaderBytes && std::memcmp(data + begin, "ID3", 3) == 0; ++i) {
    const uint8_t* h = data + begin;
    if (h[3] == 0xFF || h[4] == 0xFF || ((h[6] | h[7] | h[8] | h[9]) & 0x80)) break;
    const uint64_t length = kId3HeaderBytes +
                            ((uint64_t{h[6]} << 21) | (uint64_t{h[7]} << 14) | (uint64_t{h[8]} << 7) | h[9]) +
                            ((h[5] & 0x10) ? kId3HeaderBytes : 0);
    tagged = true;
    if (length > size - begin)
      return sound_fail(report, "an ID3v2 tag that runs past the end of the file, with no audio"), SoundOpen::kFailed;
    begin += static_cast<size_t>(length);
  }
  end = size;
  if (end - begin >= kId3v1Bytes && std::memcmp(data + end - kId3v1Bytes, "TAG", 3) == 0) end -= kId3v1Bytes;
  if (begin == end) {
    if (tagged) return sound_fail(report, "only an ID3 tag, no audio"), SoundOpen::kFailed;
    return SoundOpen::kNotMine;
  }
  return SoundOpen::kOpened;
}

SoundOpen mp3_open(const uint8_t* data, size_t size, void** state, SoundInfo& info, SoundReport& report) {
  size_t begin, end;
  bool tagged;
  const SoundOpen stripped = strip_tags(data, size, begin, end, tagged, report);
  if (stripped != SoundOpen::kOpened) return stripped;
  const size_t start = find_mpeg_audio(data, begin, end);
  if (start == end) {
    if (tagged) return sound_fail(report, "an ID3 tag not followed by MPEG audio"), SoundOpen::kFailed;
    return SoundOpen::kNotMine;
  }
  FfmpegSound* sound = ffmpeg_sound_open(data + start, end - start, "mp3", "MP3: ", info, report);
  if (!sound) return SoundOpen::kFailed;
  *state = sound;
  return SoundOpen::kOpened;
}

SoundRead mp3_read(void* state, std::vector<int16_t>& out, int frames, SoundReport& report) {
  return ffmpeg_sound_read(static_cast<FfmpegSound*>(state), out, frames, report);
}

void mp3_close(void* state) { ffmpeg_sound_close(static_cast<FfmpegSound*>(state)); }

}  // namespace

const SoundReader kMp3Reader = {"MP3", mp3_open, mp3_read, mp3_close};
