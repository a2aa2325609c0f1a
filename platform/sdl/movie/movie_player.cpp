// movie_player.cpp — movie images: one decoding thread per movie, a few RGB
// textures brought up to the movie's clock when the image is drawn, pausing
// with the window. The decoding thread converts each picture, no larger than
// the window (movie_decode.h), straight into the memory of a locked streaming
// texture, so showing one is an unlock and drawing it over the window is a
// plain blit: the picture is written once before the blit. While the picture
// stays, the back buffer still shows it: only what was drawn over it since the
// last frame (the readouts) is blitted again (video_begin_cover).
//
// The thread keeps a few pictures decoded ahead of the clock and the sound
// ring about half a second ahead; pictures already late are dropped before
// they are copied out. With a sound track the clock is the position heard,
// so the picture follows the speaker; without one (or after the sound has
// played out) it is the steady clock less the time spent paused.
//
// Threads and what each owns:
//   * main thread: `movies`, `window_active`, and in each Movie the fields
//     under "Main thread only"; it opens, starts, pauses, draws and frees,
//     and makes, locks, unlocks and destroys every texture.
//   * the movie's decoding thread (decode_movie): the MovieSource and the
//     SoundBacklog, from the moment it starts until free_movie joins it, and
//     the pixels of a locked texture from taking it out of `spare` until it
//     puts it into `pictures` (no SDL call: it only writes that memory).
//   * the audio thread (mixer.cpp): the mixer's own state, under the mixer's
//     lock; it never calls into this file.
// Movie::lock guards the fields under "Shared with the decoding thread".
// Lock order: a movie's lock, then the mixer's (clock_ms asks the mixer for
// the heard position with the movie lock held), never the other way round;
// no two movie locks are ever held together. Nothing waits while holding a
// movie lock: mixer_wait_until_started, mixer_play and mixer_stop (the
// first two may wait for the output) are called with no movie lock held,
// and the decoder's idle wait releases it.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <vector>

#include <SDL.h>

#include "platform/audio/mixer.h"
#include "platform/decode/movie_decode.h"
#include "platform/movie.h"
#include "platform/os/file_names.h"
#include "platform/os/files.h"
#include "platform/sdl/movie/movie_player.h"
#include "platform/sdl/video.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr size_t kQueuedPictures = 4;
constexpr size_t kPictureTextures = kQueuedPictures + 1;  // and the one on screen
constexpr int kSoundRingFrames = kMixRate / 2;  // half a second ahead absorbs a slow picture or two
constexpr int kSoundChunkFrames = 2048;
constexpr auto kPictureInterval = std::chrono::milliseconds(18);  // the picture advances at most this often
constexpr auto kIdleWait = std::chrono::milliseconds(10);

// A picture in a texture of its own. Locked, with its pixels writable, from the moment it goes to
// `spare` until it is shown; the one on screen is unlocked.
struct PictureSlot {
  SDL_Texture* texture = nullptr;
  uint32_t* pixels = nullptr;  // while locked
  int stride = 0;              // pixels from one row to the next, while locked
  int64_t pts_ms = 0;          // when it is due on the movie's clock
};

struct Movie {
  // Main thread only.
  std::vector<SDL_Texture*> textures;  // all of them, for free_movie
  PictureSlot shown;                   // on screen: unlocked
  int width = 0, height = 0, stride = 0;  // the pictures' size and row length in pixels
  int source_frame_ms = 33;
  uint64_t content = 0;  // what the shown texture holds, for video_begin_cover: new at every picture shown
  SteadyClock::time_point last_update{};
  bool updated_once = false;
  MovieSource* source = nullptr;  // used by the decoding thread alone while it runs
  std::thread decoder;
  int voice = -1;  // set before the thread starts, then only read

