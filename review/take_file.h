// take_file.h — the corrected take written where the game reads it, losing nothing.
//
// Before the note file is replaced, what it holds is kept as
// "<name without .csv>.tapped-N.csv", N the first number not yet taken and
// the file created exclusively, so no later run (nor a recorder, whose one
// backup is ".bak") overwrites it. The new take is written beside the note
// file under a temporary name, flushed to the disk and renamed over it, so a
// failure at any step (a read-only folder, a full disk) leaves the note file
// as it was. Undo puts the kept take back the same way; the kept file stays.
// Neither destroys bytes held in no other file, except this run's own
// writing: where they cannot be kept, nothing changes. Every rename and
// every new file is followed by a flush of its folder: until then a power
// cut may bring back the folder as it was.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "review/take.h"

std::string take_text(const std::vector<TakeNote>& notes);  // "frame,position," and CR LF per note
std::string without_csv(const std::string& note_file);  // "a/Normal_Easy.csv" -> "a/Normal_Easy"; other names as they are
std::string kept_take_name(const std::string& note_file, int number);  // "Normal_Easy.csv", 2 -> "Normal_Easy.tapped-2.csv"

// What stopped a whole-file read; None when it read.
enum class ReadFailure { None, Missing, Open, NotAFile, TooLarge, Read };
// The whole file as bytes, refused beyond `limit` bytes. On failure `error`
// says "<name>: <why>" (the system's reason where it has one).
ReadFailure read_file_bytes(const std::string& name, size_t limit, std::string& bytes, std::string& error);
// The whole file, of any size; true with `exists` false when there is none.
bool read_whole(const std::string& name, std::string& bytes, bool& exists, std::string& error);

// The bytes as `name` through a temporary file flushed and renamed over it:
// `name` is either as it was or wholly new. The temporary takes the
// permissions of the file it replaces.
bool replace_file(const std::string& name, const std::string& bytes, std::string& error);
// The bytes as a new file under the first of name_of(1), name_of(2), ... not
// taken, created exclusively, with the permissions of `like` (none given:
// the usual ones); its name in `kept`. False with `error` empty when all of
// the first kMostKeptFiles names are taken.
constexpr int kMostKeptFiles = 9999;
bool keep_copy(const std::function<std::string(int)>& name_of, const std::string& like, const std::string& bytes,
               std::string& kept, std::string& error);

struct TakeFiles {  // what this run has written and kept
  std::string kept;     // the kept copy of the take as tapped; empty until a write kept one
  std::string written;  // the corrected take this run wrote, while the note file holds it; empty after an undo
  std::string set_aside;  // the last undo's copy of a note file changed after the write; empty when none was needed
};

// Writes text as note_file, first keeping what it holds unless that is this
// run's own earlier writing or byte for byte the kept copy as it is on the
// disk now (after an undo). On failure `error` says why, and the note file
// and `files` are as they were.
bool write_take(const std::string& note_file, const std::string& text, TakeFiles& files, std::string& error);
// Puts the kept take back as note_file; with none kept (the note file held
// nothing), takes away the note file. A note file changed since the write is
// first kept as the next tapped copy, named in `files.set_aside`. False, with
// nothing changed, when nothing was written or a step fails. `restored`, when given, gets the
// bytes the note file now holds (empty where it was taken away).
bool restore_take(const std::string& note_file, TakeFiles& files, std::string& error,
                  std::string* restored = nullptr);
