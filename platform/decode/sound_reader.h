// sound_reader.h — the shape every sound format reader has, and what they share.
//
// A reader works over a file held in memory, in three steps:
//   open   looks at the bytes. kNotMine: not this format, the next reader
//          is tried. kFailed: this format, but unusable (report.why says
//          why, already prefixed with the format's name). kOpened: `info`
//          tells channels, rate and the length in output frames when the
//          format knows it (-1 when not), and `state` is the open reader.
//   read   appends about `frames` more output frames (interleaved s16
//          stereo at kMixRate) to `out`; returns kMore, kEnd (a damaged
//          tail that ends early sets report.warning) or kFailed.
//   close  frees the state; always called after kOpened.
// The reader never holds a pointer into `out` between calls, so the caller
// may grow or move it. The bytes must stay alive until close.
// Readers are plain functions over their own state; not thread-safe, one
// owner at a time (a decoding thread may own one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/decode/pcm_format.h"
#include "platform/decode/sound_convert.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the sound readers hand WAVE samples over in place and ask for host-order samples: little-endian only");

// The longest sound decoded: one hour at kMixRate, about 635 MB; a longer one fails rather than exhausting memory.
constexpr int64_t kMaxSoundFrames = int64_t{kMixRate} * 60 * 60;

struct SoundInfo {
  int channels = 0;
  int rate = 0;
  int64_t frames = -1;  // output frames when the format says so up front, else -1
};

enum class SoundOpen { kNotMine, kFailed, kOpened };
enum class SoundRead { kMore, kEnd, kFailed };

struct SoundReader {
  const char* name;
  SoundOpen (*open)(const uint8_t* data, size_t size, void** state, SoundInfo& info, SoundReport& report);
  SoundRead (*read)(void* state, std::vector<int16_t>& out, int frames, SoundReport& report);
  void (*close)(void* state);
};

// The readers, one file each.
extern const SoundReader kPcmWaveReader;    // sound_wave.cpp
extern const SoundReader kOtherWaveReader;  // sound_wave.cpp, through sound_ffmpeg.cpp
extern const SoundReader kVorbisReader;     // sound_vorbis.cpp
extern const SoundReader kMp3Reader;        // sound_mp3.cpp, through sound_ffmpeg.cpp

// A PCM WAVE read from the open file `fd` block by block (sound_wave.cpp), read and closed by kPcmWaveReader.
// `head` holds the file's first bytes. kNotMine unless they hold every header of a PCM WAVE that reader takes:
// then the caller keeps fd and reads the file whole, so every refusal reads as the whole-file reader's.
SoundOpen pcm_wave_open_file(int fd, const uint8_t* head, size_t head_size, size_t file_size, void** state,
                             SoundInfo& info);

// Tries the readers in detection order (PCM WAVE, other WAVE, Ogg Vorbis, MP3; sound_decode.cpp) and
// opens the first that takes the bytes: true with `reader` and `state` set (close it with reader->close),
// false with report.why.
bool open_sound_reader(const uint8_t* data, size_t size, const SoundReader*& reader, void*& state, SoundInfo& info,
                       SoundReport& report);

// FFmpeg over memory with a demuxer forced by name (sound_ffmpeg.cpp); failures are prefixed with `prefix`.
struct FfmpegSound;
FfmpegSound* ffmpeg_sound_open(const uint8_t* data, size_t size, const char* format_name, const std::string& prefix,
                               SoundInfo& info, SoundReport& report);
SoundRead ffmpeg_sound_read(FfmpegSound* sound, std::vector<int16_t>& out, int frames, SoundReport& report);
void ffmpeg_sound_close(FfmpegSound* sound);

// A read position over bytes in memory, for libvorbisfile's and FFmpeg's callbacks.
struct MemorySource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};
// Moves the position as fseek would; returns the new position, or -1 (nothing moved) for one outside the bytes.
inline int64_t memory_seek(MemorySource& s, int64_t offset, int whence) {
  int64_t base;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<int64_t>(s.pos); break;
    case SEEK_END: base = static_cast<int64_t>(s.size); break;
    default: return -1;
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) return -1;
  if (target < 0 || static_cast<uint64_t>(target) > s.size) return -1;
  s.pos = static_cast<size_t>(target);
  return target;
}

inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
