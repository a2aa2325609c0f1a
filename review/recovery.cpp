/*
 * Builds, checks and settles the recovery file beside a note file, and keeps it up to date from a
 * thread. On opening, the stored text is parsed, compared with the take on disk, and then laid
 * over the editor as an edit, kept aside under another name, or removed. While editing runs, the
 * frame loop posts the take into a one-job slot and recovery_loop does the disk work with the lock
 * released. The slot, the flags and the list of files left behind are shared under the writer's
 * lock; the current file, its base and the posted revision belong to the caller's thread.
 * start_recovery_writer has to come before a flush or a discard, since both wait for the thread to
 * answer.
 */
#include "review/recovery.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "platform/note_file.h"
#include "platform/os/files.h"

namespace {

// Compared byte for byte, CR LF included, so changing this text makes files already on disk come
// out as Unreadable.
constexpr const char* kHeader = "take_review recovery 1\r\n";

// Zero-padded to a fixed 16 digits (255 gives 00000000000000ff), because parse_recovery finds the
// hash by its width.
std::string hex64(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%016" PRIx64, value);
  return text;
}

// The line at `at` without its CR LF; false when there is no whole line.
bool next_line(const std::string& text, size_t& at, std::string& line) {
  const size_t end = text.find("\r\n", at);
  if (end == std::string::npos) return false;
  line = text.substr(at, end - at);
  // Steps over both bytes of the CR LF. On failure neither `at` nor `line` is changed.
  at = end + 2;
  return true;
}

// Takes a line that is the prefix and then digits to its end. The digits are checked by hand
// because strtoull alone would also accept leading spaces, a sign or trailing text. Hex letters
// must be lower case, as hex64 writes them.
bool read_number(const std::string& text, const char* prefix, int base, uint64_t& value) {
  const size_t length = std::strlen(prefix);
  if (text.compare(0, length, prefix) != 0 || text.size() == length) return false;
  const std::string digits = text.substr(length);
  for (char c : digits)
    if (!(c >= '0' && c <= '9') && !(base == 16 && ((c >= 'a' && c <= 'f')))) return false;
  // Keeps the value inside 64 bits: 16 hex digits fill them exactly, and the largest 19-digit
  // decimal, just under 10^19, is below 2^64 (about 1.8 * 10^19).
  if (digits.size() > (base == 16 ? 16u : 19u)) return false;
  value = std::strtoull(digits.c_str(), nullptr, base);
  return true;
}

// The four-iterator form of std::equal also compares the lengths, so a take that is only the
// beginning of the other is not the same.
bool same_notes(const std::vector<TakeNote>& a, const std::vector<TakeNote>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_note);
}

}  // namespace

std::string recovery_file_name(const std::string& note_file) { return note_file + ".recovery"; }
std::string recovered_take_name(const std::string& note_file, int number) {
  return without_csv(note_file) + ".recovered-" + std::to_string(number) + ".csv";
}
std::string broken_recovery_name(const std::string& note_file, int number) {
  return recovery_file_name(note_file) + ".broken-" + std::to_string(number);
}

// The bytes are read as unsigned char: a signed one of 0x80 or more would be sign-extended and
// alter the upper bits of the hash. The multiplication is meant to wrap at 64 bits.
uint64_t text_hash(const std::string& bytes) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

TakeBase take_base(const std::string& bytes) { return TakeBase{bytes.size(), text_hash(bytes)}; }

std::string recovery_text(const std::string& base_bytes, const std::vector<TakeNote>& notes) {
  return recovery_text(take_base(base_bytes), notes);
}

// The closing hash covers the note records alone, the same span parse_recovery cuts out between
// the notes line and the end line.
std::string recovery_text(const TakeBase& base, const std::vector<TakeNote>& notes) {
  const std::string records = take_text(notes);
  std::string text = kHeader;
  text += "base " + std::to_string(base.size) + " " + hex64(base.hash) + "\r\n";
  text += "notes " + std::to_string(notes.size()) + "\r\n";
  text += records;
  text += "end " + hex64(text_hash(records)) + "\r\n";
  return text;
}

