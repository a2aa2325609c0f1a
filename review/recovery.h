// recovery.h — the editor's files: saving the edited take, and a recovery file
// beside it so a crash, a kill or a power cut loses no edit.
//
// The recovery file is "<note file>.recovery" (Normal_Easy.csv.recovery). It
// holds the size and hash of the note file's bytes the edits were made on and
// the edited take as note records, closed by a line with the count and hash of
// those records, so a torn or foreign file is told apart and never used:
//
//   take_review recovery 1
//   base <bytes> <fnv-1a 64, 16 hex digits>
//   notes <count>
//   <frame>,<position>,        (count records, CR LF each, as take_text writes)
//   end <fnv-1a 64 of the records>
//
// It is written under a temporary name created exclusively (O_EXCL, and
// O_NOFOLLOW where the system has it), flushed to the disk and renamed over
// the last one; the note file is never touched by it. A successful save or a
// discard removes it. A save to another file (a chart's take saved as
// Normal_Easy.csv) moves it there: the next recovery sits beside the file saved,
// made on its bytes, and the one beside the file opened goes.
//
// At start: a recovery file whose base is the note file as it is now opens the
// editor with the edits back, as one edit that undo takes back to the note
// file. One made on other bytes is kept as "<name>.recovered-N.csv", a plain
// note file, and the note file opens as it is. One that cannot be read is kept
// as "<note file>.recovery.broken-N". Either way nothing is laid over the take
// and the log says where the file went.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "review/edit.h"
#include "review/take.h"
#include "review/take_file.h"

constexpr long long kRecoveryIntervalMs = 500;  // the frame loop posts at most this often, and only after a change

std::string recovery_file_name(const std::string& note_file);                 // "Normal_Easy.csv.recovery"
std::string recovered_take_name(const std::string& note_file, int number);    // "Normal_Easy.recovered-2.csv"
std::string broken_recovery_name(const std::string& note_file, int number);   // "Normal_Easy.csv.recovery.broken-2"

uint64_t text_hash(const std::string& bytes);  // FNV-1a 64

// ---- The format (pure).
struct TakeBase {  // the note file's bytes the edits are made on, as the recovery file names them
  uint64_t size = 0;
  uint64_t hash = 0;
};
TakeBase take_base(const std::string& bytes);
std::string recovery_text(const TakeBase& base, const std::vector<TakeNote>& notes);
std::string recovery_text(const std::string& base_bytes, const std::vector<TakeNote>& notes);
struct RecoveryContents {
  uint64_t base_size = 0;
  uint64_t base_hash = 0;
  std::vector<TakeNote> notes;
};
// False, with the reason in `error`, for anything but a whole recovery file whose notes keep the editor's rule.
bool parse_recovery(const std::string& text, RecoveryContents& contents, std::string& error);

// ---- What to do at start (pure).
enum class RecoveryCase {
  None,         // no recovery file, or one that brings nothing back (its notes are the take's)
  Matching,     // made on the take as it is: open with the edits back
  TakeChanged,  // the take changed on disk since: keep the recovered notes aside
  Unreadable,   // torn, foreign or invalid: keep the file aside
};
struct RecoveryDecision {
  RecoveryCase what = RecoveryCase::None;
  std::vector<TakeNote> notes;  // Matching, TakeChanged: the recovered take
  std::string reason;           // Unreadable: why
};
// take_bytes: the note file's bytes (the base); opened: the take the editor opened from them.
RecoveryDecision decide_recovery(bool recovery_exists, const std::string& recovery_bytes, const std::string& take_bytes,
                                 const std::vector<TakeNote>& opened);

// ---- Opening (files).
struct Reopened {
  Editor editor;        // on the take as on disk; with Matching, the edits back as one undoable edit
  RecoveryCase what = RecoveryCase::None;
  std::string kept_as;  // TakeChanged, Unreadable: where the recovery went
  std::string message;  // the line for the on-screen log; empty with nothing to say
  std::string detail;   // the deeper cause for one stderr line (why a file was unreadable or could not be moved); may be empty
};
// take_bytes: the note file's bytes as read (empty when it does not exist).
// Settles note_file's recovery file: Matching leaves it in place (the writer
// replaces it with the next change); the other cases move it aside.
Reopened reopen_with_recovery(const std::string& note_file, const std::string& take_bytes);
// The same for a take read from take_bytes some other way (a chart): `opened` is that take.
Reopened reopen_with_recovery(const std::string& note_file, const std::string& take_bytes,
                              const std::vector<TakeNote>& opened);
