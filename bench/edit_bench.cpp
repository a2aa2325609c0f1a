// edit_bench — take_review's editor on a 100,000-note take: an edit, an undo, a save, the
// frame loop's share of a recovery post and the time from an edit to its recovery file on
// disk, and the history's memory after thousands of edits.
// Usage: edit_bench [folder to write in, default: the current folder] [runs, default 50]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/notes.h"
#include "review/edit.h"
#include "review/recovery.h"
#include "review/take_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Samples of one operation, in ms. print sorts them in place and takes the element at half the
// count, so 50 runs give the 26th smallest as the median. It needs at least one sample, since it
// reads the middle and the last element.
struct Figures {
  std::vector<double> ms;
  void add(double value) { ms.push_back(value); }
  void print(const char* what) {
    std::sort(ms.begin(), ms.end());
    const double median = ms[ms.size() / 2], worst = ms.back();
    std::printf("%-44s median %8.3f ms  max %8.3f ms  (%zu runs)\n", what, median, worst, ms.size());
  }
};

// Frames rise by 2 to 20, 11 on average, so no two notes share a frame and the frame right after
// any note is free. Positions follow the same rule as recorded ones, through position_allowed.
std::vector<TakeNote> big_take(size_t count, std::mt19937& random) {
  std::vector<TakeNote> notes;
  PositionHistory history;
  int frame = 0;
  for (size_t i = 0; i < count; ++i) {
    frame += std::uniform_int_distribution<int>(2, 20)(random);
    int position = 0;
    // Redraws until the rule accepts. At most four of the eight positions are excluded, so this
    // ends: after 6 then 3, the draws 2, 3, 4 and 6 are rejected and 1, 5, 7 and 8 pass.
    do position = std::uniform_int_distribution<int>(1, 8)(random);
    while (!position_allowed(position, history));
    // The older slot must take the previous position before that is overwritten, or both would
    // hold the new one.
    history.before_previous = history.previous;
    history.previous = position;
    TakeNote note;
    note.frame = frame;
    note.position = position;
    notes.push_back(note);
  }
  return notes;
}

// Counts capacity rather than size, so room the vectors reserved but don't use is included; the
// allocator's own overhead is not.
size_t history_bytes(const Editor& editor) {
  size_t bytes = editor.history.capacity() * sizeof(Edit);
  for (const Edit& edit : editor.history)
    bytes += (edit.removed.capacity() + edit.added.capacity()) * sizeof(TakeNote) +
             (edit.selected_before.capacity() + edit.selected_after.capacity()) * sizeof(int);
  return bytes;
}

