// movie_decode.h — movie files decoded without a window.
//
// Pictures come out converted and scaled in one pass to what the window shows:
// 32-bit RGB pixels, each side at most the window's (a larger frame is scaled
// down, a smaller one left for the player to stretch); sound as interleaved
// signed 16-bit stereo at kMixRate. The file is opened once, checked (a regular
// file, not a pipe or a folder) and that same descriptor is what the
// decoder reads: nothing is opened by name after the check. A file that
// begins with "OggS" goes to the Theora backend (movie_theora.cpp), anything
// else to the FFmpeg backend (movie_ffmpeg.cpp). Bad bytes never crash:
// opening fails, or the decoder stops early. Nothing here touches SDL, so a
// fuzz target can drive movie_decode_file() alone.
//
// Threads: a MovieSource belongs to one thread at a time. movie_player.cpp opens it
// on the main thread, then hands it to the movie's decoding thread until
// that thread is joined; nothing in it is shared, so it has no lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/window.h"

struct AVChannelLayout;
struct SwsContext;
class SoundConverter;

constexpr int kMaxMovieSide = 4096;  // larger frames are refused: nothing this program plays comes close
constexpr int kDefaultFrameMs = 33;  // a movie that does not say its frame rate is taken for 30 frames a second
// Per stream, the packets read ahead for one stream while the other is wanted:
// a file interleaved worse than this loses sound, not memory.
constexpr size_t kMaxQueuedBytes = 32 << 20;
// Pictures are handed out no larger than the window: finer detail would never reach the screen.
constexpr int kMoviePictureWidth = kScreenWidth, kMoviePictureHeight = kScreenHeight;

struct MoviePicture {
  int64_t pts_ms = 0;            // when it is due on the movie's clock
  std::vector<uint32_t> pixels;  // picture_height rows of picture_stride, top down, 0xXXRRGGBB (SDL's RGB888)
};

struct MovieSource;

// One movie decoder, the SDL driver way: a table of functions over the backend's own state.
struct MovieBackend {
  const char* name;
  // Takes the descriptor (closed by close, also after a failed open). Sets width, height, frame_ms,
  // has_sound and state, and decodes the first picture; false with `why` in a few words. `name` is
  // the file's name, a hint for telling formats apart by their extension; it is never opened.
  bool (*open)(MovieSource& source, int fd, const std::string& name, std::string& why);
  bool (*next_picture)(MovieSource& source);                 // false at the end
  bool (*copy_picture)(MovieSource& source, uint32_t* pixels, int stride);  // as movie_copy_picture_to
  bool (*read_sound)(MovieSource& source, std::vector<int16_t>& out, int frames);  // false once the sound has ended
  void (*close)(MovieSource& source);                        // frees state; safe after a failed open
  // While catching up, pictures that no later picture is predicted from are not decoded at all
  // (next_picture passes over them). Null where the codec cannot tell them apart.
  void (*catch_up)(MovieSource& source, bool catching_up);
};
extern const MovieBackend kFfmpegMovieBackend;  // movie_ffmpeg.cpp
extern const MovieBackend kTheoraMovieBackend;  // movie_theora.cpp

struct MovieSource {
  int width = 0, height = 0;          // picture size as decoded, 1..kMaxMovieSide
  int picture_width = 0, picture_height = 0;  // as handed out: each side capped at the window's
  int picture_stride = 0;  // pixels from one row to the next: the converter writes whole blocks of 32
  int frame_ms = kDefaultFrameMs;     // nominal frame duration, 1..1000
  bool has_sound = false;             // false also once the sound was given up
  int64_t picture_ms = 0;             // due time of the current picture
  bool picture_waiting = false;       // opening decoded a picture that next_picture has not handed out yet
  bool pictures_ended = false;

  SoundConverter* sound = nullptr;  // the sound track's format to kMixRate stereo s16 (sound_convert.h)
  SwsContext* scaler = nullptr;     // decoded pictures to handed-out ones (movie_convert_picture)
  int scaler_key[6] = {};           // what the scaler was made for: size, format, matrix, range
  int64_t sound_skip_frames = 0;    // output frames still to drop: sound from before the first picture

  const MovieBackend* backend = nullptr;
  void* state = nullptr;  // the backend's own
};

// Opens a movie and decodes its first picture. Null when the file is missing,
// not a regular file, has no video stream or no picture decodes; `why` then
// says which, in a few words.
MovieSource* movie_source_open(const std::string& path, std::string& why);
void movie_source_close(MovieSource* source);  // null is fine

bool movie_next_picture(MovieSource& source);                       // false at the end; the current picture stays valid
bool movie_copy_picture(MovieSource& source, MoviePicture& out);    // the current picture; false if it cannot be converted
// The same, into picture_height rows of `stride` pixels (at least picture_stride) at `pixels`: a
// texture's own memory, so the picture is written once on its way to the screen.
bool movie_copy_picture_to(MovieSource& source, uint32_t* pixels, int stride);
bool movie_read_sound(MovieSource& source, std::vector<int16_t>& out, int frames);  // appends about `frames` frames; false once the sound has ended
void movie_drop_sound(MovieSource& source);                         // the sound will not be read: stop keeping it
void movie_catch_up(MovieSource& source, bool behind);  // behind the clock: decode only what later pictures need

// Opens a file and decodes up to `pictures` pictures with the sound that goes
// with them, as playback would. Returns how many pictures came out, -1 when
// the file did not open. For tests and fuzzing.
int movie_decode_file(const std::string& path, int pictures);

// The mixer voice playing a movie image's sound, -1 when it plays without (movie_player.cpp).
int movie_sound_voice(int image);

// Shared by the backends (movie_decode.cpp).
bool movie_frame_size_ok(int64_t width, int64_t height, std::string& why);  // 1..kMaxMovieSide each, else why
int movie_frame_ms(int64_t numerator, int64_t denominator);  // frames per second as a fraction -> ms, 1..1000
// A decoded picture of width x height in `format` (a pixel format of libavutil), with the colour
// matrix `matrix` (an AVColorSpace) and full or video range, converted and scaled into out.pixels
// in one pass, into rows of `stride` pixels at `pixels`. False when the format cannot be converted.
struct DecodedPicture {
  const uint8_t* const* planes;
  const int* strides;
  int width, height, format, matrix;
  bool full_range;
};
bool movie_convert_picture(MovieSource& source, const DecodedPicture& picture, uint32_t* pixels, int stride);
// Sets the sound conversion up for this format (a sample format of libavutil, `map` as in sound_convert.h);
// a no-op when it is already. False when the sound cannot be converted.
bool sound_set_format(MovieSource& source, int channels, int rate, int sample_format, const AVChannelLayout* layout,
                  const int* map, std::vector<int16_t>& out);
void sound_append(MovieSource& source, const uint8_t* const* planes, int frames, std::vector<int16_t>& out);
void sound_flush(MovieSource& source, std::vector<int16_t>& out);  // what the resampler still holds
void sound_align_start(MovieSource& source, int64_t offset_ms, std::vector<int16_t>& out);  // sound that starts late gets silence before it, early sound is cut
