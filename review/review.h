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
// saves, Ctrl+S saves, U undoes the last write, E writes the take as charts
// (chart_files.h), Escape or closing ends (asking first with unsaved edits).
// The window can grow; the music's waveform runs along the lanes, the
// keypad's + and - and the wheel zoom, and a strip under the lanes shows the
// whole song, a click there moving to it. A chart (.osu .sm .ssc .qua) opens as the take, with its own music first;
// its difficulty may be named.
#pragma once

constexpr const char* kDefaultTakeName = "Normal_Easy.csv";

// Exit status: -1 when the platform cannot start, else 0.
int run_review(const char* note_file_name, const char* difficulty = "");