  // Shared with the decoding thread.
  std::mutex lock;
  std::condition_variable wake;
  bool quit = false;
  std::deque<PictureSlot> pictures;  // decoded ahead, oldest first
  std::vector<PictureSlot> spare;    // locked, for the decoding thread to fill
  bool pictures_ended = false;        // the last picture is in `pictures` (or already shown)
  bool sound_all_pushed = false;      // the ring holds the end of the sound
  bool started = false;
  bool paused = false;
  bool sound_playing = false;  // mixer_play has returned and no pause came since
  bool sound_ran_out = false;  // the clock went over to the wall clock
  bool ended = false;
  int64_t wall_base_ms = 0;  // wall clock: position at wall_anchor
  SteadyClock::time_point wall_anchor{};

  // Picture lag, for the benchmark (RECORDER_TRACE): how far the picture on
  // screen is behind the movie's clock at each draw that updates it.
  int64_t shown_pts_ms = -1;
  int64_t lag_checks = 0, lag_over_one_frame = 0, worst_lag_ms = 0;
  int64_t blits_whole = 0, blits_in_part = 0, blits_skipped = 0;  // draws of the picture over the window
};

std::vector<std::unique_ptr<Movie>> movies;  // image handle = index
bool window_active = true;
const bool trace = std::getenv("RECORDER_TRACE") != nullptr;

Movie* movie_at(int image) {
  if (image < 0 || image >= static_cast<int>(movies.size())) return nullptr;
  return movies[image].get();
}

int64_t ms_since(SteadyClock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - since).count();
}

// The movie's position in ms. Call with m.lock held.
int64_t clock_ms(Movie& m) {
  if (!m.started) return 0;
  if (m.voice >= 0 && !m.sound_ran_out) {
    const int64_t heard_ms = mixer_heard_frames(m.voice) * 1000 / kMixRate;
    if (!m.sound_all_pushed || !m.sound_playing || mixer_is_playing(m.voice)) return heard_ms;
    // All the sound has been heard; the picture goes on by the wall clock from there.
    m.sound_ran_out = true;
    m.wall_base_ms = heard_ms;
    m.wall_anchor = SteadyClock::now();
  }
  return m.paused ? m.wall_base_ms : m.wall_base_ms + ms_since(m.wall_anchor);
}

// Converts the source's current picture into a spare texture and queues it; there is always one
// while fewer than kQueuedPictures wait.
void queue_picture(Movie& m, MovieSource& source) {
  PictureSlot picture;
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (m.spare.empty()) return;
    picture = m.spare.back();
    m.spare.pop_back();
  }
  picture.pts_ms = source.picture_ms;
  const bool converted = movie_copy_picture_to(source, picture.pixels, picture.stride);
  std::lock_guard<std::mutex> hold(m.lock);
  if (converted)
    m.pictures.push_back(picture);
  else
    m.spare.push_back(picture);
}

struct SoundBacklog {
  std::vector<int16_t> samples;  // decoded, not yet in the ring
  size_t sent = 0;               // samples of it already pushed
  bool source_ended = false;
  bool done = false;
};

// Tops the ring up; true if anything moved.
bool keep_sound_ahead(Movie& m, MovieSource& source, SoundBacklog& sound) {
  bool moved = false;
  if (sound.sent == sound.samples.size()) {
    sound.samples.clear();
    sound.sent = 0;
    if (!sound.source_ended && mixer_stream_free(m.voice) >= kSoundChunkFrames) {
      sound.source_ended = !movie_read_sound(source, sound.samples, kSoundChunkFrames);
      moved = sound.source_ended || !sound.samples.empty();
    }
  }
  if (sound.sent < sound.samples.size()) {
    const int count = static_cast<int>((sound.samples.size() - sound.sent) / kMixChannels);
    const int pushed = mixer_stream_push(m.voice, sound.samples.data() + sound.sent, count);
    sound.sent += static_cast<size_t>(pushed) * kMixChannels;
    moved = moved || pushed > 0;
  }
  if (sound.source_ended && sound.sent == sound.samples.size()) {
    mixer_stream_finish(m.voice);
    std::lock_guard<std::mutex> hold(m.lock);
    m.sound_all_pushed = true;
    sound.done = true;
  }
  return moved;
}

