// movie_recorder: plays "背景動画.wmv" (or "背景動画.mpg") stretched over the window and records a note at every new Space press.
#include "core/recorder.h"
#include "movie/movie_track.h"

int main() { return run_recorder(movie_track()); }
