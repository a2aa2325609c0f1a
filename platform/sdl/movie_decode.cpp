// movie_decode.cpp — opening a movie file, choosing its decoder, and the
// sound conversion both decoders share.
#include "platform/sdl/movie_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

#include "platform/sdl/mixer.h"
#include "platform/sdl/system.h"

namespace {

constexpr int64_t kMaxAlignMs = 10000;  // sound more than this off the picture is a damaged time stamp

// pread leaves the file position alone, so theora_open gets the descriptor still at its first
// byte. A file shorter than four bytes counts as not Ogg and goes to FFmpeg.
bool is_ogg(int fd) {
  char magic[4];
  return pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "OggS", 4) == 0;
}

}  // namespace

MovieSource* movie_source_open(const std::string& path, std::string& why) {
  av_log_set_level(AV_LOG_QUIET);  // FFmpeg's own chatter: a failure is told in one line by the caller
  // Opened without blocking: a named pipe must not wait for a writer.
  const int fd = open_read_only(path);
  if (fd < 0) {
    why = std::strerror(errno);
    return nullptr;
  }
  // Checked on the open descriptor, before any byte is read, so pipes, devices and directories end
  // here.
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    why = "not a regular file";
    return nullptr;
  }
  // From here the descriptor has one owner: theora_open takes it over, while FFmpeg opens the path
  // itself, so that branch closes it first.
  auto* source = new MovieSource;
  bool opened;
  if (is_ogg(fd)) {
    opened = theora_open(*source, fd, why);
  } else {
    close(fd);
    opened = ffmpeg_open(*source, path, why);
  }
  // The size is known only once a decoder has read the headers. This bound also limits the buffer
  // in movie_copy_picture: 4096x4096 needs 16777216 + 2 * 2048 * 2048 = 25165824 bytes.
  if (opened && (source->width < 1 || source->height < 1 || source->width > kMaxMovieSide ||
                 source->height > kMaxMovieSide)) {
    why = "frame size " + std::to_string(source->width) + "x" + std::to_string(source->height) + " out of range";
    opened = false;
  }
  if (!opened) {
    movie_source_close(source);
    return nullptr;
  }
  // Opening has already decoded the first picture; without this flag the first movie_next_picture
  // would step past it.
  source->picture_waiting = true;
  return source;
}

void movie_source_close(MovieSource* source) {
  if (!source) return;
  if (source->theora) theora_close(*source);
  if (source->ffmpeg) ffmpeg_close(*source);
  swr_free(&source->resampler);
  delete source;
}

// The end is sticky: after one failed decode the decoder is not asked again.
bool movie_next_picture(MovieSource& source) {
  if (source.picture_waiting) {
    source.picture_waiting = false;
    return true;
  }
  if (source.pictures_ended) return false;
  const bool got = source.theora ? theora_next_picture(source) : ffmpeg_next_picture(source);
  if (!got) source.pictures_ended = true;
  return got;
}

bool movie_copy_picture(MovieSource& source, MoviePicture& out) {
  out.pts_ms = source.picture_ms;
  // Odd sides round up in the chroma planes: 5x3 takes 15 + 2 * (3 * 2) = 27 bytes. A reused
  // MoviePicture of the same size needs no new allocation.
  out.planes.resize(picture_bytes(source.width, source.height));
  return source.theora ? theora_copy_picture(source, out) : ffmpeg_copy_picture(source, out);
}

bool movie_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames) {
  if (!source.has_sound) return false;
  return source.theora ? theora_read_sound(source, out, frames) : ffmpeg_read_sound(source, out, frames);
}

void movie_drop_sound(MovieSource& source) { source.has_sound = false; }

int movie_decode_file(const std::string& path, int pictures) {
  std::string why;
  MovieSource* source = movie_source_open(path, why);
  if (!source) return -1;
  MoviePicture picture;
  std::vector<int16_t> sound;
  int decoded = 0;
  bool sound_going = source->has_sound;
  while (decoded < pictures && movie_next_picture(*source)) {
    movie_copy_picture(*source, picture);
    ++decoded;
    // About as much sound as one picture lasts, the way playback pulls it.
    if (sound_going) sound_going = movie_read_sound(*source, sound, kMixRate * source->frame_ms / 1000 + 1);
    // movie_read_sound appends, so without this the buffer would grow over the whole file.
    sound.clear();
  }
  movie_source_close(source);
  return decoded;
}

// On failure the resampler stays null, and convert_sound then adds nothing.
bool sound_resampler_open(MovieSource& source, const AVChannelLayout* layout, int sample_format, int sample_rate) {
  swr_free(&source.resampler);
  if (!layout || layout->nb_channels < 1 || sample_rate < 1000 || sample_rate > 1000000) return false;
  // FFmpeg 5.1 takes the layouts by non-const pointer, though it only reads them.
  AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
  AVChannelLayout input = *layout;
  if (swr_alloc_set_opts2(&source.resampler, &stereo, AV_SAMPLE_FMT_S16, kMixRate, &input,
                          static_cast<AVSampleFormat>(sample_format), sample_rate, 0, nullptr) < 0 ||
      swr_init(source.resampler) < 0) {
    swr_free(&source.resampler);
    return false;
  }
  return true;
}

namespace {

void convert_sound(MovieSource& source, const uint8_t** planes, int frames, std::vector<int16_t>& out) {
  if (!source.resampler) return;
  // An upper bound that includes samples the resampler still holds; the buffer grows to it and is
  // cut to the real count below.
  const int room = swr_get_out_samples(source.resampler, frames);
  if (room <= 0) return;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(room) * kMixChannels);
  // Taken after the resize, which may move the buffer.
  uint8_t* target = reinterpret_cast<uint8_t*>(out.data() + at);
  const int made = std::max(0, swr_convert(source.resampler, &target, room, planes, frames));
  // The skip can span several calls: with 1500 frames to drop and 1000 made per call, the first
  // call keeps none and the second keeps its last 500.
  const int64_t skip = std::min<int64_t>(source.sound_skip_frames, made);
  source.sound_skip_frames -= skip;
  if (skip > 0) out.erase(out.begin() + at, out.begin() + at + skip * kMixChannels);
  out.resize(at + static_cast<size_t>(made - skip) * kMixChannels);
}

}  // namespace

void sound_append(MovieSource& source, const uint8_t* const* planes, int frames, std::vector<int16_t>& out) {
  if (frames <= 0) return;
  convert_sound(source, const_cast<const uint8_t**>(planes), frames, out);
}

// Null planes with a zero count make swr_convert drain what it has buffered, so this belongs after
// the last sound_append.
void sound_flush(MovieSource& source, std::vector<int16_t>& out) { convert_sound(source, nullptr, 0, out); }

// Call before the first sound_append, since the silence goes at the current end of `out`. An
// offset of 500 ms adds kMixRate / 2 silent frames; -200 ms leaves `out` alone and makes
// convert_sound drop the first kMixRate / 5 output frames.
void sound_align_start(MovieSource& source, int64_t offset_ms, std::vector<int16_t>& out) {
  offset_ms = std::clamp<int64_t>(offset_ms, -kMaxAlignMs, kMaxAlignMs);
  const int64_t frames = offset_ms * kMixRate / 1000;
  if (frames > 0) out.insert(out.end(), static_cast<size_t>(frames) * kMixChannels, 0);
  if (frames < 0) source.sound_skip_frames = -frames;
}