void decode_movie(Movie* movie) {
  Movie& m = *movie;
  MovieSource& source = *m.source;
  SoundBacklog sound;
  sound.done = m.voice < 0;
  bool pictures_done = false;
  bool holding_late_picture = false;  // decoded but skipped; shown after all if it turns out to be the last

  for (;;) {
    bool worked = !sound.done && keep_sound_ahead(m, source, sound);
    bool room;
    {
      std::lock_guard<std::mutex> hold(m.lock);
      if (m.quit) return;
      room = m.pictures.size() < kQueuedPictures && !m.spare.empty();
    }
    if (!pictures_done && room) {
      worked = true;
      if (movie_next_picture(source)) {
        bool late;
        {
          std::lock_guard<std::mutex> hold(m.lock);
          late = m.started && source.picture_ms + source.frame_ms <= clock_ms(m);
        }
        holding_late_picture = late;
        movie_catch_up(source, late);  // a late picture is not shown: decode only what the next ones need
        if (!late) queue_picture(m, source);
      } else {
        if (holding_late_picture) queue_picture(m, source);  // the last picture stays on screen
        pictures_done = true;
        std::lock_guard<std::mutex> hold(m.lock);
        m.pictures_ended = true;
      }
    }
    if (pictures_done && sound.done) return;
    if (!worked) {
      std::unique_lock<std::mutex> hold(m.lock);
      if (m.quit) return;
      m.wake.wait_for(hold, kIdleWait);
    }
  }
}

// Locks a texture for the decoding thread to write; false if SDL cannot.
bool lock_slot(PictureSlot& slot) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(slot.texture, nullptr, &pixels, &pitch) != 0) return false;
  slot.pixels = static_cast<uint32_t*>(pixels);
  slot.stride = pitch / 4;
  return true;
}

// Puts a filled texture on screen and hands the one it replaces back to the decoding thread.
void show(Movie& m, PictureSlot picture) {
  SDL_UnlockTexture(picture.texture);
  picture.pixels = nullptr;
  PictureSlot replaced = m.shown;
  m.shown = picture;
  m.content = video_new_content();
  if (!lock_slot(replaced)) return;  // it stays out of use; free_movie destroys it
  {
    std::lock_guard<std::mutex> hold(m.lock);
    m.spare.push_back(replaced);
  }
  m.wake.notify_one();
}

// Shows the newest picture due on the movie's clock.
void bring_up_to_date(Movie& m) {
  const SteadyClock::time_point now = SteadyClock::now();
  if (m.updated_once && now - m.last_update < kPictureInterval) return;
  PictureSlot due;
  bool have_due = false;
  {
    std::lock_guard<std::mutex> hold(m.lock);
    if (!m.started) return;
    const int64_t position = clock_ms(m);
    while (!m.pictures.empty() && m.pictures.front().pts_ms <= position) {
      if (have_due) m.spare.push_back(due);  // overtaken: dropped unseen, still locked
      due = m.pictures.front();
      m.pictures.pop_front();
      have_due = true;
    }
    m.ended = m.pictures_ended && m.pictures.empty() && (m.voice < 0 || m.sound_ran_out);
    if (have_due) m.shown_pts_ms = due.pts_ms;
    if (trace && m.shown_pts_ms >= 0 && !m.ended && !m.paused) {
      // Behind by more than one frame: a newer picture than the one shown was due.
      const int64_t lag = position - m.shown_pts_ms;
      ++m.lag_checks;
      if (lag >= m.source_frame_ms * 2) ++m.lag_over_one_frame;
      m.worst_lag_ms = std::max(m.worst_lag_ms, lag);
    }
  }
  m.last_update = now;
  m.updated_once = true;
  if (have_due) show(m, due);
}

