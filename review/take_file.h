// take_file.h — the corrected take written where the game reads it, losing nothing.
//
// Before the note file is replaced, what it holds is kept as
// "<name without .csv>.tapped-N.csv", N the first number not yet taken and
// the file created exclusively, so no later run (nor a recorder, whose one
// backup is ".bak") overwrites it. The new take is written beside the note
// file under a temporary name, flushed to the disk and renamed over it, so a
// failure at any step (a read-only folder, a full disk) leaves the note file
// as it was. Undo puts the kept take back the same way; the kept file stays.
#pragma once

#include <string>
#include <vector>

#include "review/take.h"

std::string take_text(const std::vector<TakeNote>& notes);  // "frame,position," and CR LF per note
std::string kept_take_name(const std::string& note_file, int number);  // "Normal_Easy.csv", 2 -> "Normal_Easy.tapped-2.csv"

// The whole file's bytes; a missing file is no error (exists false). False, with why in error,
// when it cannot be read or is not a regular file.
bool read_file_bytes(const std::string& name, std::string& bytes, bool& exists, std::string& error);

struct TakeFiles {  // what this run has written and kept
  std::string kept;     // the kept copy of the take as tapped; empty until a write kept one
  std::string written;  // the text last written as the note file
};

// Writes text as note_file, first keeping what it holds unless that is this
// run's own earlier writing or the take already kept (after an undo). On
// failure `error` says why, and the note file and `files` are as they were.
bool write_take(const std::string& note_file, const std::string& text, TakeFiles& files, std::string& error);
// Puts the kept take back as note_file; with none kept (the note file held
// nothing), takes away the note file this run wrote.
bool restore_take(const std::string& note_file, TakeFiles& files, std::string& error);