std::string recovery_message(RecoveryCase what, const std::string& note_file, const std::string& kept_as,
                             size_t notes);

// ---- Writing, off the frame loop.
// The writer owns a thread that writes the latest posted take; the frame loop
// only copies the notes into `pending` under the lock (about 1 MB for 100,000
// notes). Everything below the lock line belongs to the lock; the rest to the
// frame loop's thread.
struct RecoveryWriter;
void stop_recovery_writer(RecoveryWriter& writer);  // finishes what was posted, then joins; again: nothing

struct RecoveryWriter {
  std::string note_file;         // the recovery file sits beside it: the file opened, then the file last saved
  TakeBase base;                 // the note file's bytes the edits are made on (hashed once, not per write)
  std::string opened_file;       // the file opened at start, and its bytes
  TakeBase opened_base;
  uint64_t posted_revision = 0;  // the editor revision last posted (or saved)
  long long posted_ms = -1000000;

  std::mutex lock;
  std::condition_variable wake;
  bool has_job = false;
  bool job_remove = false;          // the job takes the recovery file away instead of writing it
  std::vector<TakeNote> job_notes;  // the take to write
  TakeBase job_base;
  std::string job_note_file;
  std::vector<std::string> left_files;  // note files the writer moved away from: their recovery files go
  bool stopping = false;
  bool busy = false;
  std::string last_error;           // the last failure's text, empty after a success; the UI may show it
  std::thread thread;

  RecoveryWriter() = default;
  RecoveryWriter(const RecoveryWriter&) = delete;
  RecoveryWriter& operator=(const RecoveryWriter&) = delete;
  ~RecoveryWriter() { stop_recovery_writer(*this); }
};
// Starts the thread (once; every call below needs it). base_bytes: the note file as read at start.
void start_recovery_writer(RecoveryWriter& writer, const std::string& note_file, const std::string& base_bytes,
                           const Editor& editor);
// True when the editor changed since the last post and kRecoveryIntervalMs have passed since it.
bool recovery_due(const RecoveryWriter& writer, const Editor& editor, long long now_ms);
// Hands the take to the thread (replacing a post not yet written). Call when recovery_due.
void post_recovery(RecoveryWriter& writer, const Editor& editor, long long now_ms);
// Waits until the thread has nothing left to do (tests, quitting).
void flush_recovery(RecoveryWriter& writer);
// After `saved_name` now holds `saved_bytes` (a save, or an undo of one putting the earlier take
// back): the next recovery is made on them beside it; its recovery file goes, and so does the one
// beside the file the writer was on, when that is another.
void recovery_saved(RecoveryWriter& writer, const std::string& saved_name, const std::string& saved_bytes,
                    const Editor& editor);
// After an undo took away the file a save had made: the recovery goes back to the file opened.
void recovery_back_to_opened(RecoveryWriter& writer, const Editor& editor);
// Discard-and-quit: the recovery file goes.
void discard_recovery(RecoveryWriter& writer);
std::string recovery_error(RecoveryWriter& writer);  // last_error under the lock

// The synchronous writes the thread makes (tests use them directly).
bool write_recovery_file(const std::string& note_file, const TakeBase& base, const std::vector<TakeNote>& notes,
                         std::string& error);
bool write_recovery_file(const std::string& note_file, const std::string& base_bytes,
                         const std::vector<TakeNote>& notes, std::string& error);
bool remove_recovery_file(const std::string& note_file, std::string& error);  // true also when there is none

// ---- Saving.
// The edited take through write_take (the take as tapped kept at the first
// save), then marked saved and the recovery file removed. On failure `error`
// says why and nothing changed.
bool save_editor(Editor& editor, const std::string& note_file, TakeFiles& files, RecoveryWriter& writer,
                 std::string& error);
