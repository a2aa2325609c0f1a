// movie_decode.h — movie files decoded without a window.
//
// Pictures come out as planar YUV 4:2:0 (Y, then U, then V, tightly packed,
// chroma planes rounded up to whole samples); sound as interleaved signed
// 16-bit stereo at kMixRate. A file that begins with "OggS" is read as Ogg
// Theora with its Vorbis sound (movie_theora.cpp), anything else through
// FFmpeg (movie_ffmpeg.cpp). Bad bytes never crash: opening fails, or the
// decoder stops early. Nothing here touches SDL, so a fuzz target can drive
// movie_decode_file() alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct AVChannelLayout;
struct SwrContext;
struct FfmpegMovie;
struct TheoraMovie;

constexpr int kMaxMovieSide = 4096;  // larger frames are refused: nothing this program plays comes close

struct MoviePicture {
  int64_t pts_ms = 0;           // when it is due on the movie's clock
  std::vector<uint8_t> planes;  // Y, U, V
};

struct MovieSource {
  int width = 0, height = 0;     // picture size, 1..kMaxMovieSide
  int frame_ms = 33;             // nominal frame duration, 1..1000
  bool has_sound = false;        // false also once the sound was given up
  int64_t picture_ms = 0;        // due time of the current picture
  bool picture_waiting = false;  // opening decoded a picture that next_picture has not handed out yet
  bool pictures_ended = false;

  SwrContext* resampler = nullptr;  // the sound track's format to kMixRate stereo s16
  int64_t sound_skip_frames = 0;    // output frames still to drop: sound from before the first picture

  FfmpegMovie* ffmpeg = nullptr;  // exactly one of the two is set
  TheoraMovie* theora = nullptr;
};

inline int chroma_size(int side) { return (side + 1) / 2; }
inline size_t picture_bytes(int width, int height) {
  return static_cast<size_t>(width) * height + 2 * static_cast<size_t>(chroma_size(width)) * chroma_size(height);
}

// Opens a movie and decodes its first picture. Null when the file is missing,
// not a regular file, has no video stream or no picture decodes; `why` then
// says which, in a few words.
MovieSource* movie_source_open(const std::string& path, std::string& why);
void movie_source_close(MovieSource* source);  // null is fine

bool movie_next_picture(MovieSource& source);                       // false at the end; the current picture stays valid
bool movie_copy_picture(MovieSource& source, MoviePicture& out);    // the current picture; false if it cannot be converted
bool movie_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames);  // appends about `frames` frames; false once the sound has ended
void movie_drop_sound(MovieSource& source);                         // the sound will not be read: stop keeping it

// Opens a file and decodes up to `pictures` pictures with the sound that goes
// with them, as playback would. Returns how many pictures came out, -1 when
// the file did not open. For tests and fuzzing.
int movie_decode_file(const std::string& path, int pictures);

// The mixer voice playing a movie image's sound, -1 when it plays without (movie.cpp).
int movie_sound_voice(int image);

// Shared by the two decoders (movie_decode.cpp).
bool sound_resampler_open(MovieSource& source, const AVChannelLayout* layout, int sample_format, int sample_rate);
void sound_append(MovieSource& source, const uint8_t* const* planes, int frames, std::vector<int16_t>& out);
void sound_flush(MovieSource& source, std::vector<int16_t>& out);  // what the resampler still holds
void sound_align_start(MovieSource& source, int64_t offset_ms, std::vector<int16_t>& out);  // sound that starts late gets silence before it, early sound is cut

bool ffmpeg_open(MovieSource& source, const std::string& path, std::string& why);
void ffmpeg_close(MovieSource& source);
bool ffmpeg_next_picture(MovieSource& source);
bool ffmpeg_copy_picture(MovieSource& source, MoviePicture& out);
bool ffmpeg_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames);

bool theora_open(MovieSource& source, int fd, std::string& why);  // takes the file descriptor
void theora_close(MovieSource& source);
bool theora_next_picture(MovieSource& source);
bool theora_copy_picture(MovieSource& source, MoviePicture& out);
bool theora_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames);