// Linux only: the 6 skips "VmRSS:", and atol passes the blanks and stops before the unit. Gives -1
// where the file or the line is absent.
long resident_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = argc > 1 ? argv[1] : ".";
  const int runs = argc > 2 ? std::atoi(argv[2]) : 50;
  // The fixed seed makes every execution with the same standard library build the same take and
  // draw the same edits.
  std::mt19937 random(7);
  const std::vector<TakeNote> take = big_take(100000, random);
  const std::string take_bytes = take_text(take);
  const std::string note_file = folder + "/edit_bench_Normal_Easy.csv";
  {
    // The temporary stream closes at the end of this statement, so the whole file is written out
    // before anything below opens it.
    std::ofstream(note_file, std::ios::binary) << take_bytes;
  }
  std::printf("take: %zu notes, %zu bytes; writing in %s\n", take.size(), take_bytes.size(), folder.c_str());

  Figures open_f, toggle_f, undo_f, redo_f, move_small_f, move_all_f, undo_all_f, paste_f, text_f, save_f, post_f,
      on_disk_f, write_sync_f;
  Editor editor;
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    // A fresh editor each run keeps edits from piling up across runs. Letting go of the previous
    // run's editor falls inside the timed stretch. The last run's editor goes on to the saves
    // below.
    editor = open_editor(take);
    open_f.add(ms_since(start));
    const int middle = editor.notes[editor.notes.size() / 2].frame;

    start = Clock::now();
    // The take leaves middle + 1 free, so this adds a note instead of removing one.
    toggle_note(editor, middle + 1, 3);
    toggle_f.add(ms_since(start));
    start = Clock::now();
    undo(editor);
    undo_f.add(ms_since(start));
    start = Clock::now();
    redo(editor);
    redo_f.add(ms_since(start));

    // At 11 frames a note on average, 1000 frames hold about 91 notes. Selecting stays outside the
    // timer.
    select_box(editor, middle, middle + 1000, 1, 8, false);
    start = Clock::now();
    move_selection_frames(editor, 1);
    move_small_f.add(ms_since(start));

    select_all(editor);
    start = Clock::now();
    move_selection_frames(editor, 1);
    move_all_f.add(ms_since(start));
    start = Clock::now();
    undo(editor);
    undo_all_f.add(ms_since(start));

    select_box(editor, middle, middle + 1000, 1, 8, false);
    const Clipboard clipboard = copy_selection(editor);
    start = Clock::now();
    paste(editor, clipboard, middle + 5000);
    paste_f.add(ms_since(start));

    start = Clock::now();
    const std::string text = take_text(editor.notes);
    text_f.add(ms_since(start));
  }

  // Saves: the first keeps the take as tapped; later ones only replace the note file.
  {
    RecoveryWriter writer;
    start_recovery_writer(writer, note_file, take_bytes, editor);
    TakeFiles files;
    std::string error;
    for (int run = 0; run < runs; ++run) {
      // Ten frames past the last note is always free, so every save has a new note to write; the
      // lane cycles through 1 to 8.
      toggle_note(editor, editor.notes.back().frame + 10, 1 + run % 8);
      const auto start = Clock::now();
      if (!save_editor(editor, note_file, files, writer, error)) {
        std::fprintf(stderr, "edit_bench: %s\n", error.c_str());
        return 1;
      }
      save_f.add(ms_since(start));
    }
    // Lets pending recovery work finish first, so it can't count towards the first post timed
    // below.
    flush_recovery(writer);

    // An edit to its recovery file on disk: the post on the frame loop, then the thread's write.
    for (int run = 0; run < runs; ++run) {
      toggle_note(editor, editor.notes.back().frame + 10, 1 + run % 8);
      const auto start = Clock::now();
      // The time passed in is made up: each post comes exactly one recovery interval after the
      // last, without the benchmark having to wait for it.
      post_recovery(writer, editor, 1000000 + run * kRecoveryIntervalMs);
      post_f.add(ms_since(start));
      flush_recovery(writer);
      on_disk_f.add(ms_since(start));
    }
    // The thread ends before the direct writes below, so the two never work on the same recovery
    // file at once.
    stop_recovery_writer(writer);
    for (int run = 0; run < runs; ++run) {
      const auto start = Clock::now();
      if (!write_recovery_file(note_file, take_bytes, editor.notes, error)) {
        std::fprintf(stderr, "edit_bench: %s\n", error.c_str());
        return 1;
      }
      write_sync_f.add(ms_since(start));
    }
    std::string ignored;
    remove_recovery_file(note_file, ignored);
    for (const std::string& name : {note_file, kept_take_name(note_file, 1), note_file + ".writing"}) unlink(name.c_str());
  }

  open_f.print("open (100,000 notes)");
  toggle_f.print("edit: toggle a note");
  undo_f.print("undo of it");
  redo_f.print("redo of it");
  move_small_f.print("edit: move ~100 notes a frame");
  move_all_f.print("edit: move all 100,000 notes a frame");
  undo_all_f.print("undo of it");
  paste_f.print("edit: paste ~100 notes");
  text_f.print("take_text (the save's text)");
  save_f.print("save (write_take, fsync, rename)");
  post_f.print("recovery post (frame loop's share)");
  on_disk_f.print("edit to recovery file on disk (post + write)");
  write_sync_f.print("recovery write alone (format, fsync, rename)");

  // The history after thousands of everyday edits on the big take.
  editor = open_editor(take);
  // Read once the new editor is open, so the growth printed at the end leaves out the take's own
  // notes.
  const long rss_before = resident_kb();
  // The bound is inclusive, and the draws come from the same generator that picks the frames.
  const RandomInt lanes = [&](int bound) { return std::uniform_int_distribution<int>(0, bound)(random); };
  const TempoMap map = steady_map(0, 150);
  const auto start = Clock::now();
  for (int edit = 0; edit < 5000; ++edit) {
    // Picks from the notes as they stand now, because earlier edits have added and moved some.
    const int frame = editor.notes[std::uniform_int_distribution<size_t>(0, editor.notes.size() - 1)(random)].frame;
    switch (edit % 5) {
      // edit is a multiple of 5 here, so the lanes run 1, 6, 3, 8 and so on through all eight.
      case 0: toggle_note(editor, frame + 1, 1 + edit % 8); break;
      case 1: select_box(editor, frame, frame + 200, 1, 8, false); move_selection_points(editor, map, 4, 1); break;
      case 2: select_box(editor, frame, frame + 100, 1, 8, false); mirror_selection(editor); break;
      case 3: select_box(editor, frame, frame + 100, 1, 8, false); redraw_selection_lanes(editor, lanes); break;
      case 4: place_note_by_rule(editor, frame + 2, lanes); break;
    }
  }
  // One total that also covers the random picks and the selecting, unlike the figures above.
  const double edits_ms = ms_since(start);
  std::printf("5,000 everyday edits: %.0f ms in all, history %zu edits, %.2f MB of diffs; resident %ld -> %ld kB\n",
              edits_ms, editor.history.size(), history_bytes(editor) / 1e6, rss_before, resident_kb());
  return 0;
}
