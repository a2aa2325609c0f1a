// notes.h — key hold counters, note positions and the note file.
//
// A note record is "frame,position," and CR LF. Each record reaches the
// system as it is captured, so a crash or kill loses nothing that was
// echoed; a record that does not fit (full disk) is left out whole, the
// first failure prints "書き込みエラー" into the on-screen log, and the run goes on.
#pragma once

#include <sys/types.h>

#include <cstdio>

#include "platform/input.h"
#include "platform/note_file.h"

constexpr const char* kNoteFileName = "Normal_Easy.csv";
constexpr const char* kNoteBackupName = "Normal_Easy.csv.bak";

struct PositionHistory {
  int previous = 0;         // 0 = none yet
  int before_previous = 0;
};

void refresh_key_counters(int counters[kKeyCount]);  // +1 while down, 0 when up
bool position_allowed(int candidate, const PositionHistory& history);
int choose_position(const PositionHistory& history);  // uniform over the allowed positions 1..8

FILE* open_note_file();  // keeps a non-empty previous take as the backup, then creates the file empty; null on failure
// Writes one whole record straight to fd, or nothing: a write cut short by a full
// disk is taken back, so the file never holds a torn line. On failure errno says why.
// write_call stands in for the system's write in tests.
using WriteCall = ssize_t (*)(int fd, const void* bytes, size_t count);
bool write_record(int fd, const char* record, size_t length, WriteCall write_call = note_file_write);
void capture_note(FILE* note_file, int frame_counter, PositionHistory& history);
void reset_note_write_error();  // for a new run in the same process (tests)
