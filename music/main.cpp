// music_recorder: plays "音楽.ogg", "音楽.mp3" or "音楽.wav" and records a note at every new Space press.
#include "core/recorder.h"
#include "music/music_track.h"

int main() { return run_recorder(music_track()); }