// Pauses the movie's clock; true when the caller must stop its sound (after releasing the lock).
// Call with m.lock held.
bool pause_movie(Movie& m) {
  const int64_t position = clock_ms(m);
  m.paused = true;
  m.sound_playing = false;
  if (m.voice >= 0 && !m.sound_ran_out) return true;
  m.wall_base_ms = position;
  return false;
}

// Runs the movie's clock again; true when the caller must play its sound (after releasing the lock).
// Call with m.lock held.
bool resume_movie(Movie& m) {
  m.paused = false;
  if (m.voice >= 0 && !m.sound_ran_out) return true;
  m.wall_anchor = SteadyClock::now();
  return false;
}

// Plays the movie's sound; with m.lock not held, as mixer_play may wait for the output.
void play_sound(Movie& m, bool from_start) {
  mixer_play(m.voice, from_start);
  std::lock_guard<std::mutex> hold(m.lock);
  m.sound_playing = !m.paused;
}

// The textures, each the pictures' size with rows padded to the converter's stride: the first
// black and on screen, the others locked and spare. False if one cannot be made.
bool make_textures(Movie& m, SDL_Renderer* renderer) {
  for (size_t i = 0; i < kPictureTextures; ++i) {
    PictureSlot slot;
    slot.texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, m.stride, m.height);
    if (!slot.texture) return false;
    m.textures.push_back(slot.texture);
    SDL_SetTextureScaleMode(slot.texture, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(slot.texture, SDL_BLENDMODE_NONE);
    if (!lock_slot(slot) || slot.stride < m.stride) return false;
    if (i == 0) {
      std::fill_n(slot.pixels, static_cast<size_t>(slot.stride) * m.height, 0u);
      SDL_UnlockTexture(slot.texture);
      slot.pixels = nullptr;
      m.shown = slot;
    } else {
      m.spare.push_back(slot);
    }
  }
  m.content = video_new_content();
  return true;
}

void free_movie(Movie& m) {
  if (trace && m.lag_checks > 0)
    std::fprintf(stderr,
                 "trace: movie picture updates %lld, more than one frame behind %lld, worst lag %lld ms; "
                 "blits whole %lld, in part %lld, none %lld\n",
                 static_cast<long long>(m.lag_checks), static_cast<long long>(m.lag_over_one_frame),
                 static_cast<long long>(m.worst_lag_ms), static_cast<long long>(m.blits_whole),
                 static_cast<long long>(m.blits_in_part), static_cast<long long>(m.blits_skipped));
  {
    std::lock_guard<std::mutex> hold(m.lock);
    m.quit = true;
  }
  m.wake.notify_all();
  if (m.decoder.joinable()) m.decoder.join();
  if (m.voice >= 0) mixer_remove(m.voice);
  m.voice = -1;
  // The renderer frees its textures when it goes; only a live one may be asked.
  if (video_renderer())
    for (SDL_Texture* texture : m.textures) SDL_DestroyTexture(texture);
  m.textures.clear();
  m.shown = PictureSlot{};
  m.spare.clear();
  m.pictures.clear();
  movie_source_close(m.source);
  m.source = nullptr;
}

bool exists(const std::string& path) { return path_exists(path); }

}  // namespace

