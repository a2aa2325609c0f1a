// movie_decode.cpp — opening a movie file, choosing its backend, and what
// the backends share: the frame-size limit, frame time, plane layout and
// the sound conversion (one SoundConverter per movie, with the skip of
// sound from before the first picture) and the picture conversion.
#include "platform/decode/movie_decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "platform/decode/ffmpeg_dl.h"
#include "platform/decode/pcm_format.h"
#include "platform/decode/sound_convert.h"
#include "platform/os/files.h"

namespace {

constexpr int64_t kMaxAlignMs = 10000;  // sound more than this off the picture is a damaged time stamp
constexpr int kMaxFrameMs = 1000;       // a frame rate below one a second is a damaged header

bool is_ogg(int fd) {
  char magic[4];
  return pread(fd, magic, sizeof magic, 0) == 4 && std::memcmp(magic, "OggS", 4) == 0;
}

// Opens the file once and checks that descriptor; -1 with `why` otherwise.
int open_checked(const std::string& path, std::string& why) {
  // O_NONBLOCK: opening a named pipe must not wait for a writer.
  const int fd = open_read_only(path);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    why = "not a regular file";
    return -1;
  }
  return fd;
}

}  // namespace

MovieSource* movie_source_open(const std::string& path, std::string& why) {
  if (!ffmpeg_dl::ready(why)) return nullptr;  // both backends use FFmpeg (the Theora one for its sound)
  av_log_set_level(AV_LOG_QUIET);  // FFmpeg's own chatter: a failure is told in one line by the caller
  const int fd = open_checked(path, why);
  if (fd < 0) return nullptr;
  auto* source = new MovieSource;
  source->backend = is_ogg(fd) ? &kTheoraMovieBackend : &kFfmpegMovieBackend;
  if (!source->backend->open(*source, fd, path, why)) {
    movie_source_close(source);
    return nullptr;
  }
  source->picture_waiting = true;
  source->picture_width = std::min(source->width, kMoviePictureWidth);
  source->picture_height = std::min(source->height, kMoviePictureHeight);
  source->picture_stride = (source->picture_width + 31) / 32 * 32;
  return source;
}

void movie_source_close(MovieSource* source) {
  if (!source) return;
  if (source->backend) source->backend->close(*source);
  delete source->sound;
  sws_freeContext(source->scaler);
  delete source;
}

bool movie_next_picture(MovieSource& source) {
  if (source.picture_waiting) {
    source.picture_waiting = false;
    return true;
  }
  if (source.pictures_ended) return false;
  const bool got = source.backend->next_picture(source);
  if (!got) source.pictures_ended = true;
  return got;
}

bool movie_copy_picture(MovieSource& source, MoviePicture& out) {
  out.pts_ms = source.picture_ms;
  out.pixels.resize(static_cast<size_t>(source.picture_stride) * source.picture_height);
  return movie_copy_picture_to(source, out.pixels.data(), source.picture_stride);
}

bool movie_copy_picture_to(MovieSource& source, uint32_t* pixels, int stride) {
  if (!pixels || stride < source.picture_stride) return false;
  return source.backend->copy_picture(source, pixels, stride);
}

bool movie_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames) {
  if (!source.has_sound) return false;
  return source.backend->read_sound(source, out, frames);
}

void movie_drop_sound(MovieSource& source) { source.has_sound = false; }

void movie_catch_up(MovieSource& source, bool behind) {
  if (source.backend->catch_up) source.backend->catch_up(source, behind);
}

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
    sound.clear();
  }
  movie_source_close(source);
  return decoded;
}

