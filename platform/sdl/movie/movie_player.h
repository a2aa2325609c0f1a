// movie_player.h — the movie player as the window sees it (movie_player.cpp).
// It hooks these into the window when the first movie opens (video.h).
#pragma once

void movie_set_window_active(bool active);  // pauses / resumes every playing movie
void movie_end_all();                       // closes every movie; before the mixer closes