int open_movie(const char* file_name) {
  if (!file_name) return -1;
  window_hook_movies(movie_set_window_active, movie_end_all);
  MovieSource* source = nullptr;
  std::string why;
  for (const std::string& name : media_name_candidates(file_name)) {
    if (!exists(name)) continue;  // a missing alternative is the normal case, not worth a line
    source = movie_source_open(name, why);
    if (source) break;
  }
  if (!source) {
    if (!why.empty()) std::fprintf(stderr, "movie: %s: %s\n", file_name, why.c_str());
    return -1;
  }

  auto movie = std::make_unique<Movie>();
  Movie& m = *movie;
  m.source = source;
  m.width = source->picture_width;
  m.height = source->picture_height;
  m.stride = source->picture_stride;
  m.source_frame_ms = source->frame_ms;
  SDL_Renderer* renderer = video_renderer();
  if (!renderer || !make_textures(m, renderer)) {
    std::fprintf(stderr, "movie: %s: no textures for its pictures: %s\n", file_name,
                 renderer ? SDL_GetError() : "the window is not open");
    free_movie(m);
    return -1;
  }

  // The first picture, decoded while opening, is queued here so that it is
  // there to show the moment the movie starts.
  if (movie_next_picture(*source)) queue_picture(m, *source);

  if (source->has_sound) m.voice = mixer_add_stream(kSoundRingFrames);
  if (m.voice < 0) movie_drop_sound(*source);
  try {
    m.decoder = std::thread(decode_movie, &m);
  } catch (const std::system_error& error) {
    std::fprintf(stderr, "movie: %s: cannot start its decoding thread: %s\n", file_name, error.what());
    free_movie(m);
    return -1;
  }
  movies.push_back(std::move(movie));
  return static_cast<int>(movies.size()) - 1;
}

int play_movie(int image) {
  Movie* m = movie_at(image);
  if (!m || !m->source) return -1;
  // Before the lock: the wait for the output to start must not hold up the decoder.
  if (m->voice >= 0) mixer_wait_until_started();
  bool start_sound;
  {
    std::lock_guard<std::mutex> hold(m->lock);
    if (m->started) return 0;  // not looped, not restarted
    m->started = true;
    m->wall_base_ms = 0;
    m->wall_anchor = SteadyClock::now();
    m->paused = !window_active;
    start_sound = m->voice >= 0 && !m->paused;
  }
  if (start_sound) play_sound(*m, true);
  return 0;
}

int draw_image_stretched(int x1, int y1, int x2, int y2, int image) {
  hold_while_inactive();
  Movie* m = movie_at(image);
  SDL_Renderer* renderer = video_renderer();
  if (!m || !m->shown.texture || !renderer) return -1;
  bring_up_to_date(*m);
  const int64_t width = static_cast<int64_t>(x2) - x1, height = static_cast<int64_t>(y2) - y1;
  if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return 0;
  const SDL_Rect target{x1, y1, static_cast<int>(width), static_cast<int>(height)};
  // An opaque texture without blending: every pixel of target is painted.
  const SDL_Rect repaint = video_begin_cover(target, m->content);
  if (SDL_RectEmpty(&repaint)) {
    ++m->blits_skipped;
    return 0;
  }
  if (SDL_RectEquals(&repaint, &target) || width != m->width || height != m->height) {
    ++m->blits_whole;
    const SDL_Rect picture{0, 0, m->width, m->height};  // the texture's rows are padded past it
    return SDL_RenderCopy(renderer, m->shown.texture, &picture, &target) == 0 ? 0 : -1;
  }
  ++m->blits_in_part;
  // Unscaled, a part of the picture is exactly those pixels of the whole; a stretched part would
  // not round the same way, so a stretched picture is always blitted whole.
  const SDL_Rect part{repaint.x - x1, repaint.y - y1, repaint.w, repaint.h};
  return SDL_RenderCopy(renderer, m->shown.texture, &part, &repaint) == 0 ? 0 : -1;
}

void movie_set_window_active(bool active) {
  window_active = active;
  for (auto& movie : movies) {
    Movie& m = *movie;
    bool sound_to_change;
    {
      std::lock_guard<std::mutex> hold(m.lock);
      if (!m.started || m.ended || m.paused == !active) continue;
      sound_to_change = active ? resume_movie(m) : pause_movie(m);
    }
    if (!sound_to_change) continue;
    if (active)
      play_sound(m, false);
    else
      mixer_stop(m.voice);
  }
}

void movie_end_all() {
  for (auto& movie : movies) free_movie(*movie);
  movies.clear();
  window_active = true;
}

int movie_sound_voice(int image) {
  const Movie* m = movie_at(image);
  return m ? m->voice : -1;
}
