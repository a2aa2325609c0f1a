/*
 * Binds a movie to the recorder loop through three callbacks sharing one handle, which opening
 * must set before drawing uses it.
 */
#include "movie/movie_track.h"

#include "platform/input.h"
#include "platform/movie.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

int movie = -1;

int open_and_start_movie() {
  for (const char* name : kMovieFileNames) {
    movie = open_movie(name);
    if (movie != -1) break;
  }
  // The message must be shown and acknowledged here, because run_recorder ends the platform on -1.
  if (movie == -1) {
    log_print("動画ファイルが開けません\n");
    present();
    wait_for_key();
    return -1;
  }
  play_movie(movie);
  return 0;
}

void drift_step() {}  // the movie keeps to its own clock

void draw_movie() { draw_image_stretched(0, 0, kScreenWidth, kScreenHeight, movie); }

}  // namespace

MediaTrack movie_track() { return MediaTrack{open_and_start_movie, drift_step, draw_movie}; }

void reset_movie_track() { movie = -1; }