bool movie_convert_picture(MovieSource& source, const DecodedPicture& picture, uint32_t* pixels, int stride) {
  const int key[6] = {picture.width, picture.height, picture.format, picture.matrix, picture.full_range,
                      source.picture_width};
  if (!source.scaler || !std::equal(key, key + 6, source.scaler_key)) {
    sws_freeContext(source.scaler);
    // Fast bilinear: cheaper than the exact filter, and still finer than the nearest-pixel stretch
    // the window used to do. A picture of the window's size or smaller is only converted.
    source.scaler = sws_getContext(picture.width, picture.height, static_cast<AVPixelFormat>(picture.format),
                                   source.picture_width, source.picture_height, AV_PIX_FMT_RGB32, SWS_FAST_BILINEAR,
                                   nullptr, nullptr, nullptr);
    if (!source.scaler) return false;
    std::copy(key, key + 6, source.scaler_key);
    sws_setColorspaceDetails(source.scaler, sws_getCoefficients(picture.matrix), picture.full_range ? 1 : 0,
                             sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
  }
  uint8_t* rows[4] = {reinterpret_cast<uint8_t*>(pixels), nullptr, nullptr, nullptr};
  const int strides[4] = {4 * stride, 0, 0, 0};
  return sws_scale(source.scaler, picture.planes, picture.strides, 0, picture.height, rows, strides) > 0;
}

bool movie_frame_size_ok(int64_t width, int64_t height, std::string& why) {
  if (width >= 1 && height >= 1 && width <= kMaxMovieSide && height <= kMaxMovieSide) return true;
  why = "frame size " + std::to_string(width) + "x" + std::to_string(height) + " out of range";
  return false;
}

int movie_frame_ms(int64_t numerator, int64_t denominator) {
  if (numerator <= 0 || denominator <= 0) return kDefaultFrameMs;
  return static_cast<int>(std::clamp<int64_t>(av_rescale(1000, denominator, numerator), 1, kMaxFrameMs));
}

namespace {

// Drops sound from before the first picture out of what was just appended at `at`.
void skip_early_sound(MovieSource& source, size_t at, std::vector<int16_t>& out) {
  const int64_t made = static_cast<int64_t>(out.size() - at) / kMixChannels;
  const int64_t skip = std::min<int64_t>(source.sound_skip_frames, made);
  source.sound_skip_frames -= skip;
  if (skip > 0) out.erase(out.begin() + at, out.begin() + at + skip * kMixChannels);
}

}  // namespace

bool sound_set_format(MovieSource& source, int channels, int rate, int sample_format, const AVChannelLayout* layout,
                      const int* map, std::vector<int16_t>& out) {
  const auto fmt = static_cast<AVSampleFormat>(sample_format);
  if (!source.sound) source.sound = new SoundConverter;
  if (source.sound->matches(channels, rate, fmt)) return true;
  const size_t at = out.size();
  SoundReport report;  // a movie whose sound cannot be converted plays without it: nothing to tell
  const bool ok = source.sound->configure(channels, rate, fmt, layout, map, out, report);
  skip_early_sound(source, at, out);
  return ok;
}

void sound_append(MovieSource& source, const uint8_t* const* planes, int frames, std::vector<int16_t>& out) {
  if (frames <= 0 || !source.sound || !source.sound->configured()) return;
  const size_t at = out.size();
  SoundReport report;
  if (!source.sound->push(planes, frames, out, report)) out.resize(at);
  skip_early_sound(source, at, out);
}

void sound_flush(MovieSource& source, std::vector<int16_t>& out) {
  if (!source.sound) return;
  const size_t at = out.size();
  SoundReport report;
  source.sound->drain(out, report);
  skip_early_sound(source, at, out);
}

void sound_align_start(MovieSource& source, int64_t offset_ms, std::vector<int16_t>& out) {
  offset_ms = std::clamp<int64_t>(offset_ms, -kMaxAlignMs, kMaxAlignMs);
  const int64_t frames = offset_ms * kMixRate / 1000;
  if (frames > 0) out.insert(out.end(), static_cast<size_t>(frames) * kMixChannels, 0);
  if (frames < 0) source.sound_skip_frames = -frames;
}