// The notes are handed over only after the last check, but the base fields may already be filled
// in when this returns false. `error` is not touched on success.
bool parse_recovery(const std::string& text, RecoveryContents& contents, std::string& error) {
  contents = RecoveryContents{};
  size_t at = 0;
  std::string line;
  if (text.compare(0, std::strlen(kHeader), kHeader) != 0) {
    error = "not a take_review recovery file";
    return false;
  }
  at = std::strlen(kHeader);
  uint64_t count = 0;
  // The line is split from its right end, where a space and 16 hex digits take 17 characters.
  // "base 120" with its hash is 25 long, so the space is at index 8 and the first 8 characters
  // hold the size. The length test has to come first, or size() - 17 would wrap below zero.
  if (!next_line(text, at, line) || line.size() < 5 + 1 + 1 + 16 || line[line.size() - 17] != ' ' ||
      !read_number(line.substr(0, line.size() - 17), "base ", 10, contents.base_size) ||
      !read_number(line.substr(line.size() - 17), " ", 16, contents.base_hash)) {
    error = "no base line";
    return false;
  }
  if (!next_line(text, at, line) || !read_number(line, "notes ", 10, count)) {
    error = "no notes line";
    return false;
  }
  const size_t records_from = at;
  // The count is used only to step over lines, with nothing allocated from it, so a huge number
  // just ends at the first missing line.
  for (uint64_t i = 0; i < count; ++i) {
    if (!next_line(text, at, line)) {
      error = "cut short after " + std::to_string(i) + " notes";
      return false;
    }
  }
  const std::string records = text.substr(records_from, at - records_from);
  uint64_t hash = 0;
  // The exact length demands all 16 digits; read_number by itself would accept fewer.
  if (!next_line(text, at, line) || line.size() != 4 + 16 || !read_number(line, "end ", 16, hash)) {
    error = "no end line";
    return false;
  }
  if (at != text.size()) {
    error = "bytes after the end line";
    return false;
  }
  if (hash != text_hash(records)) {
    error = "the notes do not match their hash";
    return false;
  }
  const Take take = parse_take(records);
  // Comparing the totals also refuses records where parse_take gives fewer or more notes than
  // lines counted, even if it lists none as bad.
  if (!take.bad_lines.empty() || take.notes.size() != count) {
    error = "a note record is not valid";
    return false;
  }
  // Frames must strictly increase: 10, 10 and 12, 10 are both refused. Starting at 1 lets an empty
  // take or a single note through.
  for (size_t i = 1; i < take.notes.size(); ++i) {
    if (take.notes[i].frame <= take.notes[i - 1].frame) {
      error = "notes not one a frame in order";
      return false;
    }
  }
  contents.notes = take.notes;
  return true;
}

// An existing but empty file fails the header test and is Unreadable, which differs from there
// being no file.
RecoveryDecision decide_recovery(bool recovery_exists, const std::string& recovery_bytes, const std::string& take_bytes,
                                 const std::vector<TakeNote>& opened) {
  RecoveryDecision decision;
  if (!recovery_exists) return decision;
  RecoveryContents contents;
  if (!parse_recovery(recovery_bytes, contents, decision.reason)) {
    decision.what = RecoveryCase::Unreadable;
    return decision;
  }
  // The recovered take is the one opened: nothing to bring back, whatever the base.
  if (same_notes(contents.notes, opened)) return decision;
  const bool matching = contents.base_size == take_bytes.size() && contents.base_hash == text_hash(take_bytes);
  decision.what = matching ? RecoveryCase::Matching : RecoveryCase::TakeChanged;
  decision.notes = std::move(contents.notes);
  return decision;
}

// An empty `kept_as` means the file could not be put under another name, so the text then names
// the recovery file itself. `notes` is used only for Matching.
std::string recovery_message(RecoveryCase what, const std::string& note_file, const std::string& kept_as,
                             size_t notes) {
  switch (what) {
    case RecoveryCase::None: return "";
    case RecoveryCase::Matching:
      return "前回保存しなかった編集を戻しました (" + std::to_string(notes) + "ノート、" + recovery_file_name(note_file) +
             ")。取り消すとディスクの " + note_file + " に戻ります";
    case RecoveryCase::TakeChanged:
      if (kept_as.empty()) return note_file + " が変わっていたため、編集は " + recovery_file_name(note_file) + " に残っています";
      return note_file + " が変わっていたため、前回保存しなかった編集は " + kept_as + " に残しました";
    case RecoveryCase::Unreadable:
      if (kept_as.empty()) return recovery_file_name(note_file) + " が読めません";
      return recovery_file_name(note_file) + " が読めないため、" + kept_as + " に移しました";
  }
  return "";
}

namespace {

// The recovery file renamed to the first broken-N name not taken (moved, not copied).
void move_aside(const std::string& note_file, std::string& kept_as, std::string& detail) {
  const std::string name = recovery_file_name(note_file);
  for (int n = 1; n <= kMostKeptFiles; ++n) {
    const std::string aside = broken_recovery_name(note_file, n);
    if (path_exists(aside)) continue;
    // The first free name gets the one attempt, whether it works or not. `kept_as` is set only on
    // success, and stays empty too when all the names are taken.
    if (note_file_replace(name.c_str(), aside.c_str()))
      kept_as = aside;
    else
      detail += std::string("; ") + aside + ": " + std::strerror(errno);
    return;
  }
}

}  // namespace

