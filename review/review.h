// review.h — the take review program: a take played back over its music.
//
// Reads a note file, plays the music the music recorder would play (or, in a
// folder with only a movie, the movie's sound) with a hit sound mixed in at
// every note, shows the notes falling in eight lanes on the music's heard
// position, and measures how far the notes sit from the music's onsets.
// It also finds the song's beat grid and the player's lateness and offers
// the take moved onto the grid (correction.h), and edits the take by keys
// and mouse (editor_ui.h over the model of edit.h and recovery.h). Space
// pauses, Left/Right move 5 s, Home goes to the start, Tab shows the
// figures, holding PageDown plays slower with the pitch kept, T picks
// another tempo, G applies the correction as an edit, W applies it and
// saves, Ctrl+S saves, U undoes the last write, Escape or closing ends
// (asking first with unsaved edits).
#pragma once

constexpr const char* kDefaultTakeName = "Normal_Easy.csv";

int run_review(const char* note_file_name);  // exit status: -1 when the platform cannot start, else 0
