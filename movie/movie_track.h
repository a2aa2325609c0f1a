// movie_track.h — the movie recorder's track: the background movie stretched over the window.
//
// The movie runs on its own clock, so there is no drift to correct: the track
// only opens it, starts it and draws it every iteration.
#pragma once

#include "core/recorder.h"

inline constexpr const char* kMovieFileNames[] = {"背景動画.wmv", "背景動画.mpg"};  // tried in this order

MediaTrack movie_track();
void reset_movie_track();  // back to the state at program start (tests)