Reopened reopen_with_recovery(const std::string& note_file, const std::string& take_bytes) {
  return reopen_with_recovery(note_file, take_bytes, parse_take(take_bytes).notes);
}

Reopened reopen_with_recovery(const std::string& note_file, const std::string& take_bytes,
                              const std::vector<TakeNote>& opened) {
  Reopened out;
  out.editor = open_editor(opened);
  const std::string name = recovery_file_name(note_file);
  std::string bytes, error;
  bool exists = false;
  RecoveryDecision decision;
  if (!read_whole(name, bytes, exists, error)) {
    decision.what = RecoveryCase::Unreadable;
    decision.reason = error;
  } else {
    // Compared with the editor's notes rather than `opened`, because opening can drop notes that
    // share a frame, and the recovery file is written from the editor's notes.
    decision = decide_recovery(exists, bytes, take_bytes, out.editor.notes);
  }
  out.what = decision.what;
  switch (decision.what) {
    case RecoveryCase::None:
      if (exists) remove_file(name);  // it brought nothing back
      break;
    case RecoveryCase::Matching:
      replace_take(out.editor, decision.notes, EditKind::Recovered);
      break;
    case RecoveryCase::TakeChanged:
      // A plain note file first; the recovery file goes only once that is on the disk. Where that
      // cannot be written the recovery file is still moved aside, so the next recovery does not replace it.
      if (keep_copy([&](int n) { return recovered_take_name(note_file, n); }, "", take_text(decision.notes),
                    out.kept_as, error)) {
        remove_file(name);
      } else {
        // keep_copy failing without an error text is taken to mean that no numbered name was free.
        out.detail = error.empty() ? recovered_take_name(note_file, kMostKeptFiles) + ": every name is taken" : error;
        move_aside(note_file, out.kept_as, out.detail);
      }
      break;
    case RecoveryCase::Unreadable:
      out.detail = name + ": " + decision.reason;
      if (exists) move_aside(note_file, out.kept_as, out.detail);
      break;
  }
  // Counted after the switch, so for Matching the number is that of the recovered notes now in the
  // editor.
  out.message = recovery_message(out.what, note_file, out.kept_as, out.editor.notes.size());
  return out;
}

bool write_recovery_file(const std::string& note_file, const TakeBase& base, const std::vector<TakeNote>& notes,
                         std::string& error) {
  return replace_file(recovery_file_name(note_file), recovery_text(base, notes), error);
}

bool write_recovery_file(const std::string& note_file, const std::string& base_bytes,
                         const std::vector<TakeNote>& notes, std::string& error) {
  return write_recovery_file(note_file, take_base(base_bytes), notes, error);
}

bool remove_recovery_file(const std::string& note_file, std::string& error) {
  const std::string name = recovery_file_name(note_file);
  // A file that is already gone counts as removed. The name is built beforehand so that nothing
  // runs between the failed call and the reading of errno.
  if (remove_file(name) || errno == ENOENT) return true;
  error = name + ": " + std::strerror(errno);
  return false;
}

namespace {

// The writer's thread: the latest job, then waits for the next, until stopped with nothing left.
void recovery_loop(RecoveryWriter* writer) {
  std::unique_lock<std::mutex> hold(writer->lock);
  for (;;) {
    writer->wake.wait(hold, [&] { return writer->has_job || writer->stopping; });
    // Stopping ends the thread only when the slot is empty; a job posted just before the stop is
    // still carried out.
    if (!writer->has_job) return;
    const bool remove = writer->job_remove;
    std::vector<TakeNote> notes;
    // Swapping empties the slot without copying the notes while the lock is held.
    notes.swap(writer->job_notes);
    const TakeBase base = writer->job_base;
    const std::string note_file = writer->job_note_file;
    std::vector<std::string> left;
    left.swap(writer->left_files);
    writer->has_job = false;
    // Set in the same locked stretch that clears has_job, so flush_recovery cannot find both false
    // while the work is still in hand.
    writer->busy = true;
    // The disk work runs unlocked, so the frame loop can post meanwhile; that job is picked up on
    // the next round.
    hold.unlock();
    std::string error;
    // Files left behind go before the job runs. A failure here is printed but does not reach
    // last_error, which tells of the job alone.
    for (const std::string& name : left)
      if (!remove_recovery_file(name, error)) std::fprintf(stderr, "take_review: recovery: %s\n", error.c_str());
    error.clear();
    const bool ok = remove ? remove_recovery_file(note_file, error) : write_recovery_file(note_file, base, notes, error);
    if (!ok) std::fprintf(stderr, "take_review: recovery: %s\n", error.c_str());
    hold.lock();
    writer->busy = false;
    writer->last_error = ok ? "" : error;
    writer->wake.notify_all();
  }
}

// There is one slot, not a queue: a newer job replaces one not yet taken.
void post_job(RecoveryWriter& writer, bool remove, std::vector<TakeNote> notes) {
  {
    std::lock_guard<std::mutex> hold(writer.lock);
    writer.has_job = true;
    writer.job_remove = remove;
    // The replaced notes end up in the parameter, so their memory is freed after the lock is
    // released.
    writer.job_notes.swap(notes);
    // Copied under the lock so that the thread reads the job's own file and base, not the fields
    // the frame loop may change.
    writer.job_base = writer.base;
    writer.job_note_file = writer.note_file;
  }
  writer.wake.notify_all();
}

// The writer on another note file (or the same) with its base; the recovery file of the one left goes.
void move_writer(RecoveryWriter& writer, const std::string& note_file, const TakeBase& base, const Editor& editor) {
  {
    std::lock_guard<std::mutex> hold(writer.lock);
    auto& left = writer.left_files;
    // A list, so removals outlast a replaced job: going from A to B to C before the thread runs
    // leaves A and B to remove. Going from A to B and back leaves only B, as the job itself deals
    // with A.
    left.erase(std::remove(left.begin(), left.end(), note_file), left.end());
    if (writer.note_file != note_file) left.push_back(writer.note_file);
  }
  // The new file and base must be set before post_job, which copies them into the job.
  writer.note_file = note_file;
  writer.base = base;
  // Marks this revision as dealt with, so recovery_due stays false until the next change.
  writer.posted_revision = editor.revision;
  post_job(writer, true, {});
}

}  // namespace

