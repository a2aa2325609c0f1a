// review.h — the take review program: a take played back over its music.
//
// Reads a note file, plays the music the music recorder would play (or, in a
// folder with only a movie, the movie's sound) with a hit sound mixed in at
// every note, shows the notes falling in eight lanes on the music's heard
// position, and measures how far the notes sit from the music's onsets.
// It also finds the song's beat grid and the player's lateness and offers
// the take moved onto the grid (correction.h). Space pauses, Left/Right move
// 5 s, Home restarts, Tab shows the figures, holding Down plays slower with
// the pitch kept, T picks another tempo, W writes the corrected take, U
// undoes the write, Escape or closing ends. The window can grow; the music's
// waveform runs along the lanes, the keypad's + and - and the wheel zoom, and a
// strip under the lanes shows the whole song, a click there moving to it.
#pragma once

constexpr const char* kDefaultTakeName = "Normal_Easy.csv";

int run_review(const char* note_file_name);  // exit status: -1 when the platform cannot start, else 0
