// music_track.h — the music recorder's track: opens the music and keeps it on the frame clock.
//
// Every 30 iterations the position heard is compared with the time the frame
// counter stands for; beyond 20 ms apart the music is moved there.
#pragma once

#include "core/recorder.h"

inline constexpr const char* kMusicFileNames[] = {"音楽.ogg", "音楽.mp3", "音楽.wav"};  // tried in this order

MediaTrack music_track();
int music_drift_corrections();  // how many times the music was moved this run
void reset_music_track();       // back to the state at program start (tests)
void set_music_check_counter(long long n);  // as if n drift steps had run (tests: long runs)
