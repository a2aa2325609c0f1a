// recorder.h — the program entry both recorders share.
//
// run_recorder starts the platform, keeps the previous take, creates the note
// file, asks the track to open and start its media, runs the 60 frames per
// second loop until Escape, a closed window or a quit, and shuts down.
#pragma once

// What a program plugs into the loop. drift_step runs every iteration right
// before pacing; draw_media right after pacing (null when the track draws nothing).
struct MediaTrack {
  int (*open_and_start)();  // 0 when playing; -1 after it has shown its message and waited for a key
  void (*drift_step)();
  void (*draw_media)();
};

int run_recorder(const MediaTrack& track);  // the exit status: -1 when the platform cannot start, else 0
