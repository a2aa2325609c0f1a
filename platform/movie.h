// movie.h — movies opened as images, and stretched image drawing.
//
// A movie image has the movie's frame size and shows the newest frame due on
// the movie's clock; it is black until the first frame is decoded. Files that
// begin with "OggS" are decoded as Ogg Theora, anything else through FFmpeg.
#pragma once

int open_movie(const char* file_name);  // image handle >= 0, or -1; the movie does not start yet
int play_movie(int image);              // starts picture and sound on the movie's clock, returns at once; not looped
int draw_image_stretched(int x1, int y1, int x2, int y2, int image);  // nearest neighbour, right/bottom exclusive, opaque