void start_recovery_writer(RecoveryWriter& writer, const std::string& note_file, const std::string& base_bytes,
                           const Editor& editor) {
  writer.note_file = note_file;
  writer.base = take_base(base_bytes);
  writer.opened_file = note_file;
  writer.opened_base = writer.base;
  writer.posted_revision = editor.revision;
  writer.stopping = false;
  // The thread keeps a pointer to the writer, which must therefore outlive it, and the fields
  // above are set before it starts. Assigning over a thread still joinable would end the program,
  // hence one start at a time.
  writer.thread = std::thread(recovery_loop, &writer);
}

bool recovery_due(const RecoveryWriter& writer, const Editor& editor, long long now_ms) {
  // After a post at 1000 ms, a change is due from 1500 ms on. posted_ms starts far below zero, so
  // the first change is due at once.
  return editor.revision != writer.posted_revision && now_ms - writer.posted_ms >= kRecoveryIntervalMs;
}

void post_recovery(RecoveryWriter& writer, const Editor& editor, long long now_ms) {
  writer.posted_revision = editor.revision;
  writer.posted_ms = now_ms;
  // Back where the note file is (all undone, or redone to the save): nothing to recover.
  if (!dirty(editor)) post_job(writer, true, {});
  else post_job(writer, false, editor.notes);
}

void flush_recovery(RecoveryWriter& writer) {
  std::unique_lock<std::mutex> hold(writer.lock);
  // Both flags are needed: has_job is already false while the thread is still writing.
  writer.wake.wait(hold, [&] { return !writer.has_job && !writer.busy; });
}

void recovery_saved(RecoveryWriter& writer, const std::string& saved_name, const std::string& saved_bytes,
                    const Editor& editor) {
  move_writer(writer, saved_name, take_base(saved_bytes), editor);
}

void recovery_back_to_opened(RecoveryWriter& writer, const Editor& editor) {
  move_writer(writer, writer.opened_file, writer.opened_base, editor);
}

// The removal replaces an unwritten take in the slot, and the wait means a write already under way
// is followed by the removal before this returns.
void discard_recovery(RecoveryWriter& writer) {
  post_job(writer, true, {});
  flush_recovery(writer);
}

void stop_recovery_writer(RecoveryWriter& writer) {
  {
    std::lock_guard<std::mutex> hold(writer.lock);
    // Set under the lock, so the thread cannot miss the wake-up between testing its condition and
    // going to sleep.
    writer.stopping = true;
  }
  writer.wake.notify_all();
  // After a join the thread is no longer joinable, so the destructor can call this again after an
  // explicit stop.
  if (writer.thread.joinable()) writer.thread.join();
}

std::string recovery_error(RecoveryWriter& writer) {
  std::lock_guard<std::mutex> hold(writer.lock);
  return writer.last_error;
}

bool save_editor(Editor& editor, const std::string& note_file, TakeFiles& files, RecoveryWriter& writer,
                 std::string& error) {
  // One text serves as both the bytes written and the next base, so the recovery file's size and
  // hash describe what was saved.
  const std::string text = take_text(editor.notes);
  // Writing comes first: on failure the editor stays dirty and the recovery file is left in place.
  if (!write_take(note_file, text, files, error)) return false;
  mark_saved(editor);
  recovery_saved(writer, note_file, text, editor);
  return true;
}
